// JSON-RPC message classification and protocol revision negotiation.
#include "mcp/protocol.h"

#include <gtest/gtest.h>

namespace zivra::mcp {
namespace {

using Kind = Message::Kind;

// The order of the checks shows in the error codes: text that does not parse gives a parse error,
// while valid JSON of the wrong shape gives an invalid request. A batch array falls in the second
// group. An id that is null or an object is refused, not taken as a notification.
TEST(ProtocolTest, LinesAreClassified) {
  struct Case {
    const char* line;
    Kind kind;
    // For an invalid message this is the id the error must carry: the sender's own where it is
    // usable, so the sender can match the answer, and null otherwise.
    Json id;
    int errorCode;  // for kInvalid
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::kRequest, 1, 0},
      {R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{}})", Kind::kRequest, "a", 0},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::kNotification, nullptr, 0},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", Kind::kResponse, nullptr, 0},
      {R"(not json)", Kind::kInvalid, nullptr, kParseError},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", Kind::kInvalid, nullptr, kParseError},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Kind::kInvalid, nullptr, kInvalidRequest},
      {R"(42)", Kind::kInvalid, nullptr, kInvalidRequest},
      {R"({"id":3,"method":"ping"})", Kind::kInvalid, 3, kInvalidRequest},
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", Kind::kInvalid, 3, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":4})", Kind::kInvalid, 4, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":5,"method":12})", Kind::kInvalid, 5, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", Kind::kInvalid, nullptr, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Kind::kInvalid, nullptr, kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":"x"})", Kind::kInvalid, 6, kInvalidRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Message m = parseMessage(c.line);
    EXPECT_EQ(m.kind, c.kind);
    // The error is a complete reply, with version, id and code. For notifications and responses
    // only the kind is compared.
    if (c.kind == Kind::kInvalid) {
      EXPECT_EQ(m.error["jsonrpc"], "2.0");
      EXPECT_EQ(m.error["id"], c.id);
      EXPECT_EQ(m.error["error"]["code"], c.errorCode);
      EXPECT_TRUE(m.error["error"]["message"].is_string());
    } else if (c.kind == Kind::kRequest) {
      EXPECT_EQ(m.id, c.id);
    }
  }
}

TEST(ProtocolTest, ClientRevisionIsKeptWhenSpokenElseOurNewest) {
  // Walking the shared list means a newly added revision is tested without a change here.
  for (std::string_view version : kProtocolVersions) {
    SCOPED_TRACE(version);
    EXPECT_EQ(negotiateVersion(Json(version)), version);
  }
  EXPECT_EQ(negotiateVersion(Json("2099-01-01")), kProtocolVersions[0]);
  // A missing or non-string version falls back to the first entry, just like an unknown one.
  EXPECT_EQ(negotiateVersion(Json()), kProtocolVersions[0]);
  EXPECT_EQ(negotiateVersion(Json(20250618)), kProtocolVersions[0]);
}

TEST(ProtocolTest, InitializeAnnouncesToolsOnly) {
  Json result = initializeResult(Json{{"protocolVersion", "2024-11-05"}});
  EXPECT_EQ(result["protocolVersion"], "2024-11-05");
  // The whole object is compared, so announcing a further capability fails the test.
  EXPECT_EQ(result["capabilities"], (Json{{"tools", {{"listChanged", false}}}}));
  EXPECT_EQ(result["serverInfo"]["name"], "zivra-mcp");
}

TEST(ProtocolTest, SerializedMessagesAreOneLineOfValidUtf8) {
  // The input holds a line break, which would cut a message in two where one line is one message,
  // and the byte 0xff, which cannot occur in UTF-8. The break comes back after parsing because it
  // was escaped; the bad byte comes back as U+FFFD, the three bytes EF BF BD.
  std::string text = serialize(Json{{"a", std::string("x\ny\xff")}});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(Json::parse(text)["a"], "x\ny\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zivra::mcp
