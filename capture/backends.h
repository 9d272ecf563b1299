// The two ways of getting a picture of one display, and the choice between them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/bounded_work.h"
#include "capture/image.h"
#include "displays/display.h"
#include "base/geometry.h"

namespace zivra::platform {
class ScreenReader;
}

namespace zivra::capture {

// How long the in-process back end may take before the caller gives up on it.
inline constexpr double kCompositorTimeoutSeconds = 10;

// The screenshot tool, looked for beside the running helper.
inline constexpr const char* kScreenshotToolName = "zivra-screencapture";

// An encoded file wanted instead of pixels (see FileEncoder).
struct FileRequest {
  bool png = false;
  double quality = 0.7;
};

// What a back end delivers: the picture's pixels, or the file that was asked for.
struct Shot {
  std::optional<Image> image;
  std::optional<std::vector<uint8_t>> file;
};

// The display whose id is `displayID`, at exactly width x height pixels (scaled from full
// resolution as Scaler does), with the windows named in `excluding` (client or frame ids) left
// out and without the pointer. The work runs on a thread of its own with its own connection to
// the server, band by band, each band scaled as it arrives; the calling thread waits for it up
// to kCompositorTimeoutSeconds and does not stop it after that. With `within` (root coordinates,
// whole pixels) the picture is the part of the display inside it. None when the display is not
// listed any more, the part is empty, anything fails, or the time is up. REQUIRES: width and
// height at least 1.
std::optional<Image> captureWithCompositor(platform::Platform& platform, uint32_t displayID, int64_t width,
                                           int64_t height,
                                           const std::vector<uint32_t>& excluding,
                                           const std::optional<Rect>& within = std::nullopt);

// captureWithCompositor, with each scaled row encoded as it is made, so the scaled picture is
// never held whole: the bytes equal those of encode() on captureWithCompositor's image. The
// worker reads and scales while the calling thread encodes the rows it hands over, a few at a
// time, both within the same kCompositorTimeoutSeconds. On failure the stage it happened in
// (see bounded_work.h): kEncoding when the encoder failed, or was at work when the time was up;
// kPixels when it was waiting for rows then, or the rows could not all be read.
StagedResult<std::vector<uint8_t>> captureFileWithCompositor(platform::Platform& platform, uint32_t displayID,
                                                             int64_t width,
                                                             int64_t height,
                                                             const std::vector<uint32_t>& excluding,
                                                             FileRequest file,
                                                             const std::optional<Rect>& within = std::nullopt);

// Reads every row of the reader's monitor once and scales it to the image's size (as Scaler
// does), straight into the image's rows. False when the server failed on the way or delivered
// too few rows. For a caller that keeps one reader for many pictures; the back ends below open
// one per picture.
bool readScaledInto(platform::ScreenReader& reader, Image& image);

// The name of the screenshot tool's temporary file: "zivra-shot-<pid>-<milliseconds>.png".
std::string shotFileName(int64_t pid, uint64_t millisecondsSince1970);

// The display at position `index` of the display list at full resolution, as the screenshot tool
// beside the helper writes it: run with "-x -D <index + 1> -t png <file>" and waited for without
// a limit. The file is made private and exclusive before the tool runs and removed on every
// path. None when the file cannot be made (something already has its name), the tool cannot be
// run or exits with a status other than 0, or the file holds no PNG image; also when a stop
// request came meanwhile, which sets *stopped (the tool is ended and the file is gone).
std::optional<Image> captureWithScreencapture(int64_t index, bool* stopped);

// The back ends as the back-end rule uses them; tests put their own in.
struct BackEnds {
  std::function<bool()> compositorAvailable;
  std::function<std::optional<Image>(uint32_t displayID, int64_t width, int64_t height,
                                     const std::vector<uint32_t>& excluding,
                                     const std::optional<Rect>& within)>
      compositorImage;
  std::function<StagedResult<std::vector<uint8_t>>(uint32_t displayID, int64_t width, int64_t height,
                                                   const std::vector<uint32_t>& excluding,
                                                   FileRequest file, const std::optional<Rect>& within)>
      compositorFile;
  std::function<std::optional<Image>(int64_t index)> tool;
};

// The back-end rule: the in-process back end when it is available and delivers (the file, when
// `file` asks for one, else the pixels), else the tool (pixels at full resolution, windows not
// left out). With `part` (root coordinates, whole pixels, inside the display) only that part of
// the display is pictured; the tool's picture is cropped to it. Only pixels the in-process back
// end could not have fall back to the tool: when its encoding failed, there is no shot, nor is
// there when it failed with windows to leave out (`excluding` not empty). Without the in-process
// back end (a server without Composite) the tool answers in any case.
std::optional<Shot> captureDisplayWith(const BackEnds& backEnds, const displays::Display& display,
                                       const std::optional<Rect>& part, int64_t width, int64_t height,
                                       const std::vector<uint32_t>& excluding,
                                       std::optional<FileRequest> file);

// captureDisplayWith the back ends of the platform, which must outlive the workers it starts;
// *stopped is set when a stop request ended the screenshot tool.
std::optional<Shot> captureDisplay(platform::Platform& platform, const displays::Display& display,
                                   const std::optional<Rect>& part, int64_t width, int64_t height,
                                   const std::vector<uint32_t>& excluding, std::optional<FileRequest> file,
                                   bool* stopped);

}  // namespace zivra::capture
