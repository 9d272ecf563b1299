/*
 * Checks the pieces used to tell whether a picture has stopped changing: the height of a
 * thumbnail, the gray value of its pixels, and the comparison of two gray thumbnails. The inputs
 * are built in memory, so no X server is needed.
 */
#include "capture/stillness.h"

#include <gtest/gtest.h>

#include <string>

namespace zivra::capture {
namespace {

// The expected heights fit a thumbnail 96 pixels wide: 1280x1024 gives 96 * 1024 / 1280 = 76.8,
// rounded to 77. 1000x5 gives 0.48, raised to 1, and a width of 0 counts as 1, so 0x2 gives 192.
TEST(ThumbnailHeightTest, FollowsTheDisplayAspect) {
  const struct {
    int64_t width;
    int64_t height;
    int64_t expected;
  } cases[] = {{2560, 1600, 60}, {1920, 1080, 54}, {1280, 1024, 77}, {1080, 1920, 171},
               {1000, 5, 1},     {1000, 0, 1},     {0, 2, 192},       {1925, 1083, 54}};
  for (const auto& c : cases) {
    displays::Display d;
    d.pixelWidth = c.width;
    d.pixelHeight = c.height;
    EXPECT_EQ(thumbnailHeight(d), c.expected) << c.width << "x" << c.height;
  }
}

// The bytes are in blue, green, red order, so {10, 20, 30} is 0.114 * 10 + 0.587 * 20 + 0.299 * 30
// = 21.85, rounded to 22.
TEST(GrayPixelsTest, Rec601Luma) {
  const struct {
    std::array<uint8_t, 3> bgr;
    uint8_t gray;
  } cases[] = {{{255, 255, 255}, 255}, {{0, 0, 0}, 0},     {{0, 0, 255}, 76},
               {{0, 255, 0}, 150},     {{255, 0, 0}, 29},  {{128, 128, 128}, 128},
               {{10, 20, 30}, 22}};
  Image image = *makeImage(static_cast<int64_t>(std::size(cases)), 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (int64_t y = 0; y < 2; ++y) {
      std::copy(cases[i].bgr.begin(), cases[i].bgr.end(), image.row(y) + i * 4);
      image.row(y)[i * 4 + 3] = 99;  // ignored
    }
  }
  std::vector<uint8_t> gray = grayPixels(image);
  // One byte per pixel with no padding between rows, so the second row starts right after the
  // first.
  ASSERT_EQ(gray.size(), std::size(cases) * 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(gray[i], cases[i].gray) << "case " << i;
    EXPECT_EQ(gray[i + std::size(cases)], cases[i].gray) << "second row, case " << i;
  }
}

TEST(StillBetweenTest, FewerThanHalfAPercentChangedIsStill) {
  const size_t kPixels = 96 * 60;  // 5760
  const struct {
    const char* label;
    size_t changed;
    int by;
    bool still;
  } cases[] = {
      {"identical", 0, 0, true},
      {"28 pixels by 13 levels", 28, 13, true},  // 28 x 200 = 5600 < 5760
      {"29 pixels by 13 levels", 29, 13, false},
      {"every pixel by 12 levels", kPixels, 12, true},
      {"every pixel by -13 levels", kPixels, -13, false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> previous(kPixels, 100);
    std::vector<uint8_t> current = previous;
    // 7 and 5760 share no factor, so the indices don't repeat and exactly `changed` pixels differ.
    for (size_t i = 0; i < c.changed; ++i) current[i * 7 % kPixels] = static_cast<uint8_t>(100 + c.by);
    EXPECT_EQ(stillBetween(previous, current), c.still) << c.label;
  }
  EXPECT_FALSE(stillBetween(std::vector<uint8_t>(5760, 0), std::vector<uint8_t>(5184, 0)))
      << "thumbnails of different sizes";
}

}  // namespace
}  // namespace zivra::capture
