/*
 * Checks the base64 encoder against known vectors, and the decoder against the same vectors and
 * malformed text. The last test then encodes byte runs of three lengths and reads them back
 * through two decoders, the test helper's and the one under test, so an error shared by encoder
 * and decoder still shows.
 */
#include "capture/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/capture/decode.h"

namespace zivra::capture {
namespace {

std::string encoded(std::string_view text) {
  return base64(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Base64Test, StandardVectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.in), c.out) << '"' << c.in << '"';
    EXPECT_EQ(fromBase64(c.out), c.in) << '"' << c.out << '"';
  }
}

TEST(Base64Test, DecodingRefusesWhatIsNotPaddedStandardBase64) {
  // Covers missing padding, misplaced padding, foreign characters, the URL alphabet's - and _,
  // joined texts and a trailing newline.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v=", "Zm 9", "Zm-v", "Zm_v", "Zg==Zg==", "====", "Zm8=\n"}) {
    EXPECT_EQ(fromBase64(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(Base64Test, EveryByteValueAtEveryPositionRoundTrips) {
  // 256 values, then shifted by one and two bytes, so each value sits at each place in a group
  // and the text ends in each of the three ways.
  for (size_t shift = 0; shift < 3; ++shift) {
    std::vector<uint8_t> bytes(shift, 0xff);
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v));
    std::string text = base64(bytes);
    // Rounds up to whole groups: 256, 257 and 258 bytes all need 86 groups, hence 344 characters.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(testing::fromBase64(text), bytes) << "shift " << shift;
    EXPECT_EQ(fromBase64(text), std::string(bytes.begin(), bytes.end())) << "shift " << shift;
  }
}

}  // namespace
}  // namespace zivra::capture
