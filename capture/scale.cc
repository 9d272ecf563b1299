#include "capture/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zivra::capture {

struct RowKernels {
  void (*storeWeighted)(float* __restrict sums, const uint8_t* __restrict source, size_t n, float weight);
  void (*addWeighted)(float* __restrict sums, const uint8_t* __restrict source, size_t n, float weight);
  void (*splitWeighted)(float* __restrict first, bool firstOpen, float firstWeight, float* __restrict second,
                        float secondWeight, const uint8_t* __restrict source, size_t n);
  void (*addWhole)(uint16_t* __restrict counts, const uint8_t* __restrict source, size_t n);
  void (*flushWhole)(float* __restrict sums, uint16_t* __restrict counts, size_t n, float weight);
  void (*storeUnits)(uint16_t* __restrict sums, const uint8_t* __restrict source, size_t n, uint16_t units);
  void (*addUnits)(uint16_t* __restrict sums, const uint8_t* __restrict source, size_t n, uint16_t units);
  void (*splitUnits)(uint16_t* __restrict first, bool firstOpen, uint16_t firstUnits, uint16_t* __restrict second,
                     uint16_t secondUnits, const uint8_t* __restrict source, size_t n);
  void (*reduceUnits)(const uint16_t* sums, const int64_t* first, const int16_t* units, int64_t pairs,
                      int64_t width, float perUnit, uint8_t* out);
};

