// PNG files written and read with libspng.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/image.h"

namespace zivra::capture {

// One PNG file (8-bit RGB, no alpha, not interlaced) of width x height pixels, fed rows of Image
// pixels from top to bottom. The bytes go to `output` as they are produced. Compression is set
// for speed: no row filters and zlib level 1, which on screen content gives files about as small
// as the adaptive filters at a fifth of the time. Not copyable, not movable.
class PngWriter {
 public:
  // Receives the next piece of the file; returns false to stop the writing.
  using Output = std::function<bool(const uint8_t* data, size_t size)>;

  // REQUIRES: width and height between 1 and kMaxImageSide.
  PngWriter(int64_t width, int64_t height, Output output);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Compresses the next row (width pixels). False once anything has failed.
  bool writeRow(const uint8_t* row);
  // Completes the file. True iff every row was written and everything succeeded.
  bool finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The image in the PNG file at `path`, opened without following a symbolic link. Any colour type
// and bit depth is accepted; transparency is dropped (the result is opaque). None when the file
// cannot be opened or holds no valid PNG no larger than kMaxImageSide on a side.
std::optional<Image> readPng(const std::string& path);

}  // namespace zivra::capture
