// The header rules of the HTTP transport: bearer tokens, origins, media types.
#include "mcp/http_checks.h"

#include <gtest/gtest.h>

namespace zivra::mcp {
namespace {

// Checks the decisions made from HTTP header values: whether a bearer token matches, whether an
// origin may call, and which answer format a client accepts. It also covers how a token is taken
// from a file's text and then judged fit to send, and how an origin is written from a host and
// port. The functions are called directly on strings, with no server running, and an absent header
// is passed as an empty optional.
TEST(HttpChecksTest, OnlyTheExactTokenAfterBearerIsTaken) {
  // The scheme ignores case and may be followed by several spaces, but the token must match byte
  // for byte. The longer, shorter and trailing-space variants would slip through a comparison of
  // prefixes or of trimmed text.
  struct Case {
    std::optional<std::string_view> header;
    bool taken;
  } cases[] = {
      {"Bearer s3cret", true},   {"bearer s3cret", true},   {"BEARER   s3cret", true},
      {std::nullopt, false},     {"", false},               {"Bearer", false},
      {"Bearer ", false},        {"Bearer s3cre", false},   {"Bearer s3cret2", false},
      {"Bearer S3cret", false},  {"Basic s3cret", false},   {"s3cret", false},
      {"Bearers3cret", false},   {"Bearer s3cret ", false}, {"Bearer x3cret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("(none)")));
    EXPECT_EQ(carriesToken(c.header, "s3cret"), c.taken);
  }
}

TEST(HttpChecksTest, ATokenFileGivesItsFirstLineWithoutTrailingBlanksAndOnlyASendableToken) {
  // The literal holding byte 0x01 is split in two because a hex escape takes every hex digit after
  // it, and the c of "cret" is one.
  struct Case {
    std::string_view text;
    std::string_view token;
    const char* problem;  // null: the token serves
  } cases[] = {
      {"s3cret\n", "s3cret", nullptr},
      {"s3cret", "s3cret", nullptr},
      {"s3cret \t\r\nsecond line\n", "s3cret", nullptr},
      {"s3cret\r\n", "s3cret", nullptr},
      {"tok en\n", "tok en", nullptr},
      {"A-z0_9.~+/=\n", "A-z0_9.~+/=", nullptr},
      {"\n", "", "it is empty"},
      {" \t\r\n", "", "it is empty"},
      {"", "", "it is empty"},
      {" s3cret\n", " s3cret", "it begins with a space or tab"},
      {"s3\x01" "cret", "s3\x01" "cret", "character 3 (byte 0x01) cannot be sent in an HTTP header: a token is printable ASCII"},
      {"s3cr\xc3\xa9t", "s3cr\xc3\xa9t", "character 5 (byte 0xc3) cannot be sent in an HTTP header: a token is printable ASCII"},
      {"s3cret\x7f", "s3cret\x7f", "character 7 (byte 0x7f) cannot be sent in an HTTP header: a token is printable ASCII"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control bytes, so the trace stays readable for texts with line ends in
    // them.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    std::string token = tokenOfFile(c.text);
    EXPECT_EQ(token, c.token);
    // The two steps depend on each other: trailing blanks are already gone here, but a leading one
    // is kept so that it can be reported. Positions count bytes from 1, which puts 0xc3 in
    // "s3cr\xc3\xa9t" at 5.
    std::optional<std::string> problem = tokenProblem(token);
    EXPECT_EQ(problem.value_or("(none)"), c.problem ? c.problem : "(none)");
  }
}

// Two empty strings do not count as the same, so an empty secret is not matched by giving nothing.
// "abcabc" would match if the shorter value were compared in a cycle.
TEST(HttpChecksTest, SecretsCompareWhole) {
  struct Case {
    std::string_view given, expected;
    bool same;
  } cases[] = {
      {"abc", "abc", true},  {"abd", "abc", false}, {"ab", "abc", false}, {"abcabc", "abc", false},
      {"", "abc", false},    {"", "", false},       {"xbc", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " vs " + std::string(c.expected));
    EXPECT_EQ(sameSecret(c.given, c.expected), c.same);
  }
}

TEST(HttpChecksTest, OriginsAreComparedWholeAndNamedAsBrowsersDo) {
  std::vector<std::string> allowed = {"https://agent.example", "http://127.0.0.1:8080"};
  struct Case {
    std::optional<std::string_view> origin;
    bool allowed;
  } cases[] = {
      {std::nullopt, true},
      {"https://agent.example", true},
      {"http://127.0.0.1:8080", true},
      {"https://agent.example/", false},
      {"https://agent.example.evil", false},
      {"http://agent.example", false},
      {"http://127.0.0.1:80800", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin.value_or("(none)")));
    EXPECT_EQ(originAllowed(c.origin, allowed), c.allowed);
  }
  EXPECT_EQ(originOf("127.0.0.1", 8080), "http://127.0.0.1:8080");
  // An IPv6 host needs brackets, or its colons would run into the port.
  EXPECT_EQ(originOf("::1", 8080), "http://[::1]:8080");
  // The host is lowercased and port 80, the default for http, is left out, because origins are
  // compared as whole strings.
  EXPECT_EQ(originOf("Desk-3.Example", 80), "http://desk-3.example");
}

// JSON wins wherever it is acceptable, whatever the order or weight; only a weight of zero rules
// it out. So "q=0.5" after an event stream still gives JSON, and "q=0" gives the stream.
TEST(HttpChecksTest, JsonUnlessOnlyEventStreamsAreAccepted) {
  struct Case {
    std::optional<std::string_view> accept;
    AnswerFormat format;
  } cases[] = {
      {std::nullopt, AnswerFormat::kJson},
      {"", AnswerFormat::kJson},
      {"application/json, text/event-stream", AnswerFormat::kJson},
      {"text/event-stream, application/json;q=0.5", AnswerFormat::kJson},
      {"*/*", AnswerFormat::kJson},
      {"application/*", AnswerFormat::kJson},
      {"Application/JSON", AnswerFormat::kJson},
      {"text/event-stream", AnswerFormat::kEventStream},
      {"text/*", AnswerFormat::kEventStream},
      {"application/json;q=0, text/event-stream", AnswerFormat::kEventStream},
      {"text/html", AnswerFormat::kNone},
      {"application/jsonx", AnswerFormat::kNone},
      {"application/json;q=0.0", AnswerFormat::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accept.value_or("(none)")));
    EXPECT_EQ(answerFormat(c.accept), c.format);
  }
  // Parameters, outer blanks and case are dropped, so the result can be compared directly.
  EXPECT_EQ(mediaType(" Application/JSON ; charset=utf-8"), "application/json");
  EXPECT_EQ(mediaType("text/plain"), "text/plain");
}

}  // namespace
}  // namespace zivra::mcp