namespace {

// The row loops below carry most of the scaling work. Each is written once and inlined into two
// entry points, one built for AVX2 (eight channels per step) and one for the baseline, and the
// scaler picks a set when it is made. The choice reads what the C library learnt of the
// processor at start-up instead of asking the processor again (see platform/cpu_features.h).
#define ZIVRA_KERNEL [[gnu::always_inline]] inline

ZIVRA_KERNEL void storeWeightedBody(float* __restrict sums, const uint8_t* __restrict source, size_t n,
                                    float weight) {
  for (size_t i = 0; i < n; ++i) sums[i] = weight * static_cast<float>(source[i]);
}

ZIVRA_KERNEL void addWeightedBody(float* __restrict sums, const uint8_t* __restrict source, size_t n,
                                  float weight) {
  for (size_t i = 0; i < n; ++i) sums[i] += weight * static_cast<float>(source[i]);
}

// A source row that straddles two output rows: converted once, weighted into both. The first
// output row may be open already (add) or start here (store); the second always starts here.
ZIVRA_KERNEL void splitWeightedBody(float* __restrict first, bool firstOpen, float firstWeight,
                                    float* __restrict second, float secondWeight,
                                    const uint8_t* __restrict source, size_t n) {
  if (firstOpen) {
    for (size_t i = 0; i < n; ++i) {
      float v = static_cast<float>(source[i]);
      first[i] += firstWeight * v;
      second[i] = secondWeight * v;
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      float v = static_cast<float>(source[i]);
      first[i] = firstWeight * v;
      second[i] = secondWeight * v;
    }
  }
}

// Fully covered source rows of a large reduction all weigh the same: they are summed as integers,
// sixteen channels a step, and weighted once when the output row is made.
ZIVRA_KERNEL void addWholeBody(uint16_t* __restrict counts, const uint8_t* __restrict source, size_t n) {
  for (size_t i = 0; i < n; ++i) counts[i] = static_cast<uint16_t>(counts[i] + source[i]);
}

ZIVRA_KERNEL void flushWholeBody(float* __restrict sums, uint16_t* __restrict counts, size_t n, float weight) {
  for (size_t i = 0; i < n; ++i) {
    sums[i] += weight * static_cast<float>(counts[i]);
    counts[i] = 0;
  }
}

// The same three row loops in whole units, sixteen channels a step with AVX2.
ZIVRA_KERNEL void storeUnitsBody(uint16_t* __restrict sums, const uint8_t* __restrict source, size_t n,
                                 uint16_t units) {
  for (size_t i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(units * source[i]);
}

ZIVRA_KERNEL void addUnitsBody(uint16_t* __restrict sums, const uint8_t* __restrict source, size_t n,
                               uint16_t units) {
  for (size_t i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + units * source[i]);
}

ZIVRA_KERNEL void splitUnitsBody(uint16_t* __restrict first, bool firstOpen, uint16_t firstUnits,
                                 uint16_t* __restrict second, uint16_t secondUnits,
                                 const uint8_t* __restrict source, size_t n) {
  if (firstOpen) {
    for (size_t i = 0; i < n; ++i) {
      first[i] = static_cast<uint16_t>(first[i] + firstUnits * source[i]);
      second[i] = static_cast<uint16_t>(secondUnits * source[i]);
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      first[i] = static_cast<uint16_t>(firstUnits * source[i]);
      second[i] = static_cast<uint16_t>(secondUnits * source[i]);
    }
  }
}

// The column pass in units. For every output pixel the taps come in pairs: eight 16-bit units
// per pair, the two taps' units alternating four times, so that one multiply-add of the two
// source pixels' channels, interleaved, gives the pair's four channel sums. Outputs 2g and 2g + 1
// keep their pairs side by side, pair by pair, so that the vector loop loads both at once:
// output x's pair p is at units + ((x / 2) * pairs + p) * 16 + (x % 2) * 8.
//
// The sums reach at most 255 units of both axes, which fits the 24 bits a float holds exactly,
// so the product with 1 / units, rounded to the nearest, is the exactly rounded average (and the
// same in both loops).
inline uint8_t unitsByte(int32_t total, float perUnit) {
  float value = std::nearbyint(static_cast<float>(total) * perUnit);
  return static_cast<uint8_t>(std::min(value, 255.0f));
}

void reduceUnitsPlain(const uint16_t* sums, const int64_t* first, const int16_t* units, int64_t pairs,
                      int64_t width, float perUnit, uint8_t* out) {
  for (int64_t x = 0; x < width; ++x) {
    const uint16_t* source = sums + first[x] * 4;
    const int16_t* pair = units + ((x / 2) * pairs) * 16 + (x % 2) * 8;
    for (int c = 0; c < 3; ++c) {
      int32_t total = 0;
      for (int64_t p = 0; p < pairs; ++p) {
        total += pair[p * 16] * source[p * 8 + c] + pair[p * 16 + 1] * source[p * 8 + 4 + c];
      }
      out[x * 4 + c] = unitsByte(total, perUnit);
    }
    out[x * 4 + 3] = 255;
  }
}

// The entry points of one instruction set. The attribute, not a template parameter, chooses the
// instructions, so the set is spelled out once per target by this macro. No fused multiply-add:
// both sets round every product and sum alike and make the same pixels.
#define ZIVRA_ROW_KERNELS(suffix, attributes)                                                         \
  attributes void storeWeighted##suffix(float* __restrict sums, const uint8_t* __restrict source,    \
                                        size_t n, float weight) {                                    \
    storeWeightedBody(sums, source, n, weight);                                                      \
  }                                                                                                  \
  attributes void addWeighted##suffix(float* __restrict sums, const uint8_t* __restrict source,      \
                                      size_t n, float weight) {                                      \
    addWeightedBody(sums, source, n, weight);                                                        \
  }                                                                                                  \
  attributes void splitWeighted##suffix(float* __restrict first, bool firstOpen, float firstWeight,  \
                                        float* __restrict second, float secondWeight,                \
                                        const uint8_t* __restrict source, size_t n) {                \
    splitWeightedBody(first, firstOpen, firstWeight, second, secondWeight, source, n);               \
  }                                                                                                  \
  attributes void addWhole##suffix(uint16_t* __restrict counts, const uint8_t* __restrict source,    \
                                   size_t n) {                                                       \
    addWholeBody(counts, source, n);                                                                 \
  }                                                                                                  \
  attributes void flushWhole##suffix(float* __restrict sums, uint16_t* __restrict counts, size_t n,  \
                                     float weight) {                                                 \
    flushWholeBody(sums, counts, n, weight);                                                         \
  }                                                                                                  \
  attributes void storeUnits##suffix(uint16_t* __restrict sums, const uint8_t* __restrict source,    \
                                     size_t n, uint16_t units) {                                     \
    storeUnitsBody(sums, source, n, units);                                                          \
  }                                                                                                  \
  attributes void addUnits##suffix(uint16_t* __restrict sums, const uint8_t* __restrict source,      \
                                   size_t n, uint16_t units) {                                       \
    addUnitsBody(sums, source, n, units);                                                            \
  }                                                                                                  \
  attributes void splitUnits##suffix(uint16_t* __restrict first, bool firstOpen, uint16_t firstUnits, \
                                     uint16_t* __restrict second, uint16_t secondUnits,              \
                                     const uint8_t* __restrict source, size_t n) {                   \
    splitUnitsBody(first, firstOpen, firstUnits, second, secondUnits, source, n);                    \
  }                                                                                                  \
  constexpr RowKernels kRowKernels##suffix{                                                          \
      storeWeighted##suffix, addWeighted##suffix, splitWeighted##suffix, addWhole##suffix,           \
      flushWhole##suffix,    storeUnits##suffix,  addUnits##suffix,      splitUnits##suffix,         \
      reduceUnits##suffix};

