#include "capture/pipeline.h"

#include <algorithm>
#include <cmath>

#include "app/request.h"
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
constexpr double kWindowIdBound = 4294967296.0;

// The JPEG quality clamped to 0.1 ... 1.0; NaN becomes the minimum.
double clampQuality(double quality) {
  if (std::isnan(quality)) return kMinQuality;
  return std::min(std::max(quality, kMinQuality), kMaxQuality);
}

int64_t estimatedBase64Length(const std::vector<uint8_t>& data) {
  return static_cast<int64_t>(data.size()) * 4 / 3;
}

}  // namespace

std::vector<uint32_t> windowIds(const Json* value) {
  std::vector<uint32_t> ids;
  if (value == nullptr || !value->is_array()) return ids;
  for (const Json& element : *value) {
    std::optional<double> n = app::number(&element);
    if (!n || !std::isfinite(*n)) continue;
    double truncated = std::trunc(*n);
    if (truncated < 0 || truncated >= kWindowIdBound) continue;
    ids.push_back(static_cast<uint32_t>(truncated));
  }
  return ids;
}

CaptureOptions readCaptureOptions(const Json& options) {
  CaptureOptions read;
  read.maxLongSide = app::number(app::field(options, "max_long_side")).value_or(kDefaultMaxLongSide);
  const Json* format = app::field(options, "format");
  read.png = format != nullptr && format->is_string() && format->get_ref<const std::string&>() == "png";
  read.quality = app::number(app::field(options, "quality")).value_or(kDefaultQuality);
  if (std::optional<double> limit = app::number(app::field(options, "max_base64_bytes"))) {
    double truncated = std::trunc(*limit);
    if (std::isfinite(truncated) && truncated > -kInt64Bound && truncated < kInt64Bound) {
      read.maxBase64Bytes = static_cast<int64_t>(truncated);
    }
  }
  read.excluded = windowIds(app::field(options, "exclude_window_ids"));
  return read;
}

std::optional<Json> captureWith(const Json& options, const displays::Display& display,
                                const CaptureServices& services) {
  const CaptureOptions read = readCaptureOptions(options);
  const ShotSize size = shotSize(display, read.maxLongSide);
  double quality = clampQuality(read.quality);
  const bool limited = !read.png && read.maxBase64Bytes >= 1;
  std::optional<FileRequest> file;
  if (!limited) file = FileRequest{read.png, quality};
  std::optional<Shot> shot = services.shot(display, size.width, size.height, read.excluded, file);
  if (!shot) return std::nullopt;
  std::optional<std::vector<uint8_t>> data;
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
      {"data", base64(*data)},
      {"width", size.width},
      {"height", size.height},
  };
  object["quality"] = read.png ? Json(1) : Json(quality);
  return object;
}

std::optional<Json> capture(const Json& options, const displays::Display& display) {
  return captureWith(options, display, CaptureServices{captureDisplay, encode});
}

}  // namespace zivra::capture
