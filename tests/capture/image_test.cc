/*
 * Crops an image whose pixels hold their own coordinates, so each copied pixel tells where it came
 * from.
 */
#include "capture/image.h"

#include <gtest/gtest.h>

#include <string>

namespace zivra::capture {
namespace {

// Pixel (x, y) holds x in its first byte and y in its second.
Image numbered(int64_t width, int64_t height) {
  Image image = *makeImage(width, height);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* p = image.row(y) + x * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return image;
}

// A rectangle must be non-empty and lie wholly inside the source; one that sticks out is refused,
// not clipped. On the 20 by 10 source, x 19 with width 1 just fits, while x 16 with width 5 would
// end at 21.
TEST(CropTest, CopiesTheRectangleOrNothing) {
  const Image source = numbered(20, 10);
  const struct {
    int64_t x, y, width, height;
    bool made;
  } cases[] = {
      {0, 0, 20, 10, true},  {5, 3, 4, 2, true},   {19, 9, 1, 1, true},  {0, 0, 0, 5, false},
      {-1, 0, 5, 5, false},  {0, -1, 5, 5, false}, {16, 0, 5, 5, false}, {0, 6, 5, 5, false},
      {0, 0, 21, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    std::optional<Image> part = crop(source, c.x, c.y, c.width, c.height);
    ASSERT_EQ(part.has_value(), c.made);
    if (!part) continue;
    ASSERT_EQ(part->width, c.width);
    ASSERT_EQ(part->height, c.height);
    for (int64_t y = 0; y < c.height; ++y) {
      for (int64_t x = 0; x < c.width; ++x) {
        // For the crop at (5, 3), its pixel (1, 1) must hold 6 and 4.
        EXPECT_EQ(part->row(y)[x * 4], c.x + x);
        EXPECT_EQ(part->row(y)[x * 4 + 1], c.y + y);
      }
    }
  }
}

}  // namespace
}  // namespace zivra::capture
