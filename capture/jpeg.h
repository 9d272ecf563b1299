// JPEG files written in memory with libjpeg-turbo, row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zivra::capture {

// The codec's quality (1 ... 100) for a quality on the 0.0 (smallest file) ... 1.0 (best) scale:
// round(quality x 100), halves away from zero, kept within 1 ... 100; NaN gives 1.
int jpegQuality(double quality);

// One JPEG file (baseline, 4:2:0 chroma) of width x height pixels, fed rows of Image pixels from
// top to bottom. Any codec failure is remembered and ends in an empty finish(); nothing is
// printed. Not copyable, not movable.
class JpegWriter {
 public:
  // REQUIRES: width and height between 1 and 65500 (the format's limit); codecQuality 1 ... 100.
  JpegWriter(int64_t width, int64_t height, int codecQuality);
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Compresses the next row (width pixels). False once anything has failed.
  bool writeRow(const uint8_t* row);
  // The file's bytes once every row was written; none after a failure or too few rows.
  std::optional<std::vector<uint8_t>> finish();

  // The codec's state, opaque outside jpeg.cc (its callbacks reach it too).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zivra::capture
