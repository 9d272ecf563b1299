// Complete image files made in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/image.h"

namespace zivra::capture {

// The bytes of one PNG file (`png`) or JPEG file of the image. `quality` is used for JPEG only,
// on the 0.0 (smallest) ... 1.0 (best) scale, and handed on as jpegQuality says; PNG ignores it.
// None when the codec fails. Nothing is written to disk.
std::optional<std::vector<uint8_t>> encode(const Image& image, bool png, double quality);

}  // namespace zivra::capture
