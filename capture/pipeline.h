// Screenshots: capture options in, the capture object out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "capture/backends.h"
#include "capture/image.h"
#include "capture/region.h"
#include "displays/display.h"
#include "base/geometry.h"

namespace zivra::capture {

// The request's capture options after coercion, with their defaults.
struct CaptureOptions {
  double maxLongSide = 1280;     // "max_long_side"
  bool png = false;              // "format" is exactly "png"
  double quality = 0.7;          // "quality", unclamped
  int64_t maxBase64Bytes = 0;    // "max_base64_bytes"; 0 or less: no limit
  std::vector<uint32_t> excluded;  // "exclude_window_ids"
  displays::RegionOption region = {};        // "region"
  bool enlarge = false;            // "enlarge" is true
  std::vector<std::string> excludedApps = {};  // "exclude_apps": the strings of the array, in order
};

// Reads the options object (numbers coerced as zivra::number does). A "max_base64_bytes" that is
// not finite or outside the signed 64-bit range counts as no limit.
CaptureOptions readCaptureOptions(const Json& options);

// The global rectangle a capture of the display under these options shows: the display's bounds,
// or the part of the region on the display (see regionPart). None when the region is malformed
// or covers no pixel of the display.
std::optional<Rect> shownArea(const CaptureOptions& read, const displays::Display& display);

// The window ids of an "exclude_window_ids" value, in order: each numeric element truncated
// toward zero; elements that are not numeric, not finite, -1 or less, or 2^32 or more are
// dropped. Anything but an array gives none.
std::vector<uint32_t> windowIds(const Json* value);

// The size limit lowers the JPEG quality in these steps, down to this floor.
inline constexpr double kQualityStep = 0.15;
inline constexpr double kQualityFloor = 0.3;

// What the pipeline needs from the back ends and the codecs; tests put their own in.
struct CaptureServices {
  // A picture of the display (or of its `part`), ideally already width x height, or the file asked
  // for (see captureDisplay).
  std::function<std::optional<Shot>(const displays::Display& display, const std::optional<Rect>& part,
                                    int64_t width, int64_t height, const std::vector<uint32_t>& excluded,
                                    std::optional<FileRequest> file)>
      shot;
  // A complete PNG or JPEG file of the image (see encode).
  std::function<std::optional<std::vector<uint8_t>>(const Image& image, bool png, double quality)>
      encode;
  // The windows of the applications with these bundle ids (see apps::windowIdsOfApps); asked
  // only when "exclude_apps" names any. Unset: none.
  std::function<std::vector<uint32_t>(const std::vector<std::string>& bundleIds)> appWindows = nullptr;
};

// The capture object {"media_type", "data", "width", "height", "quality"} of the display under
// the given capture options, made with `services`: the picture of the shown area (shownArea),
// with the windows of "exclude_window_ids" and of "exclude_apps" left out, is scaled to the exact
// size of shotSize (enlarged when "enlarge" is true), encoded, and for JPEG with a "max_base64_bytes" of at least 1 re-encoded at falling
// quality while its estimated base64 length (bytes x 4 / 3) exceeds the limit. "quality" is the
// integer 1 for PNG, else the quality the data was encoded with. None when no picture could be
// had, scaling failed, any encoding failed, or shownArea is none.
//
// When one encoding will do (PNG, or no limit), the back end is asked for the file itself, so
// the in-process back end can encode rows as it scales them; a back end that answers with
// pixels instead has them scaled and encoded here. The result is the same either way.
std::optional<Json> captureWith(const Json& options, const displays::Display& display,
                                const CaptureServices& services);

// The error of a capture that a stop request ended; its answer carries no snapshot.
inline constexpr std::string_view kInterrupted = "interrupted";

// The error of a capture asked to leave windows out where the platform cannot
// (Platform::leavesWindowsOut): the picture would show them.
inline constexpr std::string_view kExclusionUnsupported = "exclusion_unsupported";

// What capture() gives: the capture object, or the error its snapshot fails with.
struct Captured {
  std::optional<Json> object;
  std::string_view error;
};

// captureWith the real back ends (captureDisplay), codecs (encode) and window inventory, with
// "bounds" added: the shownArea as {"x", "y", "width", "height"}; "data" holds the file's bytes
// as a binary value, which the response line writes as its base64 text (see app::encodeResponse)
// without a copy of the text being made first. Fails with displays::kRegionOffDisplay
// when the region covers no pixel of the display, displays::kMalformedRegion for a malformed region (which
// the composer refuses before any op runs), kInterrupted when a stop request ended the screenshot
// tool, kExclusionUnsupported when windows to leave out are there and the platform cannot leave
// them out, else "capture_failed".
Captured capture(displays::Desktop& desktop, const Json& options, const displays::Display& display);

}  // namespace zivra::capture
