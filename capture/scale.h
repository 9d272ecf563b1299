// Bringing pictures to an exact pixel size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "capture/image.h"

namespace zivra::capture {

// The source positions and weights behind each output position along one axis. Output i reads
// `count[i]` source positions from `first[i]` with the weights at weights[i * stride ...], which
// add up to 1.
//
// Reductions (source longer than output) average the source span under each output pixel, a box
// filter whose edge pixels count with the fraction of them that is covered: every source pixel
// contributes, so one-pixel lines and small text survive. Enlargements interpolate linearly
// between the two nearest source pixel centres. Equal lengths copy.
//
// A reduction's weights are also whole numbers of one unit, 1 / `unitsPerOutput` (the source
// length over its greatest common divisor with the output length): `units` holds them in the
// layout of `weights`. Enlargements have no such units (`unitsPerOutput` 0).
struct AxisTaps {
  int64_t stride = 0;
  std::vector<int64_t> first;
  std::vector<int64_t> count;
  std::vector<float> weights;
  int64_t unitsPerOutput = 0;
  std::vector<int32_t> units;
};

// REQUIRES: source >= 1 and output >= 1. With `padded`, every output reads exactly `stride`
// positions (trailing or leading zero weights fill up) and first[i] + stride <= source, so a
// loop over the taps has a fixed length.
AxisTaps axisTaps(int64_t source, int64_t output, bool padded);

// Which loops a Scaler runs: the fastest the processor offers, or the plain ones every processor
// runs (for comparing the two). Both make the same pixels.
enum class VectorPath { kFastest, kPlain };

// The row loops of one instruction set (scale.cc).
struct RowKernels;

// Scales a picture that arrives in bands of rows, top to bottom, and hands each output row on as
// soon as the source rows under it have arrived, so neither the whole source nor the whole
// result need be held. Each axis is scaled on its own (a change of aspect ratio stretches).
// Output pixels are Image pixels with the fourth byte 255.
class Scaler {
 public:
  // Receives output row `y` (`width` pixels); the bytes are valid only during the call.
  using RowSink = std::function<void(int64_t y, const uint8_t* row)>;

  // REQUIRES: every size at least 1 and at most kMaxImageSide.
  Scaler(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height,
         VectorPath path = VectorPath::kFastest);

  // Where output row `y` is to be made: `width` pixels of writable memory, which must stay
  // valid until the sink has had the row.
  using RowTarget = std::function<uint8_t*(int64_t y)>;

  // Feeds the next source rows; `rows.width` must equal the source width. Rows past the source
  // height are ignored. Output rows are made where `target` says (so a consumer's buffer needs
  // no copy), else in a buffer of the scaler's own.
  void push(const PixelRows& rows, const RowSink& sink, const RowTarget& target = nullptr);

  // True once every output row has been handed on.
  bool finished() const { return nextOutput_ == height_; }

 private:
  void addRow(const uint8_t* row, const RowSink& sink, const RowTarget& target);
  // addRow's work on the accumulators of output rows [begin, end) for source row y.
  void accumulate(const uint8_t* row, int64_t y, int64_t begin, int64_t end);
  void accumulateUnits(const uint8_t* row, int64_t y, int64_t begin, int64_t end);
  // Makes output row y (a copy of `copy` when sizes are equal, else from the accumulated rows)
  // where `target` says and hands it on.
  void emit(int64_t y, const RowSink& sink, const RowTarget& target, const uint8_t* copy);
  // Adds the integer sums of output row `out` to its float sums.
  void flushCounts(int64_t out);

  static constexpr int kMaxWholeRows = 257;

  const RowKernels* kernels_;
  int64_t sourceWidth_;
  int64_t sourceHeight_;
  int64_t width_;
  int64_t height_;
  AxisTaps columns_;  // padded
  // The column weights, each repeated for the four channels of a pixel.
  std::vector<float> columnWeights_;
  AxisTaps rows_;
  // Open output rows accumulate the weighted source rows they cover (four floats a source pixel).
  // Output row y lives in slot y % slots_.
  int64_t slots_ = 1;
  std::vector<float> sums_;
  // In reductions by 2 or more: the weight of a fully covered source row, and per slot the
  // integer sums of such rows and how many were added. Without: weight 0, nothing held.
  float wholeWeight_ = 0;
  std::vector<uint16_t> counts_;
  std::vector<int> counted_;
  std::vector<uint8_t> out_;
  // Reductions whose units are coarse enough (the usual screen sizes) are scaled in integers
  // instead: each open output row sums the units times its source rows in 16 bits, and the
  // column pass divides by both axes' units at the end, so the result is the exactly rounded
  // area average. Output row y lives in slot y % slots_, as above.
  bool inUnits_ = false;
  std::vector<uint16_t> unitSums_;
  // The column units in pairs of taps, as the column loops read them (see reduceUnits).
  std::vector<int16_t> columnUnits_;
  int64_t columnPairs_ = 0;
  float perUnit_ = 0;
  int64_t nextSource_ = 0;
  int64_t nextOutput_ = 0;
};

// The image at exactly width x height: the same image, untouched, when it already has that
// size; otherwise a new opaque image scaled as Scaler does. None when a size is below 1 or above
// kMaxImageSide or memory runs out.
std::optional<Image> resize(Image image, int64_t width, int64_t height);

}  // namespace zivra::capture
