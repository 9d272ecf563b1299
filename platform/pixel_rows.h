// Rows of 8-bit pixels as the capture code exchanges them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivra::platform {

// `rows` rows of `width` pixels, `stride` bytes apart. Each pixel is four bytes: blue, green, red,
// then one byte that carries nothing. Does not own the memory.
struct PixelRows {
  const uint8_t* data = nullptr;
  size_t stride = 0;
  int64_t width = 0;
  int64_t rows = 0;
};

}  // namespace zivra::platform