#if defined(__x86_64__)
// Two output pixels a step, one in each 128-bit half: both pixels' source pairs are loaded,
// their channels interleaved, and multiplied by their units and summed pairwise in one
// instruction. Eight pixels are then scaled, packed to bytes and put back in order. The last
// few pixels take the plain loop, which does the same arithmetic.
template <int kPairs>
[[gnu::target("avx2")]] void reduceUnitsAvx2Fixed(const uint16_t* sums, const int64_t* first, const int16_t* units,
                                                  int64_t pairs, int64_t width, float perUnit, uint8_t* out) {
  if (kPairs > 0) pairs = kPairs;
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256 factor = _mm256_set1_ps(perUnit);
  const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int64_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i scaled[4];
    for (int q = 0; q < 4; ++q) {
      const int64_t left = x + 2 * q;
      const uint16_t* leftSource = sums + first[left] * 4;
      const uint16_t* rightSource = sums + first[left + 1] * 4;
      const int16_t* pair = units + (left / 2) * pairs * 16;
      __m256i total = _mm256_setzero_si256();
      for (int64_t p = 0; p < pairs; ++p) {
        __m256i pixels = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(leftSource + p * 8))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rightSource + p * 8)), 1);
        __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pair + p * 16));
        total = _mm256_add_epi32(total, _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, interleave), weights));
      }
      scaled[q] = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(total), factor));
    }
    // Halves hold pixels (0, 2, 4, 6) and (1, 3, 5, 7) after packing; saturation clamps.
    __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(scaled[0], scaled[1]),
                                        _mm256_packs_epi32(scaled[2], scaled[3]));
    bytes = _mm256_or_si256(_mm256_permutevar8x32_epi32(bytes, inOrder), opaque);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), bytes);
  }
  // x is even, so the units of the pixels from x on start a pair of outputs.
  reduceUnitsPlain(sums, first + x, units + x / 2 * pairs * 16, pairs, width - x, perUnit, out + x * 4);
}

[[gnu::target("avx2")]] void reduceUnitsAvx2(const uint16_t* sums, const int64_t* first, const int16_t* units,
                                             int64_t pairs, int64_t width, float perUnit, uint8_t* out) {
  switch (pairs) {
    case 1: return reduceUnitsAvx2Fixed<1>(sums, first, units, pairs, width, perUnit, out);
    case 2: return reduceUnitsAvx2Fixed<2>(sums, first, units, pairs, width, perUnit, out);
    default: return reduceUnitsAvx2Fixed<0>(sums, first, units, pairs, width, perUnit, out);
  }
}
#endif

ZIVRA_ROW_KERNELS(Plain, )
#if defined(__x86_64__)
ZIVRA_ROW_KERNELS(Avx2, [[gnu::target("avx2")]])
#endif

