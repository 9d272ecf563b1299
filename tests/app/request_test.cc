/*
 * Checks both ends of a request's life as plain function calls: text becomes a JSON object or
 * nothing, fields of it are read as numbers and points, and a response becomes one line of text
 * again. The reading side reports bad input by an empty optional, and the writing side by a fixed
 * failure line. Expected values are mostly literals; for binary data they come from dumping the
 * same response with base64 text in its place.
 */
#include "app/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture/base64.h"

namespace zivra::app {
namespace {

// The NUL cases give std::string an explicit length, as it would otherwise stop at the NUL and
// test a plain "{}", which is accepted.
TEST(ParseRequest, AcceptsOnlyObjects) {
  struct Case {
    const char* label;
    std::string text;
    bool accepted;
  } cases[] = {
      {"object", R"({"op":"version"})", true},
      {"empty object with blanks", " \n{ }\t", true},
      {"empty text", "", false},
      {"blanks only", "   ", false},
      {"array", "[1,2]", false},
      {"string", R"("version")", false},
      {"number", "42", false},
      {"null", "null", false},
      {"comment", "{/* c */\"op\":1}", false},
      {"line comment", "{\"op\":1} // c", false},
      {"trailing comma", R"({"op":1,})", false},
      {"two objects", "{}{}", false},
      {"single quotes", "{'op':1}", false},
      {"invalid utf-8 in string", "{\"op\":\"\xff\xfe\"}", false},
      {"lone surrogate escape", R"({"op":"\ud800"})", false},
      {"nul byte after object", std::string("{}\0", 3), false},
      {"nul byte then garbage", std::string("{}\0xyz", 6), false},
      {"garbage", "op=version", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseRequest(c.text).has_value(), c.accepted);
  }
}

TEST(ParseRequest, RefusesDeepNestingButKeepsModerateNesting) {
  // The outer object counts as the first level, so the loops add depth - 1 arrays: nested(3) is
  // {"a":[[1]]}. That puts the two checks below exactly on the limit and one past it.
  auto nested = [](int depth) {
    std::string text = "{\"a\":";
    for (int i = 1; i < depth; ++i) text += "[";
    text += "1";
    for (int i = 1; i < depth; ++i) text += "]";
    return text + "}";
  };
  EXPECT_TRUE(parseRequest(nested(kMaxRequestDepth)).has_value());
  EXPECT_FALSE(parseRequest(nested(kMaxRequestDepth + 1)).has_value());
  EXPECT_FALSE(parseRequest(std::string(300000, '[')).has_value());
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parseRequest("{\"a\":\"" + std::string(100000, '[') + "\"}").has_value());
}

TEST(EncodeResponse, WritesCompactJsonOrTheFixedFallback) {
  EXPECT_EQ(encodeResponse(Json{{"ok", true}}), R"({"ok":true})");
  // The byte 0xff never occurs in UTF-8, so this string cannot be written as JSON.
  Json bad{{"title", std::string("\xff")}};
  std::string fallback = encodeResponse(bad);
  EXPECT_EQ(fallback, R"({"ok":false,"error":"encode_failed"})");
  EXPECT_EQ(fallback.size(), 36u);
}

// A plain dump would write a binary value as an object listing its bytes, so the encoder has to
// treat these values itself. Lengths 0 to 3 cover each padding: "f" gives "Zg==", "fo" gives
// "Zm8=" and "foo" needs none.
TEST(EncodeResponse, WritesBinaryValuesAsTheirBase64TextAndEverythingElseAsDumpDoes) {
  auto bytes = [](std::string_view text) { return Json::binary(Json::binary_t::container_type(text.begin(), text.end())); };
  struct Case {
    const char* label;
    Json response;
    Json asText;  // the same response with each binary value replaced by its base64 string
  } cases[] = {
      {"no binary", Json{{"ok", true}, {"n", 1.5}, {"s", "é\"\n"}, {"a", {1, nullptr, "x"}}, {"e", Json::object()}},
       Json{{"ok", true}, {"n", 1.5}, {"s", "é\"\n"}, {"a", {1, nullptr, "x"}}, {"e", Json::object()}}},
      {"nested, keys around it", Json{{"a", 1}, {"shot", {{"data", bytes("foobar")}, {"width", 2}}}, {"z", "end"}},
       Json{{"a", 1}, {"shot", {{"data", "Zm9vYmFy"}, {"width", 2}}}, {"z", "end"}}},
      {"every padding, in an array", Json{{"list", {bytes(""), bytes("f"), bytes("fo"), bytes("foo")}}},
       Json{{"list", {"", "Zg==", "Zm8=", "Zm9v"}}}},
      {"empty array and object beside it", Json{{"b", bytes("fooba")}, {"l", Json::array()}, {"o", Json::object()}},
       Json{{"b", "Zm9vYmE="}, {"l", Json::array()}, {"o", Json::object()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(encodeResponse(c.response), c.asText.dump());
  }
  // A file longer than the pieces the text is written in.
  std::vector<uint8_t> big(100000);
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats. 100000 is 3 *
  // 33333 + 1, so the text has 133336 characters and ends in "==", and padding put in between
  // pieces would show up as a difference.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  Json withFile{{"data", Json::binary(big)}};
  Json withText{{"data", capture::base64(big)}};
  EXPECT_EQ(encodeResponse(withFile), withText.dump());
  // Text that cannot be written fails the whole line, binary values or not.
  Json unwritable{{"data", bytes("foo")}, {"title", std::string("\xff")}};
  EXPECT_EQ(encodeResponse(unwritable), R"({"ok":false,"error":"encode_failed"})");
}

// Extra fields may hold an older "ok" and "error"; those two are replaced, while "op" and "cursor"
// pass through unchanged.
TEST(FailureResponse, EnvelopeKeysWinOverExtraFields) {
  Json snapshot{{"ok", true}, {"op", "click"}, {"error", "old"}, {"cursor", {{"x", 1.0}}}};
  Json failure = failureResponse("accessibility_denied", snapshot);
  EXPECT_EQ(failure["ok"], false);
  EXPECT_EQ(failure["error"], "accessibility_denied");
  EXPECT_EQ(failure["op"], "click");
  EXPECT_EQ(failure["cursor"], snapshot["cursor"]);
  // Without extra fields only "ok" and "error" remain.
  EXPECT_EQ(failureResponse("x").size(), 2u);
}

// A string counts only when the whole of it is a number: blanks on either side, an embedded NUL or
// a decimal comma refuse it. Hexadecimal is read too, "0x1p4" being 1 * 2^4 = 16. Infinity is let
// through, so a caller that needs a finite value must check for itself.
TEST(Number, CoercesNumbersBooleansAndWholeNumericStrings) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    Json value;
    std::optional<double> expected;
  } cases[] = {
      {"number", 7, 7},
      {"double", 20.5, 20.5},
      {"true", true, 1},
      {"false", false, 0},
      {"string", "7", 7},
      {"hex", "0x10", 16},
      {"hex float", "0x1p4", 16},
      {"exponent", "1e3", 1000},
      {"signed", "-2.5", -2.5},
      {"plus sign", "+3", 3},
      {"inf", "inf", inf},
      {"INFINITY", "INFINITY", inf},
      {"leading space", " 7", std::nullopt},
      {"leading tab", "\t7", std::nullopt},
      {"trailing space", "7 ", std::nullopt},
      {"trailing newline", "7\n", std::nullopt},
      {"word", "seven", std::nullopt},
      {"empty", "", std::nullopt},
      {"embedded nul", std::string("7\0", 2), std::nullopt},
      {"comma decimal", "1,5", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"array", Json::array({7}), std::nullopt},
      {"object", Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(number(&c.value), c.expected);
  }
  // A null pointer stands for a missing field and gives no number.
  EXPECT_EQ(number(nullptr), std::nullopt);
  // NaN is unequal even to itself, so it cannot be a row of the table above.
  Json nan = "nan";
  ASSERT_TRUE(number(&nan).has_value());
  EXPECT_TRUE(std::isnan(*number(&nan)));
}

// Coordinates follow the same coercion, so "10" and true are accepted, but here infinity and NaN
// are refused. One bad coordinate drops the whole point.
TEST(PointField, NeedsTwoFiniteNumbers) {
  EXPECT_EQ(point(Json{{"x", "10"}, {"y", 20.5}}, "x", "y"), (Point{10, 20.5}));
  EXPECT_EQ(point(Json{{"to_x", 1}, {"to_y", true}}, "to_x", "to_y"), (Point{1, 1}));
  EXPECT_EQ(point(Json{{"x", 10}}, "x", "y"), std::nullopt);
  EXPECT_EQ(point(Json{{"x", "nan"}, {"y", 1}}, "x", "y"), std::nullopt);
  EXPECT_EQ(point(Json{{"x", 1}, {"y", "inf"}}, "x", "y"), std::nullopt);
  EXPECT_EQ(point(Json::array(), "x", "y"), std::nullopt);
}

}  // namespace
}  // namespace zivra::app
