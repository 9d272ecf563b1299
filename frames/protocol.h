// The lines zivra-mcp and its frame source (zivra-frames) exchange. zivra-mcp writes commands,
// one JSON object a line, on the source's standard input:
//
//   {"max_long_side":1280,"fps":10,"quality":0.7,"exclude_apps":[...]}   settings (first line)
//   {"view":true} / {"view":false}                    JPEG frames wanted on stdout, or not
//   {"record":{"path":"DIR/screen.webm","epoch_ms":T}} / {"record":null}   video wanted, or not;
//                                                     T (optional): the wall-clock time, in ms
//                                                     since 1970, of the video's time 0
//
// The source writes on its standard output one JSON header line per message, followed for a
// frame by that many bytes of JPEG:
//
//   {"frame":N,"width":W,"height":H,"bounds":{"x","y","width","height"},"bytes":B}\n<B bytes>
//   {"record_error":"why"}                            the video stopped
//
// Both sides parse and write these lines here only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/geometry.h"

namespace zivra::frames {

// What frames look like. Every field has a default, so a settings line may name any of them.
struct FrameSettings {
  int64_t maxLongSide = 1280;  // longest side of a frame in pixels, 16 ... 8192
  double fps = 10;             // at most this many frames a second, 0.1 ... 60
  double quality = 0.7;        // JPEG quality, 0.1 ... 1
  std::vector<std::string> excludeApps;  // bundle ids whose windows are left out
  bool operator==(const FrameSettings&) const = default;
};

struct ViewWanted {
  bool on = false;
  bool operator==(const ViewWanted&) const = default;
};

// A video wanted at `path`, or none wanted any more. Its time 0 is `epochMs` (milliseconds since
// 1970, so that the video lines up with a recording's steps), else its first frame.
struct RecordWanted {
  std::optional<std::string> path;
  std::optional<int64_t> epochMs = {};
  bool operator==(const RecordWanted&) const = default;
};

using Command = std::variant<FrameSettings, ViewWanted, RecordWanted>;

// One command line. A line holding "view" is a ViewWanted (true or false), one holding "record"
// a RecordWanted (an object with a non-empty string "path", or null); any other object is a
// settings line, values out of range clamped into it. None for anything else (not an object, a
// "view" that is no boolean, a malformed "record"): the source ignores such a line.
std::optional<Command> parseCommand(std::string_view line);

// The command lines, without their newline.
std::string commandLine(const Command& command);

// One captured frame as it is announced: its number (counting from 1 in each source), its size
// in pixels, the global rectangle it shows (the main display's bounds), and its JPEG length.
struct FrameHeader {
  uint64_t number = 0;
  int64_t width = 0;
  int64_t height = 0;
  Rect bounds;
  size_t bytes = 0;
  bool operator==(const FrameHeader&) const = default;
};

struct RecordError {
  std::string why;
  bool operator==(const RecordError&) const = default;
};

using SourceMessage = std::variant<FrameHeader, RecordError>;

// A header line, without its newline.
std::string messageLine(const SourceMessage& message);

// One header line of the source. None when it is neither: a frame header needs whole positive
// sizes, a positive "bytes" below `maxBytes` and finite bounds of positive size.
std::optional<SourceMessage> parseMessage(std::string_view line, size_t maxBytes);

}  // namespace zivra::frames
