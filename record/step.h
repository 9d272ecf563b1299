// What a recording holds of one step (one tool call, or one input of a person): its line in
// steps.jsonl, the name of its picture file, and the words a caption gives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "mcp/activity.h"

namespace zivra::record {

// UTC with milliseconds: "2025-03-01T09:30:00.250Z".
std::string isoTime(std::chrono::system_clock::time_point time);

// The picture file of step `step`: "step-000042.jpg" (".png" for PNG).
std::string pictureName(uint64_t step, const std::string& mediaType);

// The step's record: "step", "call", "time" (its start), "session", "source", "tool",
// "arguments" (as sent), "points" (global, where it acted), "answer" (without image data),
// "ok", "error" (when it failed), "duration_ms", "settled" (null without one), and with a
// picture "picture" (`picture`, the file name), "picture_bounds" (the global rectangle it
// shows) and "picture_size". `end` is the call's end record.
Json stepRecord(uint64_t step, std::chrono::system_clock::time_point started, const mcp::Activity& end,
                const std::string& picture);

// A short label of an action for a caption: the tool and what it was given, as "click 640,360",
// "type “hello”", "key ctrl+c", "scroll 10,20 down 3"; long text is cut with "…".
std::string actionLabel(const std::string& tool, const Json& arguments);

}  // namespace zivra::record
