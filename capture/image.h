// The picture type of the capture pipeline: opaque, 8 bits per channel, held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/pixel_rows.h"

namespace zivra::capture {

// Bytes per pixel: blue, green, red, then one byte that carries nothing (the order in which an
// X server with 24-bit colour delivers pixels on a little-endian machine).
inline constexpr size_t kBytesPerPixel = 4;

// `height` rows of `width` pixels, rows `stride()` bytes apart, top row first. The fourth byte
// of every pixel is 255 in images made by this library and is ignored when reading. Movable,
// not copyable: an image has one owner.
struct Image {
  int64_t width = 0;
  int64_t height = 0;
  std::unique_ptr<uint8_t[]> pixels;

  size_t stride() const { return static_cast<size_t>(width) * kBytesPerPixel; }
  uint8_t* row(int64_t y) { return pixels.get() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(int64_t y) const { return pixels.get() + static_cast<size_t>(y) * stride(); }
};

// Rows of pixels in the layout of Image that live elsewhere (a shared-memory band, an image).
using platform::PixelRows;

// The largest side accepted for an image: beyond it a frame is not a screen.
inline constexpr int64_t kMaxImageSide = 1 << 15;

// An image of the given size whose pixels are not yet written (fresh memory is costly, so it is
// not cleared); none when a side is below 1 or above kMaxImageSide, or memory runs out.
std::optional<Image> makeImage(int64_t width, int64_t height);

// A copy of the width x height pixels of `image` whose top-left pixel is (x, y); none when that
// rectangle is empty or not wholly inside the image, or memory runs out.
std::optional<Image> crop(const Image& image, int64_t x, int64_t y, int64_t width, int64_t height);

}  // namespace zivra::capture
