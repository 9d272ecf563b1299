#include "platform/x11/shm_segment.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zivra::platform::x11 {

std::unique_ptr<ShmSegment> ShmSegment::attach(const XConnection& x, size_t bytes) {
  // A request of an extension the server lacks would break the connection.
  if (!x.capabilities().shm || bytes == 0) return nullptr;
  int fd = memfd_create("zivra-capture", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* data = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  xcb_shm_seg_t id = xcb_generate_id(x.raw());
  // xcb closes the descriptor once it is sent. Checked: a server that cannot take it (too old,
  // or on another machine) answers with an error.
  xcb_void_cookie_t cookie = xcb_shm_attach_fd_checked(x.raw(), id, fd, /*read_only=*/0);
  xcb_generic_error_t* error = xcb_request_check(x.raw(), cookie);
  if (error != nullptr || x.failed()) {
    std::free(error);
    munmap(data, bytes);
    return nullptr;
  }
  return std::unique_ptr<ShmSegment>(new ShmSegment(x, id, static_cast<uint8_t*>(data), bytes));
}

ShmSegment::~ShmSegment() {
  xcb_shm_detach(x_.raw(), id_);
  xcb_flush(x_.raw());
  munmap(data_, size_);
}

}  // namespace zivra::platform::x11
