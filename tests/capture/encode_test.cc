/*
 * Encodes generated images and reads the results back with the test decoders, so the checks
 * concern real files and not the encoder's own word. PNG is lossless and is compared pixel by
 * pixel, while JPEG is judged by its size, a colour tolerance and the first quantiser in the file.
 * PngWriter is also driven directly to reach its failure paths. The readPng tests go through files
 * in a temporary directory, some of them made with libspng instead of the encoder under test.
 */
#include "capture/encode.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "capture/jpeg.h"
#include "capture/png.h"
#include "tests/capture/decode.h"
#include "tests/desktop/temp_dir.h"

namespace zivra::capture {
namespace {

using testing::decodeJpeg;
using testing::decodePng;

// The seed fixes the sequence, so a failing picture comes back on the next run. Random bytes
// hardly compress, which keeps the encoded files large. The fourth byte of each pixel is random
// too, so a test that passes with this image does not depend on its value.
Image noise(int64_t width, int64_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Image image = *makeImage(width, height);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width * 4; ++x) image.row(y)[x] = static_cast<uint8_t>(random());
  }
  return image;
}

// Bytes are stored blue, green, red, so 0xdc8c1e becomes 1e 8c dc, followed by a zero fourth byte.
Image solid(int64_t width, int64_t height, uint32_t rgb) {
  Image image = *makeImage(width, height);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* p = image.row(y) + x * 4;
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
      p[3] = 0;
    }
  }
  return image;
}

// The reverse of the byte order in solid(). The fourth byte is left out, so images that differ
// only there compare equal.
uint32_t rgbAt(const Image& image, int64_t x, int64_t y) {
  const uint8_t* p = image.row(y) + x * 4;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The result is rounded and kept within 1 to 100. Rounding matters for values such as
// 0.5499999999999999, which is what 0.7 - 0.15 yields in doubles: cutting off the fraction would
// give 54 instead of 55. NaN lands on the lowest quality.
TEST(JpegQualityTest, MapsTheUnitScaleOntoTheCodecScale) {
  const struct {
    double quality;
    int expected;
  } cases[] = {{0.7, 70},  {0.5499999999999999, 55}, {0.3999999999999999, 40}, {0.3, 30},
               {0.555, 56}, {0.015, 2},  {0.005, 1},  {0.1, 10},  {1.0, 100},
               {0.0, 1},   {-3, 1},  {5, 100},  {std::numeric_limits<double>::quiet_NaN(), 1},
               {std::numeric_limits<double>::infinity(), 100}, {-std::numeric_limits<double>::infinity(), 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(jpegQuality(c.quality), c.expected) << "quality " << c.quality;
  }
}

TEST(EncodeTest, JpegIsAFileOfTheImageAtTheGivenQuality) {
  // The first luminance quantiser follows from the codec quality (16 scaled by libjpeg's rule),
  // so it shows which quality reached the encoder.
  const struct {
    double quality;
    // For quality 70 the scale is 200 - 2 * 70 = 60, and (16 * 60 + 50) / 100 gives 10. Below 50
    // the scale is 5000 / quality, so 30 gives 166 and the quantiser 27. At 100 the scale is 0 and
    // the quantiser is raised to 1.
    uint16_t quantiser;
  } cases[] = {{0.7, 10}, {0.5, 16}, {0.3, 27}, {1.0, 1}, {0.1, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    std::optional<std::vector<uint8_t>> file = encode(solid(40, 30, 0xdc8c1e), false, c.quality);
    ASSERT_TRUE(file);
    std::optional<std::array<uint16_t, 64>> table = testing::jpegLuminanceTable(*file);
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)[0], c.quantiser);
    std::optional<testing::Decoded> decoded = decodeJpeg(*file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 40);
    EXPECT_EQ(decoded->height, 30);
    EXPECT_EQ(decoded->components, 3);
    // Coarse quantisation shifts a flat colour a little.
    EXPECT_LE(testing::channelDistance(decoded->rgb(20, 15), 0xdc8c1e), 12);
  }
}

TEST(EncodeTest, JpegOutputLargerThanTheFirstBufferComesOutWhole) {
  Image image = noise(700, 500, 5);
  std::optional<std::vector<uint8_t>> file = encode(image, false, 1.0);
  ASSERT_TRUE(file);
  // Makes sure that the picture really passes 262144 bytes. With a smaller file the rest of the
  // test would say nothing about output that outgrows a buffer of that size.
  EXPECT_GT(file->size(), 256u * 1024);
  std::optional<testing::Decoded> decoded = decodeJpeg(*file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 700);
  EXPECT_EQ(decoded->height, 500);
}

TEST(EncodeTest, LowerQualityGivesSmallerJpeg) {
  // Both encodings start from the same pixels, so only the quality can explain a difference in
  // size.
  Image image = noise(200, 150, 9);
  std::optional<std::vector<uint8_t>> low = encode(image, false, 0.3);
  std::optional<std::vector<uint8_t>> high = encode(image, false, 0.9);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size(), high->size());
}