// One pixel's four channels as one vector, so a tap is a single multiply-add.
using Lanes = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));
using Bytes = uint8_t __attribute__((vector_size(4)));

Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Rounds and stores one output pixel; the fourth byte becomes 255. Weights add up to 1, so the
// total stays within 0 ... 255 up to rounding error, which the clamp absorbs.
void storePixel(Lanes total, uint8_t* out) {
  total += 0.5f;
  total = total < 255.0f ? total : 255.0f;
  Bytes bytes = __builtin_convertvector(__builtin_convertvector(total, Ints), Bytes);
  bytes[3] = 255;
  std::memcpy(out, &bytes, sizeof bytes);
}

template <int kTaps>
Lanes columnTotal(const float* source, const float* weights) {
  Lanes total = load(weights) * load(source);
  for (int k = 1; k < kTaps; ++k) total += load(weights + k * 4) * load(source + k * 4);
  return total;
}

// Output pixels of one row from the accumulated source row through the padded column taps, each
// weight already spread over four lanes. The tap count is a template argument for the usual
// small reductions, so the inner loop unrolls away.
template <int kTaps>
void reduceColumnsFixed(const float* sums, const int64_t* first, const float* weights, int64_t width,
                        uint8_t* out) {
  int64_t x = 0;
#if defined(__SSE2__)
  // Four pixels at a time: rounding conversion, then packing with saturation, which also clamps.
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; x + 4 <= width; x += 4, weights += 4 * kTaps * 4, out += 4 * kBytesPerPixel) {
    __m128i p[4];
    for (int i = 0; i < 4; ++i) {
      Lanes total = columnTotal<kTaps>(sums + first[x + i] * 4, weights + i * kTaps * 4);
      __m128 t;
      std::memcpy(&t, &total, sizeof t);
      p[i] = _mm_cvtps_epi32(t);
    }
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(p[0], p[1]), _mm_packs_epi32(p[2], p[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(bytes, opaque));
  }
#endif
  for (; x < width; ++x, weights += kTaps * 4, out += kBytesPerPixel) {
    storePixel(columnTotal<kTaps>(sums + first[x] * 4, weights), out);
  }
}

void reduceColumnsAny(const float* sums, const int64_t* first, const float* weights, int64_t taps,
                      int64_t width, uint8_t* out) {
  for (int64_t x = 0; x < width; ++x, weights += taps * 4, out += kBytesPerPixel) {
    const float* source = sums + first[x] * 4;
    Lanes total = {0, 0, 0, 0};
    for (int64_t k = 0; k < taps; ++k) total += load(weights + k * 4) * load(source + k * 4);
    storePixel(total, out);
  }
}

}  // namespace

namespace {

// The source span under output position i: where it begins and how many positions it covers.
struct Span {
  int64_t first = 0;
  int64_t count = 0;
};

// Integer products keep the span ends exact where they fall on pixel edges.
double spanStart(int64_t i, int64_t source, int64_t output) {
  return static_cast<double>(i * source) / static_cast<double>(output);
}

Span spanOf(int64_t i, int64_t source, int64_t output) {
  if (source >= output) {
    double lo = spanStart(i, source, output);
    double hi = spanStart(i + 1, source, output);
    int64_t begin = static_cast<int64_t>(std::floor(lo));
    int64_t end = std::min(static_cast<int64_t>(std::ceil(hi)), source);
    return Span{begin, end - begin};
  }
  double centre =
      (static_cast<double>(i) + 0.5) * static_cast<double>(source) / static_cast<double>(output) - 0.5;
  int64_t left = static_cast<int64_t>(std::floor(centre));
  if (left < 0) return Span{0, 1};
  if (left + 1 >= source) return Span{source - 1, 1};
  return Span{left, 2};
}

// Writes the weights of output position i's span (spanOf) to `weights`.
void spanWeights(int64_t i, int64_t source, int64_t output, const Span& span, float* weights) {
  if (source >= output) {
    double lo = spanStart(i, source, output);
    double hi = spanStart(i + 1, source, output);
    double scale = static_cast<double>(output) / static_cast<double>(source);
    for (int64_t j = span.first; j < span.first + span.count; ++j) {
      double covered = std::min(hi, static_cast<double>(j + 1)) - std::max(lo, static_cast<double>(j));
      weights[j - span.first] = static_cast<float>(covered * scale);
    }
    return;
  }
  if (span.count == 1) {
    weights[0] = 1.0f;
    return;
  }
  double centre =
      (static_cast<double>(i) + 0.5) * static_cast<double>(source) / static_cast<double>(output) - 0.5;
  double t = centre - static_cast<double>(span.first);
  weights[0] = static_cast<float>(1.0 - t);
  weights[1] = static_cast<float>(t);
}

}  // namespace

