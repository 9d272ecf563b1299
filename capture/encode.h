// Complete image files made in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/image.h"

namespace zivra::capture {

class JpegWriter;
class PngWriter;

// One PNG file or JPEG file written in memory from rows of Image pixels handed in top to bottom,
// so the picture need not be held whole. `quality` is used for JPEG only, on the 0.0 (smallest)
// ... 1.0 (best) scale, and handed on as jpegQuality says. Not copyable, not movable.
class FileEncoder {
 public:
  FileEncoder(int64_t width, int64_t height, bool png, double quality);
  ~FileEncoder();
  FileEncoder(const FileEncoder&) = delete;
  FileEncoder& operator=(const FileEncoder&) = delete;

  // Encodes the next row (width pixels). False once anything has failed.
  bool writeRow(const uint8_t* row);
  // The file's bytes once every row was written; none after a failure or too few rows.
  std::optional<std::vector<uint8_t>> finish();

 private:
  std::unique_ptr<JpegWriter> jpeg_;
  std::vector<uint8_t> pngBytes_;
  std::unique_ptr<PngWriter> png_;
};

// The bytes of one PNG file (`png`) or JPEG file of the image, as FileEncoder makes them. None
// when the codec fails. Nothing is written to disk.
std::optional<std::vector<uint8_t>> encode(const Image& image, bool png, double quality);

}  // namespace zivra::capture
