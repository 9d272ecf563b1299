#include "capture/image.h"

#include <new>

namespace zivra::capture {

std::optional<Image> makeImage(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
    return std::nullopt;
  }
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel;
  // Default-initialised: every pixel is written by whoever fills the image.
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) return std::nullopt;
  return Image{width, height, std::move(pixels)};
}

}  // namespace zivra::capture
