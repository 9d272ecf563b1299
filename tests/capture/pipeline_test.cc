/*
 * Runs captureWith from parsed options to the finished JSON object, with a Recorder in place of
 * the back end and the codec. The Recorder notes each request and answers with a flat picture or,
 * when asked to, with a failure, a ready file or bytes of a chosen length. The tests then compare
 * both sides: what was asked of the services, and what the returned object holds. Most of the
 * rules about size, quality and the base64 limit are written as tables of options with their
 * expected outcome.
 */
#include "capture/pipeline.h"

#include <gtest/gtest.h>

#include <string>

#include "capture/encode.h"
#include "tests/capture/decode.h"

namespace zivra::capture {
namespace {

// The id 77 is checked again in the recorded back end call, which shows that the chosen display is
// passed on.
displays::Display display(int64_t pixelWidth, int64_t pixelHeight) {
  displays::Display d;
  d.id = 77;
  d.index = 1;
  d.pixelWidth = pixelWidth;
  d.pixelHeight = pixelHeight;
  return d;
}

Image solid(int64_t width, int64_t height, uint32_t rgb) {
  Image image = *makeImage(width, height);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* p = image.row(y) + x * 4;
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
      p[3] = 255;
    }
  }
  return image;
}

// Back ends and codecs that record what they were asked for.
struct Recorder {
  // One request to the back end. An empty file member means that pixels were asked for, not an
  // encoded file.
  struct ImageCall {
    uint32_t displayId;
    int64_t width;
    int64_t height;
    std::vector<uint32_t> excluded;
    std::optional<FileRequest> file;
  };
  struct EncodeCall {
    int64_t width;
    int64_t height;
    bool png;
    double quality;
  };
  std::vector<ImageCall> imageCalls;
  std::vector<EncodeCall> encodeCalls;
  // The picture the fake back end delivers: the asked size unless set.
  std::optional<std::pair<int64_t, int64_t>> deliveredSize;
  bool imageFails = false;
  // Answer a file request with a file (as the in-process back end does) rather than pixels (as
  // the tool does).
  bool deliverFiles = false;
  // Encodings from this call on (counted from 0) fail.
  size_t failEncodeAt = SIZE_MAX;
  // When set, the fake codec returns quality x this many bytes, each byte the call's number.
  std::optional<double> bytesPerQuality;

  // Both functions hold a pointer to this Recorder, so it must outlive the services and must not
  // be moved while they are in use.
  CaptureServices services() {
    return CaptureServices{
        [this](const displays::Display& d, const std::optional<Rect>&, int64_t w, int64_t h,
               const std::vector<uint32_t>& excluded, std::optional<FileRequest> file) -> std::optional<Shot> {
          // Recorded before the failure check, so a call that fails is counted as well.
          imageCalls.push_back({d.id, w, h, excluded, file});
          if (imageFails) return std::nullopt;
          auto [dw, dh] = deliveredSize.value_or(std::make_pair(w, h));
          Image image = solid(dw, dh, 0x3366cc);
          // Encodes directly and not through the fake codec below, so encodeCalls stays empty when
          // the back end delivers the file.
          if (file && deliverFiles) return Shot{std::nullopt, encode(image, file->png, file->quality)};
          return Shot{std::move(image), std::nullopt};
        },
        [this](const Image& image, bool png, double quality) -> std::optional<std::vector<uint8_t>> {
          // Taken before the call is added, so the first encoding has number 0. Both failEncodeAt
          // and the fill byte count from there.
          const size_t call = encodeCalls.size();
          encodeCalls.push_back({image.width, image.height, png, quality});
          if (call >= failEncodeAt) return std::nullopt;
          if (bytesPerQuality) {
            // The length is cut to whole bytes: 1000 per quality at 0.5499999999999999 gives 549.
            // The fill byte later reveals which encoding ended up in the result.
            return std::vector<uint8_t>(static_cast<size_t>(quality * *bytesPerQuality), static_cast<uint8_t>(call));
          }
          return encode(image, png, quality);
        }};
  }

