// The lines between zivra-mcp and its frame source: every command and message read back as it
// was written, and lines that are not the protocol's refused (or, for settings, clamped).
#include "frames/protocol.h"

#include <gtest/gtest.h>

namespace zivra::frames {
namespace {

TEST(FramesProtocolTest, CommandsReadBackAsWritten) {
  // `RecordWanted{}` takes part because it has a form of its own on the line: the cases further
  // down read a null `record` as it, while an empty path is refused.
  const Command commands[] = {
      FrameSettings{},
      FrameSettings{640, 2.5, 0.4, {"org.example.Pad", "xterm"}},
      ViewWanted{true},
      ViewWanted{false},
      RecordWanted{"/rec/screen.webm"},
      RecordWanted{},
  };
  for (const Command& command : commands) {
    std::string line = commandLine(command);
    SCOPED_TRACE(line);
    // The newline separates commands and is added after `commandLine` returns, so one inside the
    // text would cut a command in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(parseCommand(line), command);
  }
}

TEST(FramesProtocolTest, CommandLinesAreReadStrictlyAndSettingsClamped) {
  // An object with neither `view` nor `record` is read as settings. Numbers out of range move to
  // the nearest bound, so `max_long_side` 4 becomes 16 and 99999 becomes 8192, whereas a value of
  // the wrong type, such as the string "640", leaves the default of 1280. Entries of
  // `exclude_apps` that are not strings are dropped and the others kept.
  const struct {
    const char* line;
    std::optional<Command> command;
  } cases[] = {
      {R"({"view":true})", ViewWanted{true}},
      {R"({"view":1})", std::nullopt},
      {R"({"record":{"path":""}})", std::nullopt},
      {R"({"record":{}})", std::nullopt},
      {R"({"record":"/x"})", std::nullopt},
      {R"({"record":null})", RecordWanted{}},
      {"[1]", std::nullopt},
      {"not json", std::nullopt},
      {"{}", FrameSettings{}},
      {R"({"max_long_side":4,"fps":1000,"quality":0})", FrameSettings{16, 60, 0.1, {}}},
      {R"({"max_long_side":99999,"fps":0,"quality":3})", FrameSettings{8192, 0.1, 1, {}}},
      {R"({"max_long_side":"640","exclude_apps":["a",7,null,"b"]})", FrameSettings{1280, 10, 0.7, {"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseCommand(c.line), c.command);
  }
}

TEST(FramesProtocolTest, MessagesReadBackAndMalformedHeadersAreRefused) {
  const SourceMessage messages[] = {
      FrameHeader{7, 1280, 720, Rect{1920, 0, 2560, 1440}, 48213},
      RecordError{"the disk is full"},
  };
  for (const SourceMessage& message : messages) {
    std::string line = messageLine(message);
    SCOPED_TRACE(line);
    EXPECT_EQ(parseMessage(line, 1 << 20), message);
  }
  // The first six each break one rule of an otherwise valid header; 2000000 bytes, for instance,
  // is over the limit of 1 << 20 = 1048576 passed below. The byte count has to be sound because a
  // reader takes that many bytes of picture after the line.
  const char* refused[] = {
      R"({"frame":1,"width":1280,"height":720,"bounds":{"x":0,"y":0,"width":1920,"height":1080},"bytes":2000000})",
      R"({"frame":1,"width":1280,"height":720,"bounds":{"x":0,"y":0,"width":1920,"height":1080},"bytes":0})",
      R"({"frame":0,"width":1280,"height":720,"bounds":{"x":0,"y":0,"width":1920,"height":1080},"bytes":10})",
      R"({"frame":1,"width":12.5,"height":720,"bounds":{"x":0,"y":0,"width":1920,"height":1080},"bytes":10})",
      R"({"frame":1,"width":1280,"height":720,"bounds":{"x":0,"y":0,"width":0,"height":1080},"bytes":10})",
      R"({"frame":1,"width":1280,"height":720,"bytes":10})",
      R"({"record_error":5})",
      R"("frame")",
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parseMessage(line, 1 << 20), std::nullopt);
  }
}

}  // namespace
}  // namespace zivra::frames
