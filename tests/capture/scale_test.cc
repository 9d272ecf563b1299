#include "capture/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zivra::capture {
namespace {

struct Size {
  int64_t width;
  int64_t height;
};

// "WxH -> WxH", to say which case of a table failed.
std::string sizes(Size from, Size to) {
  return std::to_string(from.width) + "x" + std::to_string(from.height) + " -> " + std::to_string(to.width) + "x" +
         std::to_string(to.height);
}

// An image filled by `pixel(x, y)` returning {blue, green, red}; the unused byte is left at 0 so
// a scaler that let it through would show.
template <typename F>
Image makeFilled(int64_t width, int64_t height, F pixel) {
  Image image = *makeImage(width, height);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      std::array<uint8_t, 3> bgr = pixel(x, y);
      uint8_t* p = image.row(y) + x * 4;
      p[0] = bgr[0];
      p[1] = bgr[1];
      p[2] = bgr[2];
      p[3] = 0;
    }
  }
  return image;
}

Image randomImage(int64_t width, int64_t height, uint32_t seed) {
  std::mt19937 random(seed);
  return makeFilled(width, height, [&](int64_t, int64_t) {
    return std::array<uint8_t, 3>{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                  static_cast<uint8_t>(random())};
  });
}

// How much of source pixel [j, j + 1) lies under output pixel i when `source` pixels map onto
// `output` pixels: the length of the overlap of the two spans in source units.
double coverage(int64_t source, int64_t output, int64_t i, int64_t j) {
  double scale = static_cast<double>(source) / static_cast<double>(output);
  double lo = std::max(static_cast<double>(i) * scale, static_cast<double>(j));
  double hi = std::min(static_cast<double>(i + 1) * scale, static_cast<double>(j + 1));
  return std::max(0.0, hi - lo);
}

// The area average of channel c under output pixel (x, y), straight from the definition.
double areaAverage(const Image& source, Size out, int64_t x, int64_t y, int c) {
  double sum = 0;
  double area = 0;
  for (int64_t sy = 0; sy < source.height; ++sy) {
    double cy = coverage(source.height, out.height, y, sy);
    if (cy == 0) continue;
    for (int64_t sx = 0; sx < source.width; ++sx) {
      double cx = coverage(source.width, out.width, x, sx);
      if (cx == 0) continue;
      sum += cx * cy * source.row(sy)[sx * 4 + c];
      area += cx * cy;
    }
  }
  return sum / area;
}

TEST(AxisTapsTest, WeightsCoverTheSourceEvenly) {
  const struct {
    int64_t source;
    int64_t output;
  } cases[] = {{1920, 1280}, {1080, 720}, {1920, 96}, {1080, 54}, {7, 3}, {100, 99},
               {5, 5},       {4, 1},      {1, 1},     {3, 7},     {1, 4}, {2, 1000}};
  for (const auto& c : cases) {
    for (bool padded : {false, true}) {
      SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.output) +
                   (padded ? " padded" : ""));
      AxisTaps taps = axisTaps(c.source, c.output, padded);
      ASSERT_EQ(taps.first.size(), static_cast<size_t>(c.output));
      std::vector<double> perSource(static_cast<size_t>(c.source), 0.0);
      for (int64_t i = 0; i < c.output; ++i) {
        const size_t o = static_cast<size_t>(i);
        ASSERT_GE(taps.first[o], 0);
        ASSERT_LE(taps.first[o] + taps.count[o], c.source);
        if (padded) {
          ASSERT_EQ(taps.count[o], taps.stride);
        }
        double total = 0;
        int64_t units = 0;
        for (int64_t k = 0; k < taps.count[o]; ++k) {
          const size_t at = o * static_cast<size_t>(taps.stride) + static_cast<size_t>(k);
          float w = taps.weights[at];
          ASSERT_GE(w, 0.0f);
          total += w;
          perSource[static_cast<size_t>(taps.first[o] + k)] += w;
          if (c.source >= c.output) {
            // The same weight in whole units.
            EXPECT_NEAR(w, static_cast<double>(taps.units[at]) / static_cast<double>(taps.unitsPerOutput), 1e-6);
            units += taps.units[at];
          }
        }
        EXPECT_NEAR(total, 1.0, 1e-5) << "output " << i;
        if (c.source >= c.output) {
          EXPECT_EQ(units, taps.unitsPerOutput) << "output " << i;
        } else {
          EXPECT_EQ(taps.unitsPerOutput, 0);
        }
      }
      if (c.source >= c.output) {
        // A box filter: every source pixel counts, and all count the same in total.
        for (int64_t j = 0; j < c.source; ++j) {
          EXPECT_NEAR(perSource[static_cast<size_t>(j)], static_cast<double>(c.output) / c.source, 1e-5)
              << "source " << j;
        }
      }
    }
  }
}

