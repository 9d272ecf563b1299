// A wl_buffer in shared memory of our own: what the compositor copies the screen into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct wl_shm;
struct wl_shm_pool;
struct wl_buffer;

namespace zivra::platform::wlroots {

class ShmBuffer {
 public:
  // `height` rows of `stride` bytes, `width` pixels of wl_shm format `format` each, in fresh
  // anonymous memory (memfd) shared with the compositor. None when memory or descriptors run
  // out or the sizes are unusable. The connection of `shm` must outlive the buffer.
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, int32_t width, int32_t height,
                                           int32_t stride, uint32_t format);
  // Destroys the buffer and its pool, unmaps the memory and closes the descriptor.
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  ShmBuffer(int fd, uint8_t* data, size_t size, wl_shm_pool* pool, wl_buffer* buffer)
      : fd_(fd), data_(data), size_(size), pool_(pool), buffer_(buffer) {}

  int fd_;
  uint8_t* data_;
  size_t size_;
  wl_shm_pool* pool_;
  wl_buffer* buffer_;
};

}  // namespace zivra::platform::wlroots
