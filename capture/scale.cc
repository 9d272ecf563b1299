#include "capture/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zivra::capture {
namespace {

// The two loops below carry almost all the scaling work. Built twice on x86-64, for AVX2 and
// for the baseline, and chosen when the program loads: AVX2 handles eight channels per step.
#if defined(__x86_64__)
#define ZIVRA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZIVRA_VECTOR_CLONES
#endif

// One pixel's four channels as one vector, so a tap is a single multiply-add.
using Lanes = float __attribute__((vector_size(16)));

ZIVRA_VECTOR_CLONES void storeWeighted(float* __restrict sums, const uint8_t* __restrict source,
                                       size_t n, float weight) {
  for (size_t i = 0; i < n; ++i) sums[i] = weight * static_cast<float>(source[i]);
}

ZIVRA_VECTOR_CLONES void addWeighted(float* __restrict sums, const uint8_t* __restrict source,
                                     size_t n, float weight) {
  for (size_t i = 0; i < n; ++i) sums[i] += weight * static_cast<float>(source[i]);
}

// Output pixels of one row from the accumulated source row, through the padded column taps.
void reduceColumns(const float* sums, const AxisTaps& columns, int64_t width, uint8_t* out) {
  const int64_t taps = columns.stride;
  const float* weights = columns.weights.data();
  for (int64_t x = 0; x < width; ++x, weights += taps, out += kBytesPerPixel) {
    const float* source = sums + columns.first[static_cast<size_t>(x)] * 4;
    Lanes total = {0, 0, 0, 0};
    for (int64_t k = 0; k < taps; ++k) {
      Lanes pixel;
      std::memcpy(&pixel, source + k * 4, sizeof pixel);
      total += weights[k] * pixel;
    }
    // Weights add up to 1, so the total stays within 0..255 up to rounding error.
    total += 0.5f;
    for (int c = 0; c < 3; ++c) {
      out[c] = static_cast<uint8_t>(std::min(total[c], 255.0f));
    }
    out[3] = 255;
  }
}

}  // namespace

AxisTaps axisTaps(int64_t source, int64_t output, bool padded) {
  struct Span {
    int64_t first;
    std::vector<double> weights;
  };
  std::vector<Span> spans(static_cast<size_t>(output));
  for (int64_t i = 0; i < output; ++i) {
    Span& span = spans[static_cast<size_t>(i)];
    if (source >= output) {
      // Integer products keep the span ends exact where they fall on pixel edges.
      double lo = static_cast<double>(i * source) / static_cast<double>(output);
      double hi = static_cast<double>((i + 1) * source) / static_cast<double>(output);
      double scale = static_cast<double>(output) / static_cast<double>(source);
      int64_t begin = static_cast<int64_t>(std::floor(lo));
      int64_t end = std::min(static_cast<int64_t>(std::ceil(hi)), source);
      span.first = begin;
      for (int64_t j = begin; j < end; ++j) {
        double covered = std::min(hi, static_cast<double>(j + 1)) - std::max(lo, static_cast<double>(j));
        span.weights.push_back(covered * scale);
      }
    } else {
      double centre = (static_cast<double>(i) + 0.5) * static_cast<double>(source) /
                          static_cast<double>(output) -
                      0.5;
      int64_t left = static_cast<int64_t>(std::floor(centre));
      double t = centre - static_cast<double>(left);
      if (left < 0) {
        span = {0, {1.0}};
      } else if (left + 1 >= source) {
        span = {source - 1, {1.0}};
      } else {
        span = {left, {1.0 - t, t}};
      }
    }
  }

  AxisTaps taps;
  for (const Span& span : spans) {
    taps.stride = std::max(taps.stride, static_cast<int64_t>(span.weights.size()));
  }
  taps.first.reserve(spans.size());
  taps.count.reserve(spans.size());
  taps.weights.assign(spans.size() * static_cast<size_t>(taps.stride), 0.0f);
  for (size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    int64_t first = span.first;
    int64_t count = static_cast<int64_t>(span.weights.size());
    int64_t shift = 0;
    if (padded) {
      // Pad at the end, or at the front where the end would run past the source.
      shift = std::max<int64_t>(0, first + taps.stride - source);
      first -= shift;
      count = taps.stride;
    }
    taps.first.push_back(first);
    taps.count.push_back(count);
    for (size_t k = 0; k < span.weights.size(); ++k) {
      taps.weights[i * static_cast<size_t>(taps.stride) + static_cast<size_t>(shift) + k] =
          static_cast<float>(span.weights[k]);
    }
  }
  return taps;
}