TEST(ScalerTest, ReductionsAverageTheAreaUnderEachPixel) {
  const struct {
    Size from;
    Size to;
  } cases[] = {{{37, 23}, {10, 7}}, {{64, 48}, {64, 12}}, {{300, 200}, {150, 100}},
               {{17, 9}, {5, 5}},   {{96, 54}, {1, 1}},   {{40, 30}, {13, 30}},
               // Rows in units of 1/601: too fine for 16-bit sums, so summed as floats.
               {{37, 601}, {5, 2}}};
  uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(sizes(c.from, c.to));
    Image source = randomImage(c.from.width, c.from.height, seed++);
    // Bands of uneven height from a buffer with padded rows, as they come from the server.
    const size_t stride = source.stride() + 12;
    std::vector<uint8_t> padded(stride * static_cast<size_t>(source.height));
    for (int64_t y = 0; y < source.height; ++y) {
      std::memcpy(padded.data() + static_cast<size_t>(y) * stride, source.row(y), source.stride());
    }
    Image result = *makeImage(c.to.width, c.to.height);
    std::vector<int64_t> order;
    Scaler scaler(c.from.width, c.from.height, c.to.width, c.to.height);
    auto sink = [&](int64_t y, const uint8_t* row) {
      order.push_back(y);
      std::memcpy(result.row(y), row, result.stride());
    };
    std::mt19937 random(seed);
    for (int64_t top = 0; top < source.height;) {
      int64_t rows = std::min<int64_t>(source.height - top, 1 + random() % 7);
      scaler.push(PixelRows{padded.data() + static_cast<size_t>(top) * stride, stride, c.from.width, rows}, sink);
      top += rows;
    }
    ASSERT_TRUE(scaler.finished());
    ASSERT_EQ(order.size(), static_cast<size_t>(c.to.height));
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int64_t>(i));
    for (int64_t y = 0; y < c.to.height; ++y) {
      for (int64_t x = 0; x < c.to.width; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          double expected = areaAverage(source, c.to, x, y, ch);
          ASSERT_NEAR(result.row(y)[x * 4 + ch], expected, 0.51) << "x " << x << " y " << y << " channel " << ch;
        }
        ASSERT_EQ(result.row(y)[x * 4 + 3], 255);
      }
    }
  }
}

TEST(ScalerTest, UniformColourStaysExact) {
  const struct {
    Size from;
    Size to;
  } cases[] = {{{1920, 1080}, {1280, 720}}, {{1920, 1080}, {96, 54}}, {{7, 5}, {3, 2}},
               {{3, 2}, {8, 9}},            {{5, 5}, {5, 3}},         {{1, 1}, {4, 3}},
               {{64, 40}, {320, 200}}};  // the last has taps of weight 0
  for (const auto& c : cases) {
    SCOPED_TRACE(sizes(c.from, c.to));
    Image source = makeFilled(c.from.width, c.from.height,
                              [](int64_t, int64_t) { return std::array<uint8_t, 3>{10, 200, 255}; });
    std::optional<Image> result = resize(std::move(source), c.to.width, c.to.height);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->width, c.to.width);
    ASSERT_EQ(result->height, c.to.height);
    for (int64_t y = 0; y < result->height; ++y) {
      for (int64_t x = 0; x < result->width; ++x) {
        const uint8_t* p = result->row(y) + x * 4;
        ASSERT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), (std::array<uint8_t, 4>{10, 200, 255, 255}))
            << "x " << x << " y " << y;
      }
    }
  }
}

TEST(ScalerTest, ThinLinesSurviveAReduction) {
  // A one-pixel white column and row on black, reduced three times: nearest-neighbour sampling
  // would keep or lose them whole; averaging leaves them a third as bright.
  Image source = makeFilled(30, 30, [](int64_t x, int64_t y) {
    uint8_t v = (x == 16 || y == 4) ? 255 : 0;
    return std::array<uint8_t, 3>{v, v, v};
  });
  std::optional<Image> result = resize(std::move(source), 10, 10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->row(0)[5 * 4], 85);   // the column, away from the row
  EXPECT_EQ(result->row(7)[5 * 4], 85);
  EXPECT_EQ(result->row(1)[2 * 4], 85);   // the row, away from the column
  EXPECT_EQ(result->row(7)[2 * 4], 0);    // neither
  EXPECT_EQ(result->row(1)[5 * 4], 142);  // both: 5 of 9 pixels
}

