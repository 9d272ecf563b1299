/*
 * Turns the lines between the frame source and its controller into typed values and back, keeping
 * no state between calls. A parser first requires a JSON object, then lets the keys present decide
 * which alternative of the variant it fills. Numeric settings out of range are clamped, while a
 * frame header with one bad field is refused whole, since its byte count tells the reader how much
 * image data follows.
 */
#include "frames/protocol.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace zivra::frames {
namespace {

constexpr int64_t kMinLongSide = 16;
constexpr int64_t kMaxLongSide = 8192;
constexpr double kMinFps = 0.1;
constexpr double kMaxFps = 60;
constexpr double kMinQuality = 0.1;
constexpr double kMaxQuality = 1;

// A finite number under `key`, else none.
std::optional<double> finite(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  double n = value->get<double>();
  return std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

Json rectJson(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// Requires all four numbers; x and y may be negative, but an empty rectangle gives none.
std::optional<Rect> rectOf(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  auto x = finite(*value, "x");
  auto y = finite(*value, "y");
  auto width = finite(*value, "width");
  auto height = finite(*value, "height");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return Rect{*x, *y, *width, *height};
}

// A whole number from 1 up to `max`, else none.
std::optional<int64_t> positiveWhole(const Json& object, std::string_view key, double max) {
  std::optional<double> n = finite(object, key);
  // The range is tested before the cast, because converting a double that int64_t cannot hold is
  // undefined. 0 fails the lower bound and 2.5 the floor test.
  if (!n || *n < 1 || *n > max || std::floor(*n) != *n) return std::nullopt;
  return static_cast<int64_t>(*n);
}

}  // namespace

std::optional<Command> parseCommand(std::string_view line) {
  Json object = parseBounded(line);
  if (!object.is_object()) return std::nullopt;
  // Looked up first, so a line with both "view" and "record" is a view command, and a malformed
  // "view" is not tried as settings.
  if (const Json* view = field(object, "view")) {
    if (!view->is_boolean()) return std::nullopt;
    return ViewWanted{view->get<bool>()};
  }
  if (const Json* record = field(object, "record")) {
    if (record->is_null()) return RecordWanted{};
    const Json* path = field(*record, "path");
    if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
    std::optional<int64_t> epochMs;
    if (const Json* epoch = field(*record, "epoch_ms")) {
      // Only JSON integers pass: 1000 is taken, 1000.0 and -1 refuse the whole command.
      if (!epoch->is_number_integer() || epoch->get<int64_t>() < 0) return std::nullopt;
      epochMs = epoch->get<int64_t>();
    }
    return RecordWanted{path->get<std::string>(), epochMs};
  }
  // Starts from the defaults, not from earlier settings: {"fps":120} gives 60 frames a second, and
  // a long side of 1280 even if a previous line had set another.
  FrameSettings settings;
  if (auto side = finite(object, "max_long_side")) {
    settings.maxLongSide = std::clamp(static_cast<int64_t>(std::llround(*side)), kMinLongSide, kMaxLongSide);
  }
  if (auto fps = finite(object, "fps")) settings.fps = std::clamp(*fps, kMinFps, kMaxFps);
  if (auto quality = finite(object, "quality")) settings.quality = std::clamp(*quality, kMinQuality, kMaxQuality);
  if (const Json* apps = field(object, "exclude_apps"); apps != nullptr && apps->is_array()) {
    for (const Json& app : *apps) {
      // Entries that are no strings are skipped and the others kept.
      if (app.is_string()) settings.excludeApps.push_back(app.get<std::string>());
    }
  }
  return settings;
}

std::string commandLine(const Command& command) {
  Json line;
  if (const auto* settings = std::get_if<FrameSettings>(&command)) {
    line = Json{{"max_long_side", settings->maxLongSide},
                {"fps", settings->fps},
                {"quality", settings->quality},
                {"exclude_apps", settings->excludeApps}};
  } else if (const auto* view = std::get_if<ViewWanted>(&command)) {
    line = Json{{"view", view->on}};
  } else {
    const auto& record = std::get<RecordWanted>(command);
    Json wanted = record.path ? Json{{"path", *record.path}} : Json(nullptr);
    // An epoch without a path is dropped: the command is then a plain null, which parseCommand
    // reads back as a RecordWanted with neither.
    if (record.path && record.epochMs) wanted["epoch_ms"] = *record.epochMs;
    line = Json{{"record", std::move(wanted)}};
  }
  // The indent of -1 keeps the object on one line, and newlines inside strings are escaped, so a
  // newline can end the message. Bytes that are not UTF-8 are replaced, where the default handler
  // would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string messageLine(const SourceMessage& message) {
  Json line;
  if (const auto* header = std::get_if<FrameHeader>(&message)) {
    line = Json{{"frame", header->number},
                {"width", header->width},
                {"height", header->height},
                {"bounds", rectJson(header->bounds)},
                {"bytes", header->bytes}};
  } else {
    line = Json{{"record_error", std::get<RecordError>(message).why}};
  }
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SourceMessage> parseMessage(std::string_view line, size_t maxBytes) {
  Json object = parseBounded(line);
  if (!object.is_object()) return std::nullopt;
  if (const Json* why = field(object, "record_error")) {
    if (!why->is_string()) return std::nullopt;
    return RecordError{why->get<std::string>()};
  }
  // The bound is 2 to the power 53, up to which a double holds every whole number exactly.
  auto number = positiveWhole(object, "frame", 9007199254740992.0);
  auto width = positiveWhole(object, "width", kMaxLongSide);
  auto height = positiveWhole(object, "height", kMaxLongSide);
  // Subtracting 1 makes the limit exclusive: with maxBytes 1000, 999 passes and 1000 does not.
  auto bytes = positiveWhole(object, "bytes", static_cast<double>(maxBytes) - 1);
  std::optional<Rect> bounds = rectOf(field(object, "bounds"));
  if (!number || !width || !height || !bytes || !bounds) return std::nullopt;
  return FrameHeader{static_cast<uint64_t>(*number), *width, *height, *bounds, static_cast<size_t>(*bytes)};
}

}  // namespace zivra::frames
