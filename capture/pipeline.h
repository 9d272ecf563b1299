// Screenshots: capture options in, the capture object out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/json.h"
#include "capture/backends.h"
#include "capture/image.h"
#include "displays/display.h"

namespace zivra::capture {

// The request's capture options after coercion, with their defaults.
struct CaptureOptions {
  double maxLongSide = 1280;     // "max_long_side"
  bool png = false;              // "format" is exactly "png"
  double quality = 0.7;          // "quality", unclamped
  int64_t maxBase64Bytes = 0;    // "max_base64_bytes"; 0 or less: no limit
  std::vector<uint32_t> excluded;  // "exclude_window_ids"
};

// Reads the options object (numbers coerced as app::number does). A "max_base64_bytes" that is
// not finite or outside the signed 64-bit range counts as no limit.
CaptureOptions readCaptureOptions(const Json& options);

// The window ids of an "exclude_window_ids" value, in order: each numeric element truncated
// toward zero; elements that are not numeric, not finite, -1 or less, or 2^32 or more are
// dropped. Anything but an array gives none.
std::vector<uint32_t> windowIds(const Json* value);

// The size limit lowers the JPEG quality in these steps, down to this floor.
inline constexpr double kQualityStep = 0.15;
inline constexpr double kQualityFloor = 0.3;

// What the pipeline needs from the back ends and the codecs; tests put their own in.
struct CaptureServices {
  // A picture of the display, ideally already width x height, or the file asked for (see
  // captureDisplay).
  std::function<std::optional<Shot>(const displays::Display& display, int64_t width, int64_t height,
                                    const std::vector<uint32_t>& excluded, std::optional<FileRequest> file)>
      shot;
  // A complete PNG or JPEG file of the image (see encode).
  std::function<std::optional<std::vector<uint8_t>>(const Image& image, bool png, double quality)>
      encode;
};

// The capture object {"media_type", "data", "width", "height", "quality"} of the display under
// the given capture options, made with `services`: the picture is scaled to the exact size of
// shotSize, encoded, and for JPEG with a "max_base64_bytes" of at least 1 re-encoded at falling
// quality while its estimated base64 length (bytes x 4 / 3) exceeds the limit. "quality" is the
// integer 1 for PNG, else the quality the data was encoded with. None when no picture could be
// had, scaling failed or any encoding failed.
//
// When one encoding will do (PNG, or no limit), the back end is asked for the file itself, so
// the in-process back end can encode rows as it scales them; a back end that answers with
// pixels instead has them scaled and encoded here. The result is the same either way.
std::optional<Json> captureWith(const Json& options, const displays::Display& display,
                                const CaptureServices& services);

// captureWith the real back ends (captureDisplay) and codecs (encode).
std::optional<Json> capture(const Json& options, const displays::Display& display);

}  // namespace zivra::capture
