// Independent decoding of what the capture code returns, for checks in tests: base64 text back
// to bytes, and PNG and JPEG files to RGB pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zivra::testing {

// A decoded picture: `components` bytes per pixel (3: red, green, blue), rows without padding.
struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<uint8_t> pixels;

  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t rgb(int x, int y) const;
};

// Strict standard base64 (padded, no line breaks); none on any other character or length.
std::optional<std::vector<uint8_t>> fromBase64(std::string_view text);

// A PNG file: none unless it is a valid 8-bit RGB (colour type 2) non-interlaced PNG.
std::optional<Decoded> decodePng(const std::vector<uint8_t>& file);

// A JPEG file decoded to RGB; none when it is not a valid baseline JPEG.
std::optional<Decoded> decodeJpeg(const std::vector<uint8_t>& file);

// The first quantisation table of a JPEG file (the luminance table, in zig-zag order as stored).
std::optional<std::array<uint16_t, 64>> jpegLuminanceTable(const std::vector<uint8_t>& file);

// The largest difference of any channel between two pixels given as 0xRRGGBB.
int channelDistance(uint32_t a, uint32_t b);

}  // namespace zivra::testing