Scaler::Scaler(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      columns_(axisTaps(sourceWidth, width, true)),
      rows_(axisTaps(sourceHeight, height, false)),
      out_(static_cast<size_t>(width) * kBytesPerPixel) {
  // As many accumulators as output rows can be open at one source row.
  std::vector<int64_t> opened(static_cast<size_t>(sourceHeight) + 1, 0);
  for (int64_t y = 0; y < height; ++y) {
    opened[static_cast<size_t>(rows_.first[static_cast<size_t>(y)])] += 1;
    opened[static_cast<size_t>(rows_.first[static_cast<size_t>(y)] +
                               rows_.count[static_cast<size_t>(y)])] -= 1;
  }
  int64_t open = 0;
  for (int64_t n : opened) {
    open += n;
    slots_ = std::max(slots_, open);
  }
  sums_.resize(static_cast<size_t>(slots_ * sourceWidth) * 4);
}

void Scaler::push(const PixelRows& rows, const RowSink& sink) {
  const bool same = sourceWidth_ == width_ && sourceHeight_ == height_;
  for (int64_t r = 0; r < rows.rows && nextSource_ < sourceHeight_; ++r) {
    const uint8_t* row = rows.data + static_cast<size_t>(r) * rows.stride;
    if (same) {
      // Nothing to scale: only the unused byte is set.
      std::memcpy(out_.data(), row, out_.size());
      for (size_t i = 3; i < out_.size(); i += kBytesPerPixel) out_[i] = 255;
      ++nextSource_;
      emit(nextOutput_++, sink, false);
    } else {
      addRow(row, sink);
    }
  }
}

void Scaler::addRow(const uint8_t* row, const RowSink& sink) {
  const int64_t y = nextSource_++;
  const size_t channels = static_cast<size_t>(sourceWidth_) * 4;
  for (int64_t out = nextOutput_; out < height_; ++out) {
    const size_t o = static_cast<size_t>(out);
    const int64_t first = rows_.first[o];
    if (first > y) break;
    float* sums = sums_.data() + static_cast<size_t>(out % slots_) * channels;
    float weight = rows_.weights[o * static_cast<size_t>(rows_.stride) + static_cast<size_t>(y - first)];
    if (y == first) {
      storeWeighted(sums, row, channels, weight);
    } else {
      addWeighted(sums, row, channels, weight);
    }
  }
  while (nextOutput_ < height_) {
    const size_t o = static_cast<size_t>(nextOutput_);
    if (rows_.first[o] + rows_.count[o] - 1 > y) break;
    emit(nextOutput_++, sink, true);
  }
}

void Scaler::emit(int64_t y, const RowSink& sink, bool reduce) {
  if (reduce) {
    const float* sums =
        sums_.data() + static_cast<size_t>(y % slots_) * static_cast<size_t>(sourceWidth_) * 4;
    reduceColumns(sums, columns_, width_, out_.data());
  }
  sink(y, out_.data());
}

std::optional<Image> resize(Image image, int64_t width, int64_t height) {
  if (image.width == width && image.height == height) return image;
  if (image.width < 1 || image.height < 1) return std::nullopt;
  std::optional<Image> result = makeImage(width, height);
  if (!result) return std::nullopt;
  Scaler scaler(image.width, image.height, width, height);
  scaler.push(PixelRows{image.pixels.get(), image.stride(), image.width, image.height},
              [&](int64_t y, const uint8_t* row) { std::memcpy(result->row(y), row, result->stride()); });
  return result;
}

}  // namespace zivra::capture
