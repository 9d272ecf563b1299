// A block of memory shared with the X server (MIT-SHM), through which images arrive without a
// copy through the socket. Only files in platform/ include this header.
#pragma once

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {

class ShmSegment {
 public:
  // Fresh memory of `bytes` bytes, attached to the server through a file descriptor (MIT-SHM
  // 1.2): nothing is left behind in the system's shared-memory tables if the process dies. None
  // when the server lacks MIT-SHM or descriptor passing, cannot map the memory (a remote
  // connection), or memory runs out. The connection must outlive the segment.
  static std::unique_ptr<ShmSegment> attach(const XConnection& x, size_t bytes);
  // Detaches the segment from the server and unmaps it.
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  xcb_shm_seg_t id() const { return id_; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  ShmSegment(const XConnection& x, xcb_shm_seg_t id, uint8_t* data, size_t size)
      : x_(x), id_(id), data_(data), size_(size) {}

  const XConnection& x_;
  xcb_shm_seg_t id_;
  uint8_t* data_;
  size_t size_;
};

}  // namespace zivra::platform::x11
