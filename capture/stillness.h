// Waiting until the screen stops changing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/image.h"
#include "displays/display.h"
#include "base/geometry.h"

namespace zivra::capture {

inline constexpr int64_t kThumbnailWidth = 96;
// A pixel has changed when its gray levels differ by more than this.
inline constexpr int kPixelThreshold = 12;
// Still when changed pixels x kStillRatio < pixel count (fewer than 0.5 %).
inline constexpr int64_t kStillRatio = 200;
inline constexpr double kPollSeconds = 0.1;

// The thumbnail height for a picture of width x height pixels: height x 96 / max(width, 1),
// rounded half away from zero, at least 1.
int64_t thumbnailHeight(int64_t width, int64_t height);

// thumbnailHeight of the display's pixel size.
int64_t thumbnailHeight(const displays::Display& display);

// 8-bit gray of every pixel, row after row: Rec. 601 luma, 0.299 R + 0.587 G + 0.114 B, rounded.
std::vector<uint8_t> grayPixels(const Image& image);

// True iff the two thumbnails have the same length and fewer than 1/kStillRatio of their
// pixels differ by more than kPixelThreshold.
bool stillBetween(const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current);

// A 96 x thumbnailHeight gray thumbnail of the display (or of its `part`: root coordinates, whole
// pixels) with the given windows left out, made by the in-process back end; none when that back
// end is not available or fails.
std::optional<std::vector<uint8_t>> tinyFrame(platform::Platform& platform, const displays::Display& display,
                                              const std::vector<uint32_t>& excluding,
                                              const std::optional<Rect>& part = std::nullopt);

// Compares thumbnails of what the capture will show (the capture options: the display and region,
// "exclude_window_ids" and "exclude_apps") every kPollSeconds until two in a row are still or
// `maxSeconds` have passed. Does nothing without capture options (null) or with maxSeconds <= 0
// or NaN; any failure ends the wait quietly.
void waitUntilStill(displays::Desktop& desktop, const Json* options, double maxSeconds);

}  // namespace zivra::capture