AxisTaps axisTaps(int64_t source, int64_t output, bool padded) {
  // Two passes over flat arrays, the widest span first: one small allocation per output
  // position would cost more than the weights themselves in a fresh process.
  AxisTaps taps;
  taps.first.resize(static_cast<size_t>(output));
  taps.count.resize(static_cast<size_t>(output));
  for (int64_t i = 0; i < output; ++i) {
    Span span = spanOf(i, source, output);
    taps.first[static_cast<size_t>(i)] = span.first;
    taps.count[static_cast<size_t>(i)] = span.count;
    taps.stride = std::max(taps.stride, span.count);
  }
  taps.weights.assign(static_cast<size_t>(output * taps.stride), 0.0f);
  for (int64_t i = 0; i < output; ++i) {
    const size_t o = static_cast<size_t>(i);
    const Span span{taps.first[o], taps.count[o]};
    int64_t shift = 0;
    if (padded) {
      // Pad at the end, or at the front where the end would run past the source.
      shift = std::max<int64_t>(0, span.first + taps.stride - source);
      taps.first[o] = span.first - shift;
      taps.count[o] = taps.stride;
    }
    spanWeights(i, source, output, span, taps.weights.data() + o * static_cast<size_t>(taps.stride) + shift);
  }
  if (source >= output) {
    // In units of 1 / (source * output) of a source pixel, output i spans [i * source,
    // (i + 1) * source) and source pixel j spans [j * output, (j + 1) * output); both ends are
    // multiples of their greatest common divisor, and so is every overlap.
    const int64_t common = std::gcd(source, output);
    taps.unitsPerOutput = source / common;
    taps.units.assign(taps.weights.size(), 0);
    for (int64_t i = 0; i < output; ++i) {
      const size_t o = static_cast<size_t>(i);
      for (int64_t k = 0; k < taps.count[o]; ++k) {
        const int64_t j = taps.first[o] + k;
        const int64_t overlap = std::min((i + 1) * source, (j + 1) * output) - std::max(i * source, j * output);
        taps.units[o * static_cast<size_t>(taps.stride) + static_cast<size_t>(k)] =
            static_cast<int32_t>(std::max<int64_t>(0, overlap) / common);
      }
    }
  }
  return taps;
}

namespace {

const RowKernels* rowKernels(VectorPath path) {
#if defined(__x86_64__)
  static const bool avx2 = platform::cpuHasAvx2();
  if (path == VectorPath::kFastest && avx2) return &kRowKernelsAvx2;
#endif
  (void)path;
  return &kRowKernelsPlain;
}

}  // namespace