TEST(ScalerTest, OutputRowsLeaveAsSoonAsTheirSourceRowsArrive) {
  // 90 rows onto 30: output row y needs source rows up to 3y + 2.
  Image source = randomImage(8, 90, 7);
  Scaler scaler(8, 90, 4, 30);
  int64_t emitted = 0;
  for (int64_t y = 0; y < 90; ++y) {
    scaler.push(PixelRows{source.row(y), source.stride(), 8, 1}, [&](int64_t, const uint8_t*) { ++emitted; });
    EXPECT_EQ(emitted, (y + 1) / 3) << "after source row " << y;
  }
  EXPECT_TRUE(scaler.finished());
}

// The vector loops and the plain ones do the same arithmetic in the same order, so the two
// paths give identical pixels; sizes cover the split-row, whole-row (reductions by 2 or more,
// with counts flushed every 257 rows), enlargement and odd-width tails of the loops, and
// reductions summed in whole units with one, two, ten and an odd number of taps a column.
TEST(ScalerTest, VectorAndPlainPathsMakeTheSamePixels) {
  const struct {
    Size source;
    Size output;
  } cases[] = {{{1920, 1080}, {1280, 720}}, {{1283, 517}, {96, 54}},   {{37, 601}, {5, 2}},
               {{33, 17}, {101, 40}},       {{250, 250}, {249, 125}}, {{7, 3}, {7, 3}},
               {{1920, 1080}, {96, 54}},    {{300, 90}, {100, 30}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(sizes(c.source, c.output));
    Image source = randomImage(c.source.width, c.source.height, 11);
    std::vector<uint8_t> made[2];
    const VectorPath paths[2] = {VectorPath::kFastest, VectorPath::kPlain};
    for (int i = 0; i < 2; ++i) {
      Scaler scaler(c.source.width, c.source.height, c.output.width, c.output.height, paths[i]);
      // Bands of 13 rows, as a reader hands them on.
      for (int64_t y = 0; y < c.source.height; y += 13) {
        scaler.push(PixelRows{source.row(y), source.stride(), c.source.width, std::min<int64_t>(13, c.source.height - y)},
                    [&](int64_t, const uint8_t* row) { made[i].insert(made[i].end(), row, row + c.output.width * 4); });
      }
      ASSERT_TRUE(scaler.finished());
    }
    EXPECT_TRUE(made[0] == made[1]);
  }
}

TEST(ScalerTest, RowsAreMadeWhereTheTargetSays) {
  for (Size output : {Size{40, 30}, Size{17, 9}}) {
    SCOPED_TRACE(std::to_string(output.width) + "x" + std::to_string(output.height));
    Image source = randomImage(40, 30, 5);
    Image made = *makeImage(output.width, output.height);
    Scaler scaler(40, 30, output.width, output.height);
    int64_t handed = 0;
    scaler.push(
        PixelRows{source.row(0), source.stride(), 40, 30},
        [&](int64_t y, const uint8_t* row) {
          EXPECT_EQ(row, made.row(y));
          ++handed;
        },
        [&](int64_t y) { return made.row(y); });
    EXPECT_EQ(handed, output.height);
    std::optional<Image> expected = resize(randomImage(40, 30, 5), output.width, output.height);
    ASSERT_TRUE(expected);
    if (output.width == 40) {
      // Equal sizes hand the image back as it is; the scaler only sets the unused byte.
      for (int64_t y = 0; y < 30; ++y) {
        for (int64_t x = 0; x < 40; ++x) expected->row(y)[x * 4 + 3] = 255;
      }
    }
    EXPECT_EQ(std::memcmp(made.pixels.get(), expected->pixels.get(), static_cast<size_t>(made.stride() * made.height)), 0);
  }
}

// Bilinear enlargement: each output pixel centre, mapped into the source, mixes the two nearest
// source pixel centres; beyond the outer centres the edge pixel repeats.
double bilinear(int64_t source, int64_t output, int64_t i, const std::vector<double>& values) {
  double centre = (static_cast<double>(i) + 0.5) * static_cast<double>(source) / static_cast<double>(output) - 0.5;
  if (centre <= 0) return values.front();
  if (centre >= static_cast<double>(source - 1)) return values.back();
  int64_t left = static_cast<int64_t>(std::floor(centre));
  double t = centre - static_cast<double>(left);
  return (1 - t) * values[static_cast<size_t>(left)] + t * values[static_cast<size_t>(left + 1)];
}

TEST(ScalerTest, EnlargementsInterpolateBetweenPixelCentres) {
  const struct {
    int64_t width;
    int64_t height;
    int64_t outWidth;
    int64_t outHeight;
  } cases[] = {{2, 2, 4, 4}, {3, 2, 12, 8}, {5, 3, 23, 14}, {1, 1, 7, 7}, {2, 1, 1000, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(sizes({c.width, c.height}, {c.outWidth, c.outHeight}));
    // Blue follows x and green follows y, so each axis is checked on its own channel.
    std::vector<double> blues;
    std::vector<double> greens;
    for (int64_t x = 0; x < c.width; ++x) blues.push_back(static_cast<double>((x * 97 + 20) % 256));
    for (int64_t y = 0; y < c.height; ++y) greens.push_back(static_cast<double>((y * 151 + 3) % 256));
    Image source = makeFilled(c.width, c.height, [&](int64_t x, int64_t y) {
      return std::array<uint8_t, 3>{static_cast<uint8_t>(blues[static_cast<size_t>(x)]),
                                    static_cast<uint8_t>(greens[static_cast<size_t>(y)]), 128};
    });
    // Fed one row at a time, as the screen reader's bands arrive.
    Scaler scaler(c.width, c.height, c.outWidth, c.outHeight);
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(c.outHeight));
    for (int64_t y = 0; y < c.height; ++y) {
      scaler.push(PixelRows{source.row(y), source.stride(), c.width, 1}, [&](int64_t out, const uint8_t* row) {
        rows[static_cast<size_t>(out)].assign(row, row + c.outWidth * 4);
      });
    }
    ASSERT_TRUE(scaler.finished());
    for (int64_t y = 0; y < c.outHeight; ++y) {
      const std::vector<uint8_t>& row = rows[static_cast<size_t>(y)];
      ASSERT_EQ(row.size(), static_cast<size_t>(c.outWidth * 4)) << "row " << y;
      for (int64_t x = 0; x < c.outWidth; ++x) {
        const uint8_t* p = row.data() + x * 4;
        EXPECT_NEAR(p[0], bilinear(c.width, c.outWidth, x, blues), 0.51) << x << "," << y;
        EXPECT_NEAR(p[1], bilinear(c.height, c.outHeight, y, greens), 0.51) << x << "," << y;
        EXPECT_EQ(p[2], 128);
        EXPECT_EQ(p[3], 255);
      }
    }
  }
}

TEST(ResizeTest, SameSizeHandsBackTheSameImage) {
  Image source = randomImage(30, 20, 3);
  source.row(0)[3] = 17;
  const uint8_t* pixels = source.pixels.get();
  std::optional<Image> result = resize(std::move(source), 30, 20);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pixels.get(), pixels);
  EXPECT_EQ(result->row(0)[3], 17);  // untouched, not redrawn
}

TEST(ResizeTest, ADifferentAspectRatioStretches) {
  // Left half red, right half blue, 8 x 4 onto 2 x 8: each half becomes one column.
  Image source = makeFilled(8, 4, [](int64_t x, int64_t) {
    return x < 4 ? std::array<uint8_t, 3>{0, 0, 255} : std::array<uint8_t, 3>{255, 0, 0};
  });
  std::optional<Image> result = resize(std::move(source), 2, 8);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->width, 2);
  ASSERT_EQ(result->height, 8);
  for (int64_t y = 0; y < 8; ++y) {
    EXPECT_EQ(result->row(y)[2], 255) << y;  // red on the left
    EXPECT_EQ(result->row(y)[0], 0) << y;
    EXPECT_EQ(result->row(y)[4], 255) << y;  // blue on the right
    EXPECT_EQ(result->row(y)[6], 0) << y;
  }
}

TEST(ResizeTest, RefusesSizesOutsideTheImageLimits) {
  for (Size size : {Size{0, 10}, Size{10, -1}, Size{kMaxImageSide + 1, 1}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    EXPECT_FALSE(resize(randomImage(4, 4, 1), size.width, size.height));
  }
}

}  // namespace
}  // namespace zivra::capture
