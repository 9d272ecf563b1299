// The PNG reader of the screenshot tool's files: any file gives an image of a sane size or none.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/dev/shm/zivra-png-fuzz-" + std::to_string(getpid()) + ".png";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (!written) return 0;
  if (auto image = zivra::capture::readPng(path)) {
    if (image->width < 1 || image->height < 1 || image->width > zivra::capture::kMaxImageSide ||
        image->height > zivra::capture::kMaxImageSide) {
      std::abort();
    }
  }
  return 0;
}