Scaler::Scaler(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height, VectorPath path)
    : kernels_(rowKernels(path)),
      sourceWidth_(sourceWidth),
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
  // Units: the column sums of 255 times the row units must fit a signed 16-bit multiply-add,
  // and their total over both axes must stay exact in a float (see reduceUnits).
  const int64_t rowUnits = rows_.unitsPerOutput;
  const int64_t allUnits = rowUnits * columns_.unitsPerOutput;
  inUnits_ = rowUnits > 0 && allUnits > 0 && rowUnits * 255 <= INT16_MAX && allUnits * 255 < (1 << 24);
  if (inUnits_) {
    // One more pixel past the last slot: a pair of taps may read one pixel beyond the row, at
    // units 0.
    unitSums_.assign(static_cast<size_t>(slots_ * sourceWidth + 1) * 4, 0);
    columnPairs_ = (columns_.stride + 1) / 2;
    perUnit_ = 1.0f / static_cast<float>(allUnits);
    const size_t lines = static_cast<size_t>((width + 1) / 2 * columnPairs_);
    columnUnits_.assign(lines * 16, 0);
    for (int64_t x = 0; x < width; ++x) {
      for (int64_t k = 0; k < columns_.stride; ++k) {
        const int64_t p = k / 2;
        int16_t* pair = columnUnits_.data() + ((x / 2) * columnPairs_ + p) * 16 + (x % 2) * 8 + k % 2;
        const int32_t units = columns_.units[static_cast<size_t>(x * columns_.stride + k)];
        for (int lane = 0; lane < 4; ++lane) pair[lane * 2] = static_cast<int16_t>(units);
      }
    }
    return;
  }
  sums_.resize(static_cast<size_t>(slots_ * sourceWidth) * 4);
  if (sourceHeight >= 2 * height) {
    // The same expression as the weight of a fully covered row in axisTaps, so they compare equal.
    wholeWeight_ = static_cast<float>(1.0 * (static_cast<double>(height) / static_cast<double>(sourceHeight)));
    counts_.assign(sums_.size(), 0);
    counted_.assign(static_cast<size_t>(slots_), 0);
  }
  columnWeights_.reserve(columns_.weights.size() * 4);
  for (float w : columns_.weights) columnWeights_.insert(columnWeights_.end(), 4, w);
}

void Scaler::push(const PixelRows& rows, const RowSink& sink, const RowTarget& target) {
  const bool same = sourceWidth_ == width_ && sourceHeight_ == height_;
  for (int64_t r = 0; r < rows.rows && nextSource_ < sourceHeight_; ++r) {
    const uint8_t* row = rows.data + static_cast<size_t>(r) * rows.stride;
    if (same) {
      ++nextSource_;
      emit(nextOutput_++, sink, target, row);
    } else {
      addRow(row, sink, target);
    }
  }
}

void Scaler::addRow(const uint8_t* row, const RowSink& sink, const RowTarget& target) {
  const int64_t y = nextSource_++;
  // The output rows this source row falls under: from nextOutput_ while they have begun.
  int64_t end = nextOutput_;
  while (end < height_ && rows_.first[static_cast<size_t>(end)] <= y) ++end;
  if (inUnits_) {
    accumulateUnits(row, y, nextOutput_, end);
  } else {
    accumulate(row, y, nextOutput_, end);
  }
  while (nextOutput_ < height_) {
    const size_t o = static_cast<size_t>(nextOutput_);
    if (rows_.first[o] + rows_.count[o] - 1 > y) break;
    emit(nextOutput_++, sink, target, nullptr);
  }
}

void Scaler::accumulate(const uint8_t* row, int64_t y, int64_t begin, int64_t end) {
  const size_t channels = static_cast<size_t>(sourceWidth_) * 4;
  auto sumsOf = [&](int64_t out) { return sums_.data() + static_cast<size_t>(out % slots_) * channels; };
  auto weightOf = [&](int64_t out) {
    const size_t o = static_cast<size_t>(out);
    return rows_.weights[o * static_cast<size_t>(rows_.stride) + static_cast<size_t>(y - rows_.first[o])];
  };
  if (end - begin == 2 && rows_.first[static_cast<size_t>(begin + 1)] == y) {
    // The usual reduction boundary: one output row ends here and the next begins.
    kernels_->splitWeighted(sumsOf(begin), rows_.first[static_cast<size_t>(begin)] != y, weightOf(begin),
                            sumsOf(begin + 1), weightOf(begin + 1), row, channels);
    return;
  }
  for (int64_t out = begin; out < end; ++out) {
    const float weight = weightOf(out);
    if (y == rows_.first[static_cast<size_t>(out)]) {
      kernels_->storeWeighted(sumsOf(out), row, channels, weight);
    } else if (wholeWeight_ > 0 && weight == wholeWeight_) {
      const size_t slot = static_cast<size_t>(out % slots_);
      kernels_->addWhole(counts_.data() + slot * channels, row, channels);
      // 257 rows of 255 are the most that fit 16 bits.
      if (++counted_[slot] == kMaxWholeRows) flushCounts(out);
    } else {
      kernels_->addWeighted(sumsOf(out), row, channels, weight);
    }
  }
}