  std::vector<double> qualities() const {
    std::vector<double> q;
    for (const EncodeCall& call : encodeCalls) q.push_back(call.quality);
    return q;
  }
};

TEST(CaptureOptionsTest, CoercesEveryOption) {
  const struct {
    // Fractions are cut towards zero, so -12.7 becomes -12 and the window id -0.5 becomes 0. A
    // limit that is infinite or too large counts as 0. Window ids that are not numbers or do not
    // fit 32 unsigned bits, such as -1 and 4294967296, are skipped without affecting their
    // neighbours, while true reads as 1. The format must be exactly "png", so "PNG" means JPEG.
    const char* options;
    CaptureOptions expected;
  } cases[] = {
      {R"({})", {1280, false, 0.7, 0, {}}},
      {R"({"max_long_side":"640","format":"png","quality":"0.5","max_base64_bytes":"500"})", {640, true, 0.5, 500, {}}},
      {R"({"format":"PNG"})", {1280, false, 0.7, 0, {}}},
      {R"({"format":7,"quality":true,"max_long_side":"big"})", {1280, false, 1, 0, {}}},
      {R"({"max_base64_bytes":0.9})", {1280, false, 0.7, 0, {}}},
      {R"({"max_base64_bytes":-12.7})", {1280, false, 0.7, -12, {}}},
      {R"({"max_base64_bytes":1e300})", {1280, false, 0.7, 0, {}}},
      {R"({"max_base64_bytes":"inf"})", {1280, false, 0.7, 0, {}}},
      {R"({"exclude_window_ids":[12,"34","x",null,56.9]})", {1280, false, 0.7, 0, {12, 34, 56}}},
      {R"({"exclude_window_ids":[-0.5,-1,4294967295,4294967296,"1e400",[3],true]})",
       {1280, false, 0.7, 0, {0, 4294967295u, 1}}},
      {R"({"exclude_window_ids":12})", {1280, false, 0.7, 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    CaptureOptions read = readCaptureOptions(Json::parse(c.options));
    EXPECT_EQ(read.maxLongSide, c.expected.maxLongSide);
    EXPECT_EQ(read.png, c.expected.png);
    // The comparison is exact. A quality of 5 or NaN is not part of this table, because the range
    // is applied later, in captureWith.
    EXPECT_EQ(read.quality, c.expected.quality);
    EXPECT_EQ(read.maxBase64Bytes, c.expected.maxBase64Bytes);
    EXPECT_EQ(read.excluded, c.expected.excluded);
  }
}

TEST(CaptureTest, CaptureObjectsForATableOfOptions) {
  const struct {
    const char* options;
    int64_t displayWidth;
    int64_t displayHeight;
    const char* mediaType;
    // The longer side is brought down to the limit and the other follows: 1920x1080 at 1280 gives
    // 1280 * 1080 / 1920 = 720. A smaller display is not enlarged, and a limit of 0 or less still
    // leaves one pixel each way.
    int64_t width;
    int64_t height;
    // JPEG quality is held between 0.1 and 1, with NaN ending at 0.1. PNG reports 1 whatever was
    // asked.
    Json quality;
  } cases[] = {
      {R"({})", 2560, 1600, "image/jpeg", 1280, 800, 0.7},
      {R"({})", 1920, 1080, "image/jpeg", 1280, 720, 0.7},
      {R"({"max_long_side":900})", 640, 400, "image/jpeg", 640, 400, 0.7},
      {R"({"max_long_side":320})", 640, 400, "image/jpeg", 320, 200, 0.7},
      {R"({"max_long_side":0})", 640, 400, "image/jpeg", 1, 1, 0.7},
      {R"({"max_long_side":-5,"format":"png"})", 640, 400, "image/png", 1, 1, 1},
      {R"({"format":"PNG"})", 640, 400, "image/jpeg", 640, 400, 0.7},
      {R"({"format":"png","quality":0.2})", 640, 400, "image/png", 640, 400, 1},
      {R"({"quality":5})", 64, 40, "image/jpeg", 64, 40, 1.0},
      {R"({"quality":0})", 64, 40, "image/jpeg", 64, 40, 0.1},
      {R"({"quality":"0.5"})", 64, 40, "image/jpeg", 64, 40, 0.5},
      {R"({"quality":"nan"})", 64, 40, "image/jpeg", 64, 40, 0.1},
      {R"({"quality":-1e308})", 64, 40, "image/jpeg", 64, 40, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " on " + std::to_string(c.displayWidth) + "x" +
                 std::to_string(c.displayHeight));
    Recorder recorder;
    std::optional<Json> shot = captureWith(Json::parse(c.options), display(c.displayWidth, c.displayHeight),
                                           recorder.services());
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->size(), 5u) << shot->dump().substr(0, 200);
    EXPECT_EQ((*shot)["media_type"], c.mediaType);
    EXPECT_EQ((*shot)["width"], c.width);
    EXPECT_EQ((*shot)["height"], c.height);
    EXPECT_EQ((*shot)["quality"], c.quality);
    // An integer 1 and a floating 1.0 compare equal as JSON values, so the number type needs its
    // own check: integer for PNG, floating for JPEG.
    EXPECT_EQ((*shot)["quality"].is_number_integer(), std::string(c.mediaType) == "image/png");
    ASSERT_EQ(recorder.imageCalls.size(), 1u);
    EXPECT_EQ(recorder.imageCalls[0].displayId, 77u);
    // The back end is asked for the reduced size straight away, not for the size of the display.
    EXPECT_EQ(recorder.imageCalls[0].width, c.width);
    EXPECT_EQ(recorder.imageCalls[0].height, c.height);
    // The data is a real file of exactly that many pixels.
    std::optional<std::vector<uint8_t>> bytes = testing::fromBase64((*shot)["data"].get<std::string>());
    ASSERT_TRUE(bytes) << "data is not standard base64";
    std::optional<testing::Decoded> decoded = std::string(c.mediaType) == "image/png"
                                                  ? testing::decodePng(*bytes)
                                                  : testing::decodeJpeg(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->components, 3);
    // The picture has a single colour, so one pixel is enough. The tolerance is there for JPEG
    // loss.
    EXPECT_LE(testing::channelDistance(decoded->rgb(0, 0), 0x3366cc), 12);
  }
}

TEST(CaptureTest, OneEncodingAsksTheBackEndForTheFile) {
  const struct {
    const char* options;
    // A file is requested whenever one encoding is certain to be enough. That includes PNG with a
    // limit, since the limit does not apply to it, and a negative limit, which counts as none. The
    // quality arrives already held in range, so 5 becomes 1.0, while PNG passes on the 0.2 it was
    // given.
    std::optional<FileRequest> file;
  } cases[] = {
      {R"({})", FileRequest{false, 0.7}},
      {R"({"format":"png","quality":0.2})", FileRequest{true, 0.2}},
      {R"({"quality":5})", FileRequest{false, 1.0}},
      {R"({"max_base64_bytes":-3})", FileRequest{false, 0.7}},
      {R"({"format":"png","max_base64_bytes":1})", FileRequest{true, 0.7}},
      {R"({"max_base64_bytes":1})", std::nullopt},  // the loop needs the pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The back end may answer a file request with pixels too. Both answers have to lead to the
    // same bytes.
    for (bool deliverFiles : {false, true}) {
      Recorder recorder;
      recorder.deliverFiles = deliverFiles;
      std::optional<Json> shot = captureWith(Json::parse(c.options), display(64, 40), recorder.services());
      ASSERT_TRUE(shot);
      ASSERT_EQ(recorder.imageCalls.size(), 1u);
      const std::optional<FileRequest>& asked = recorder.imageCalls[0].file;
      ASSERT_EQ(asked.has_value(), c.file.has_value());
      if (asked) {
        EXPECT_EQ(asked->png, c.file->png);
        EXPECT_EQ(asked->quality, c.file->quality);
        // A delivered file is the answer; pixels are encoded here, once.
        EXPECT_EQ(recorder.encodeCalls.size(), deliverFiles ? 0u : 1u);
        // The flat picture is encoded here once more with the expected settings, so a wrong format
        // or quality would change the bytes.
        std::optional<std::vector<uint8_t>> expected = encode(solid(64, 40, 0x3366cc), c.file->png, c.file->quality);
        EXPECT_EQ(testing::fromBase64((*shot)["data"].get<std::string>()), expected);
      }
    }
  }
}

TEST(CaptureTest, ExcludedWindowsReachTheBackEndInOrder) {
  Recorder recorder;
  ASSERT_TRUE(captureWith(Json::parse(R"({"exclude_window_ids":[12,"34","x",null,56.9]})"), display(64, 40),
                          recorder.services()));
  ASSERT_EQ(recorder.imageCalls.size(), 1u);
  // The unreadable "x" and null drop out, and the remaining ids keep the order of the option.
  EXPECT_EQ(recorder.imageCalls[0].excluded, (std::vector<uint32_t>{12, 34, 56}));
}

TEST(CaptureTest, AFullResolutionPictureIsScaledToTheShotSize) {
  // The fallback back end delivers the display at full size; the object still has the asked size.
  Recorder recorder;
  recorder.deliveredSize = std::make_pair(int64_t{1920}, int64_t{1080});
  std::optional<Json> shot = captureWith(Json::parse(R"({"format":"png"})"), display(1920, 1080), recorder.services());
  ASSERT_TRUE(shot);
  ASSERT_EQ(recorder.encodeCalls.size(), 1u);
  // The codec sees 1280x720, so the scaling takes place before the encoding.
  EXPECT_EQ(recorder.encodeCalls[0].width, 1280);
  EXPECT_EQ(recorder.encodeCalls[0].height, 720);
  std::optional<testing::Decoded> decoded =
      testing::decodePng(*testing::fromBase64((*shot)["data"].get<std::string>()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1280);
  EXPECT_EQ(decoded->height, 720);
  // This can be exact, because PNG is lossless and scaling a single colour leaves it as it is.
  EXPECT_EQ(decoded->rgb(640, 360), 0x3366ccu);
}

TEST(CaptureTest, SizeLimitLowersJpegQualityInFixedSteps) {
  const struct {
    const char* options;
    // Each step takes off 0.15, and the last try is 0.3. The odd digits come from double
    // arithmetic and are compared exactly. From 0.45 the first step lands at 0.30000000000000004,
    // just above 0.3, so one more encoding follows. A start at or below 0.3 is encoded once and is
    // not raised.
    std::vector<double> qualities;
  } cases[] = {
      {R"({"max_base64_bytes":1,"quality":0.7})", {0.7, 0.5499999999999999, 0.3999999999999999, 0.3}},
      {R"({"max_base64_bytes":1})", {0.7, 0.5499999999999999, 0.3999999999999999, 0.3}},
      {R"({"max_base64_bytes":"1","quality":1})", {1.0, 0.85, 0.7, 0.5499999999999999, 0.3999999999999999, 0.3}},
      {R"({"max_base64_bytes":1,"quality":0.45})", {0.45, 0.30000000000000004, 0.3}},
      {R"({"max_base64_bytes":1,"quality":0.3})", {0.3}},
      {R"({"max_base64_bytes":1,"quality":0.2})", {0.2}},
      {R"({"max_base64_bytes":1,"quality":9})", {1.0, 0.85, 0.7, 0.5499999999999999, 0.3999999999999999, 0.3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Recorder recorder;
    // Even quality 0.2 yields 200 bytes, far above the limit of 1, so the steps run down to their
    // end and the last result is returned although it is too large.
    recorder.bytesPerQuality = 1000;
    std::optional<Json> shot = captureWith(Json::parse(c.options), display(64, 40), recorder.services());
    ASSERT_TRUE(shot);
    std::vector<double> tried = recorder.qualities();
    ASSERT_EQ(tried.size(), c.qualities.size());
    for (size_t i = 0; i < tried.size(); ++i) EXPECT_EQ(tried[i], c.qualities[i]) << "encoding " << i;
    for (const Recorder::EncodeCall& call : recorder.encodeCalls) EXPECT_FALSE(call.png);
    // The data of the last encoding is returned, with the quality it was made with.
    EXPECT_EQ((*shot)["quality"], c.qualities.back());
    std::optional<std::vector<uint8_t>> bytes = testing::fromBase64((*shot)["data"].get<std::string>());
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(bytes->empty());
    // The fake codec fills its bytes with the call number, so after four encodings the returned
    // data must start with 3.
    EXPECT_EQ((*bytes)[0], static_cast<uint8_t>(tried.size() - 1));
    EXPECT_EQ(recorder.imageCalls.size(), 1u) << "the picture is taken once";
  }
}

TEST(CaptureTest, SizeLimitStopsOnceTheEstimateFits) {
  // 700 bytes estimate 933 characters; 549 bytes estimate 732.
  const struct {
    int64_t limit;
    // The estimate is bytes * 4 / 3 without the fraction, and a value equal to the limit fits: 933
    // accepts the first encoding, 932 forces a second. At 731 the third has 399 bytes, estimated
    // at 532. Limits of 0 and below switch the check off.
    std::vector<double> qualities;
  } cases[] = {{933, {0.7}}, {932, {0.7, 0.5499999999999999}}, {732, {0.7, 0.5499999999999999}},
               {731, {0.7, 0.5499999999999999, 0.3999999999999999}}, {0, {0.7}}, {-5, {0.7}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    Recorder recorder;
    recorder.bytesPerQuality = 1000;
    Json options{{"max_base64_bytes", c.limit}};
    ASSERT_TRUE(captureWith(options, display(64, 40), recorder.services()));
    EXPECT_EQ(recorder.qualities(), c.qualities);
  }
}

TEST(CaptureTest, SizeLimitNeverTouchesPng) {
  Recorder recorder;
  std::optional<Json> shot = captureWith(Json::parse(R"({"format":"png","max_base64_bytes":1})"), display(64, 40),
                                         recorder.services());
  ASSERT_TRUE(shot);
  ASSERT_EQ(recorder.encodeCalls.size(), 1u);
  EXPECT_TRUE(recorder.encodeCalls[0].png);
  EXPECT_EQ((*shot)["media_type"], "image/png");
  // The data is longer than the limit of 1 and is still returned, neither refused nor encoded
  // again.
  EXPECT_GT((*shot)["data"].get<std::string>().size(), 1u);
}

TEST(CaptureTest, NoPictureOrAFailedEncodingGivesNone) {
  const struct {
    const char* label;
    const char* options;
    bool imageFails;
    // The number of the first encoding that fails. SIZE_MAX is not reached, so that row fails
    // through the missing picture alone.
    size_t failEncodeAt;
  } cases[] = {
      {"no picture", R"({})", true, SIZE_MAX},
      {"first encoding fails", R"({})", false, 0},
      {"first encoding fails with a limit", R"({"max_base64_bytes":1})", false, 0},
      {"an encoding in the loop fails", R"({"max_base64_bytes":1})", false, 2},
      {"png encoding fails", R"({"format":"png"})", false, 0},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    recorder.imageFails = c.imageFails;
    recorder.failEncodeAt = c.failEncodeAt;
    // With a limit of 1 these sizes keep the loop going to encoding number 2. Its failure must
    // give none, even though two earlier encodings had succeeded.
    recorder.bytesPerQuality = 1000;
    EXPECT_FALSE(captureWith(Json::parse(c.options), display(64, 40), recorder.services())) << c.label;
  }
}

}  // namespace
}  // namespace zivra::capture