TEST(EncodeTest, PngKeepsEveryPixelAndIgnoresQuality) {
  const struct {
    int64_t width;
    int64_t height;
  } sizes[] = {{1, 1}, {37, 23}, {640, 400}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Image image = noise(size.width, size.height, 11);
    std::optional<std::vector<uint8_t>> file = encode(image, true, 0.1);
    ASSERT_TRUE(file);
    // Compares the whole files byte by byte, so a quality that changed even the compression would
    // show.
    EXPECT_EQ(encode(image, true, 0.9), file);
    std::optional<testing::Decoded> decoded = decodePng(*file);
    ASSERT_TRUE(decoded) << "not 8-bit RGB, or not a PNG";
    ASSERT_EQ(decoded->width, size.width);
    ASSERT_EQ(decoded->height, size.height);
    for (int64_t y = 0; y < size.height; ++y) {
      for (int64_t x = 0; x < size.width; ++x) {
        // An ASSERT stops at the first wrong pixel. The largest picture has 256000 of them, and an
        // EXPECT could report each one.
        ASSERT_EQ(decoded->rgb(static_cast<int>(x), static_cast<int>(y)), rgbAt(image, x, y))
            << "x " << x << " y " << y;
      }
    }
  }
}

TEST(PngWriterTest, TooFewRowsIsAFailure) {
  std::vector<uint8_t> bytes;
  // The output accepts everything, so the failure can only come from the two rows that are
  // missing.
  PngWriter writer(4, 3, [&](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  });
  Image image = noise(4, 3, 1);
  EXPECT_TRUE(writer.writeRow(image.row(0)));
  EXPECT_FALSE(writer.finish());
}

TEST(PngWriterTest, AnOutputThatRefusesEndsTheWriting) {
  PngWriter writer(64, 64, [](const uint8_t*, size_t) { return false; });
  Image image = noise(64, 64, 2);
  bool ok = true;
  // writeRow stands before the &&, so rows are still offered after the first refusal. The test
  // leaves open which call reports it: a writeRow may fail, or finish if all rows were accepted.
  for (int64_t y = 0; y < 64; ++y) ok = writer.writeRow(image.row(y)) && ok;
  EXPECT_FALSE(ok && writer.finish());
}

TEST(ReadPngTest, ReadsBackWhatWasWritten) {
  testing::TempDir dir;
  Image image = noise(50, 40, 4);
  std::optional<std::vector<uint8_t>> file = encode(image, true, 1);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeBytes(dir.file("a.png"), *file));
  std::optional<Image> read = readPng(dir.file("a.png"));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->width, 50);
  ASSERT_EQ(read->height, 40);
  for (int64_t y = 0; y < 40; ++y) {
    for (int64_t x = 0; x < 50; ++x) {
      ASSERT_EQ(rgbAt(*read, x, y), rgbAt(image, x, y));
      // The source held noise in this byte, and an RGB file does not store it, so readPng has to
      // fill in 255 itself.
      ASSERT_EQ(read->row(y)[x * 4 + 3], 255);
    }
  }
}

// A PNG with an alpha channel, as another program might write it.
std::vector<uint8_t> rgbaPng(int width, int height, std::array<uint8_t, 4> rgba) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  // Makes libspng collect the file in a buffer of its own, which is fetched after the image has
  // been finalised.
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(context.get(), &header);
  std::vector<uint8_t> pixels(static_cast<size_t>(width * height) * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
  spng_encode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  int error = 0;
  // The buffer from spng_get_png_buffer belongs to the caller and was allocated with malloc, hence
  // the release with free.
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
      static_cast<uint8_t*>(spng_get_png_buffer(context.get(), &size, &error)), std::free);
  return std::vector<uint8_t>(buffer.get(), buffer.get() + size);
}

TEST(ReadPngTest, AlphaIsDropped) {
  testing::TempDir dir;
  // Alpha 0 means fully transparent. A reader that blended or premultiplied would lose the colour,
  // while dropping the channel leaves 200, 100, 50, which is 0xc86432.
  ASSERT_TRUE(writeBytes(dir.file("rgba.png"), rgbaPng(3, 2, {200, 100, 50, 0})));
  std::optional<Image> read = readPng(dir.file("rgba.png"));
  ASSERT_TRUE(read);
  EXPECT_EQ(rgbAt(*read, 2, 1), 0xc86432u);
  EXPECT_EQ(read->row(1)[2 * 4 + 3], 255);
}

TEST(ReadPngTest, RefusesWhatIsNotAPngFile) {
  testing::TempDir dir;
  std::optional<std::vector<uint8_t>> file = encode(noise(8, 8, 1), true, 1);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeBytes(dir.file("real.png"), *file));
  ASSERT_EQ(::symlink(dir.file("real.png").c_str(), dir.file("link.png").c_str()), 0);
  ASSERT_TRUE(writeBytes(dir.file("text.png"), std::vector<uint8_t>{'h', 'i'}));
  std::vector<uint8_t> cut(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(file->size() / 2));
  ASSERT_TRUE(writeBytes(dir.file("cut.png"), cut));
  // The link leads to a valid PNG, so only its being a link can cause the refusal. The cut file
  // keeps the start of a real PNG but ends halfway through.
  for (const char* name : {"link.png", "text.png", "cut.png", "missing.png"}) {
    EXPECT_FALSE(readPng(dir.file(name))) << name;
  }
}

}  // namespace
}  // namespace zivra::capture