void Scaler::accumulateUnits(const uint8_t* row, int64_t y, int64_t begin, int64_t end) {
  const size_t channels = static_cast<size_t>(sourceWidth_) * 4;
  auto sumsOf = [&](int64_t out) { return unitSums_.data() + static_cast<size_t>(out % slots_) * channels; };
  auto unitsOf = [&](int64_t out) {
    const size_t o = static_cast<size_t>(out);
    return static_cast<uint16_t>(
        rows_.units[o * static_cast<size_t>(rows_.stride) + static_cast<size_t>(y - rows_.first[o])]);
  };
  if (end - begin == 2 && rows_.first[static_cast<size_t>(begin + 1)] == y) {
    kernels_->splitUnits(sumsOf(begin), rows_.first[static_cast<size_t>(begin)] != y, unitsOf(begin),
                         sumsOf(begin + 1), unitsOf(begin + 1), row, channels);
    return;
  }
  for (int64_t out = begin; out < end; ++out) {
    if (y == rows_.first[static_cast<size_t>(out)]) {
      kernels_->storeUnits(sumsOf(out), row, channels, unitsOf(out));
    } else {
      kernels_->addUnits(sumsOf(out), row, channels, unitsOf(out));
    }
  }
}

void Scaler::flushCounts(int64_t out) {
  const size_t slot = static_cast<size_t>(out % slots_);
  if (counted_.empty() || counted_[slot] == 0) return;
  const size_t channels = static_cast<size_t>(sourceWidth_) * 4;
  kernels_->flushWhole(sums_.data() + slot * channels, counts_.data() + slot * channels, channels, wholeWeight_);
  counted_[slot] = 0;
}

void Scaler::emit(int64_t y, const RowSink& sink, const RowTarget& target, const uint8_t* copy) {
  uint8_t* out = target ? target(y) : out_.data();
  if (copy != nullptr) {
    // Nothing to scale: only the unused byte is set.
    std::memcpy(out, copy, out_.size());
    for (size_t i = 3; i < out_.size(); i += kBytesPerPixel) out[i] = 255;
  } else if (inUnits_) {
    const uint16_t* sums = unitSums_.data() + static_cast<size_t>(y % slots_) * static_cast<size_t>(sourceWidth_) * 4;
    kernels_->reduceUnits(sums, columns_.first.data(), columnUnits_.data(), columnPairs_, width_, perUnit_, out);
  } else {
    flushCounts(y);
    const float* sums =
        sums_.data() + static_cast<size_t>(y % slots_) * static_cast<size_t>(sourceWidth_) * 4;
    const int64_t* first = columns_.first.data();
    const float* weights = columnWeights_.data();
    switch (columns_.stride) {
      case 1: reduceColumnsFixed<1>(sums, first, weights, width_, out); break;
      case 2: reduceColumnsFixed<2>(sums, first, weights, width_, out); break;
      case 3: reduceColumnsFixed<3>(sums, first, weights, width_, out); break;
      case 4: reduceColumnsFixed<4>(sums, first, weights, width_, out); break;
      default: reduceColumnsAny(sums, first, weights, columns_.stride, width_, out); break;
    }
  }
  sink(y, out);
}

std::optional<Image> resize(Image image, int64_t width, int64_t height) {
  if (image.width == width && image.height == height) return image;
  if (image.width < 1 || image.height < 1) return std::nullopt;
  std::optional<Image> result = makeImage(width, height);
  if (!result) return std::nullopt;
  Scaler scaler(image.width, image.height, width, height);
  scaler.push(PixelRows{image.pixels.get(), image.stride(), image.width, image.height},
              [](int64_t, const uint8_t*) {}, [&result](int64_t y) { return result->row(y); });
  return result;
}

}  // namespace zivra::capture
