// The WebVTT track beside a recording's video: one cue naming each action at its time, so that
// any browser plays the video with what was done as captions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zivra::record {

// The first line a track file starts with, and the blank line after it.
inline constexpr std::string_view kCaptionsHeader = "WEBVTT\n\n";

// A cue showing `text` (one line; markup characters escaped) from `fromMs` to `toMs` into the
// video; at least kMinCueMs long, so that a quick action can be read.
std::string captionCue(int64_t fromMs, int64_t toMs, std::string_view text);

inline constexpr int64_t kMinCueMs = 1000;

}  // namespace zivra::record
