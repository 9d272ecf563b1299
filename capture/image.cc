/*
 * Allocates pixel buffers within the size limit and copies rectangles out of existing pictures,
 * crop taking its memory from makeImage.
 */
#include "capture/image.h"

#include <cstring>
#include <new>

namespace zivra::capture {

std::optional<Image> makeImage(int64_t width, int64_t height) {
  // Checked before the multiplication, so the byte count is at most 32768 x 32768 x 4, which is 4
  // GiB.
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
    return std::nullopt;
  }
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel;
  // Default-initialised: every pixel is written by whoever fills the image.
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) return std::nullopt;
  return Image{width, height, std::move(pixels)};
}

std::optional<Image> crop(const Image& image, int64_t x, int64_t y, int64_t width, int64_t height) {
  // Subtracting on the image's side avoids an overflow in x + width; an empty rectangle passes
  // here and is turned down by makeImage.
  if (x < 0 || y < 0 || width > image.width - x || height > image.height - y) return std::nullopt;
  std::optional<Image> part = makeImage(width, height);
  if (!part) return std::nullopt;
  for (int64_t row = 0; row < height; ++row) {
    std::memcpy(part->row(row), image.row(y + row) + static_cast<size_t>(x) * kBytesPerPixel, part->stride());
  }
  return part;
}

}  // namespace zivra::capture
