/*
 * Takes a picture of a display, or of a region of it, as a JSON object holding an encoded image,
 * its size and its quality. Options are first read leniently into a struct, then the region is
 * resolved, and one shared routine takes the shot, scales it and encodes it through replaceable
 * services. One entry point takes the services from its caller and returns the data as base64
 * text; the other wires in the platform's own, leaves the data binary, adds the bounds shown and
 * gives a reason when there is no picture.
 */
#include "capture/pipeline.h"

#include <algorithm>
#include <cmath>

#include "apps/windows.h"
#include "capture/backends.h"
#include "capture/base64.h"
#include "capture/encode.h"
#include "capture/scale.h"
#include "capture/shot_size.h"

namespace zivra::capture {
namespace {

constexpr double kDefaultMaxLongSide = 1280;
constexpr double kDefaultQuality = 0.7;
constexpr double kMinQuality = 0.1;
constexpr double kMaxQuality = 1.0;
// Doubles at or beyond 2^63 in magnitude do not fit a signed 64-bit integer.
constexpr double kInt64Bound = 9223372036854775808.0;
// 2^32, the first value too large for a 32-bit window id.
constexpr double kWindowIdBound = 4294967296.0;

// The JPEG quality clamped to 0.1 ... 1.0; NaN becomes the minimum.
double clampQuality(double quality) {
  if (std::isnan(quality)) return kMinQuality;
  return std::min(std::max(quality, kMinQuality), kMaxQuality);
}

// Leaves out padding and rounds down: 100 bytes count as 133, while the padded text has 136
// characters.
int64_t estimatedBase64Length(const std::vector<uint8_t>& data) {
  return static_cast<int64_t>(data.size()) * 4 / 3;
}

}  // namespace

std::vector<uint32_t> windowIds(const Json* value) {
  std::vector<uint32_t> ids;
  if (value == nullptr || !value->is_array()) return ids;
  for (const Json& element : *value) {
    std::optional<double> n = number(&element);
    if (!n || !std::isfinite(*n)) continue;
    double truncated = std::trunc(*n);
    if (truncated < 0 || truncated >= kWindowIdBound) continue;
    ids.push_back(static_cast<uint32_t>(truncated));
  }
  return ids;
}

// Nothing here reports an error: unusable values fall back to defaults or are left out, and a
// malformed region is only recorded in its kind for shownArea to act on.
CaptureOptions readCaptureOptions(const Json& options) {
  CaptureOptions read;
  read.maxLongSide = number(field(options, "max_long_side")).value_or(kDefaultMaxLongSide);
  const Json* format = field(options, "format");
  // Only the exact string "png" selects PNG; anything else means JPEG.
  read.png = format != nullptr && format->is_string() && format->get_ref<const std::string&>() == "png";
  read.quality = number(field(options, "quality")).value_or(kDefaultQuality);
  if (std::optional<double> limit = number(field(options, "max_base64_bytes"))) {
    double truncated = std::trunc(*limit);
    // Converting a double outside the 64-bit range is undefined, so such a limit is ignored and
    // the field keeps its initial value.
    if (std::isfinite(truncated) && truncated > -kInt64Bound && truncated < kInt64Bound) {
      read.maxBase64Bytes = static_cast<int64_t>(truncated);
    }
  }
  read.excluded = windowIds(field(options, "exclude_window_ids"));
  read.region = displays::readRegion(options);
  const Json* enlarge = field(options, "enlarge");
  read.enlarge = enlarge != nullptr && enlarge->is_boolean() && enlarge->get<bool>();
  if (const Json* apps = field(options, "exclude_apps"); apps != nullptr && apps->is_array()) {
    for (const Json& element : *apps) {
      if (element.is_string()) read.excludedApps.push_back(element.get<std::string>());
    }
  }
  return read;
}

// None stands for a malformed region as well as for one without a part on the display; capture
// looks at the kind to tell them apart.
std::optional<Rect> shownArea(const CaptureOptions& read, const displays::Display& display) {
  switch (read.region.kind) {
    case displays::RegionOption::Kind::kAbsent: return display.bounds;
    case displays::RegionOption::Kind::kMalformed: return std::nullopt;
    case displays::RegionOption::Kind::kGiven: return displays::regionPart(display.bounds, read.region.rect);
  }
  return std::nullopt;
}

namespace {

std::optional<Json> captureRead(const CaptureOptions& read, const displays::Display& display,
                                const CaptureServices& services) {
  const std::optional<Rect> shown = shownArea(read, display);
  if (!shown) return std::nullopt;
  // Without a region the display is read whole, exactly as always.
  std::optional<Rect> part;
  ShotSize size = shotSize(display.pixelWidth, display.pixelHeight, read.maxLongSide, read.enlarge);
  if (read.region.kind == displays::RegionOption::Kind::kGiven) {
    part = shown;
    // A region is sized from its own rounded sides, not from the display's pixel size.
    size = shotSize(std::llround(shown->width), std::llround(shown->height), read.maxLongSide, read.enlarge);
  }
  double quality = clampQuality(read.quality);
  // The size limit applies to JPEG only, and a limit below 1 counts as no limit.
  const bool limited = !read.png && read.maxBase64Bytes >= 1;
  std::optional<FileRequest> file;
  // With a limit no file is requested, because the loop below may have to encode the same pixels
  // several times.
  if (!limited) file = FileRequest{read.png, quality};
  std::vector<uint32_t> excluded = read.excluded;
  if (!read.excludedApps.empty() && services.appWindows) {
    std::vector<uint32_t> windows = services.appWindows(read.excludedApps);
    excluded.insert(excluded.end(), windows.begin(), windows.end());
  }
  std::optional<Shot> shot = services.shot(display, part, size.width, size.height, excluded, file);
  if (!shot) return std::nullopt;
  std::optional<std::vector<uint8_t>> data;
  // Even when a file was requested the shot may hold pixels instead, as the screenshot tool
  // delivers them, and these are then scaled and encoded here.
  if (file && shot->file) {
    data = std::move(shot->file);
  } else {
    if (!shot->image) return std::nullopt;
    std::optional<Image> scaled = resize(std::move(*shot->image), size.width, size.height);
    if (!scaled) return std::nullopt;
    data = services.encode(*scaled, read.png, quality);
    if (limited) {
      // Only the quality goes down: the picture is neither taken again nor made smaller.
      if (!data) return std::nullopt;
      // The limit is a goal, not a guarantee: once the quality is at the floor the last file is
      // kept even if it is still too long. With a limit of 100000, a file of 90000 bytes counts as
      // 120000 and is encoded again one step lower. The max lands exactly on the floor, which ends
      // the loop.
      while (estimatedBase64Length(*data) > read.maxBase64Bytes && quality > kQualityFloor) {
        quality = std::max(quality - kQualityStep, kQualityFloor);
        data = services.encode(*scaled, false, quality);
        if (!data) return std::nullopt;
      }
    }
  }
  if (!data) return std::nullopt;
  Json object{
      {"media_type", read.png ? "image/png" : "image/jpeg"},
      {"data", Json::binary(std::move(*data))},
      {"width", size.width},
      {"height", size.height},
  };
  // Reports the quality the final file was made with, after clamping and any lowering; PNG always
  // reports 1.
  object["quality"] = read.png ? Json(1) : Json(quality);
  return object;
}

}  // namespace

std::optional<Json> captureWith(const Json& options, const displays::Display& display,
                                const CaptureServices& services) {
  std::optional<Json> object = captureRead(readCaptureOptions(options), display, services);
  // The text is complete in a string of its own before it replaces the bytes it was made from.
  if (object) (*object)["data"] = base64((*object)["data"].get_binary());
  return object;
}

Captured capture(displays::Desktop& desktop, const Json& options, const displays::Display& display) {
  const CaptureOptions read = readCaptureOptions(options);
  const std::optional<Rect> shown = shownArea(read, display);
  if (!shown) {
    return Captured{std::nullopt,
                    read.region.kind == displays::RegionOption::Kind::kMalformed ? displays::kMalformedRegion : displays::kRegionOffDisplay};
  }
  platform::Platform& platform = desktop.platform;
  // A picture that cannot leave windows out is refused rather than taken with them in it.
  if (!platform.leavesWindowsOut() &&
      (!read.excluded.empty() ||
       (!read.excludedApps.empty() && !apps::windowIdsOfApps(platform, read.excludedApps).empty()))) {
    return Captured{std::nullopt, kExclusionUnsupported};
  }
  // The shot callback writes this through a reference, so it must outlive the services and is read
  // only after captureRead returns.
  bool stopped = false;
  CaptureServices services{
      [&](const displays::Display& shown, const std::optional<Rect>& part, int64_t width, int64_t height,
          const std::vector<uint32_t>& excluded, std::optional<FileRequest> file) {
        return captureDisplay(platform, shown, part, width, height, excluded, file, &stopped);
      },
      encode,
      [&](const std::vector<std::string>& bundleIds) { return apps::windowIdsOfApps(desktop.platform, bundleIds); }};
  std::optional<Json> object = captureRead(read, display, services);
  // Tested before the empty result, since a stopped tool leaves no object either and would
  // otherwise be reported as a failed capture.
  if (stopped) return Captured{std::nullopt, kInterrupted};
  if (!object) return Captured{std::nullopt, "capture_failed"};
  (*object)["bounds"] = rectObject(*shown);
  return Captured{std::move(object), {}};
}

}  // namespace zivra::capture
