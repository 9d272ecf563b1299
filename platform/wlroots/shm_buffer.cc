/*
 * Allocates memory that this process and the compositor both map, and wraps it in a wl_buffer.
 * Until the object exists, create() cleans up after each failed step itself; from then on the
 * destructor releases everything.
 */
#include "platform/wlroots/shm_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>

#include "platform/wlroots/wayland_objects.h"

namespace zivra::platform::wlroots {

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, int32_t width, int32_t height,
                                             int32_t stride, uint32_t format) {
  if (shm == nullptr || width <= 0 || height <= 0 || stride < width) return nullptr;
  const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
  // wl_shm pools are sized in 32-bit signed bytes.
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  // Sealed against shrinking, so the compositor never sees the memory vanish under a mapping.
  const int fd = memfd_create("zivra-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  // A new memfd has no length, and touching a mapping beyond the end of its file raises SIGBUS, so
  // it is sized before it is mapped.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  // F_SEAL_SEAL fixes the set of seals, so no holder of the descriptor can add another later.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
  // The one buffer starts at offset 0 and fills the whole pool.
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  return std::unique_ptr<ShmBuffer>(
      new ShmBuffer(fd, static_cast<uint8_t*>(mapped), size, pool, buffer));
}

ShmBuffer::~ShmBuffer() {
  wl_buffer_destroy(buffer_);
  wl_shm_pool_destroy(pool_);
  munmap(data_, size_);
  close(fd_);
}

}  // namespace zivra::platform::wlroots
