// The two ways of getting a picture of one display, and the choice between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/image.h"
#include "displays/display.h"

namespace zivra::capture {

// How long the in-process back end may take before the caller gives up on it.
inline constexpr double kCompositorTimeoutSeconds = 10;

// The screenshot tool, looked for beside the running helper.
inline constexpr const char* kScreenshotToolName = "zivra-screencapture";

// True iff the in-process back end is available: the server offers Composite and Render.
bool compositorAvailable();

// The display whose id is `displayID`, at exactly width x height pixels (scaled from full
// resolution as Scaler does), with the windows named in `excluding` (client or frame ids) left
// out and without the pointer. The work runs on a thread of its own with its own connection to
// the server; the calling thread waits for it up to kCompositorTimeoutSeconds and does not stop
// it after that. None when the display is not listed any more, anything fails, or the time is
// up. REQUIRES: width and height at least 1.
std::optional<Image> captureWithCompositor(uint32_t displayID, int64_t width, int64_t height,
                                           const std::vector<uint32_t>& excluding);

// The name of the screenshot tool's temporary file: "zivra-shot-<pid>-<milliseconds>.png".
std::string shotFileName(int64_t pid, uint64_t millisecondsSince1970);

// The display at position `index` of the display list at full resolution, as the screenshot tool
// beside the helper writes it: run with "-x -D <index + 1> -t png <file>" and waited for without
// a limit. The file is made private and exclusive before the tool runs and removed on every
// path. None when the file cannot be made (something already has its name), the tool cannot be
// run or exits with a status other than 0, or the file holds no PNG image.
std::optional<Image> captureWithScreencapture(int64_t index);

// The back-end rule: the in-process back end when it is available and delivers, else the tool
// (full resolution, windows not left out).
std::optional<Image> captureDisplay(const displays::Display& display, int64_t width, int64_t height,
                                    const std::vector<uint32_t>& excluding);

}  // namespace zivra::capture
