/*
 * Turns an activity record into the JSON event the live view receives, moving global positions
 * into the frame's pixels and adding the outcome once the call has ended.
 */
#include "mcp/view_events.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace zivra::mcp {
namespace {

Json pixelOf(const Frame& frame, Point global) {
  Point pixel = toPixel(frame, global);
  // The cast drops the fraction: 12.9 becomes 12.
  return Json{{"x", static_cast<long long>(pixel.x)}, {"y", static_cast<long long>(pixel.y)}};
}

}  // namespace

std::string isoTime(std::chrono::system_clock::time_point time) {
  auto sinceEpoch = time.time_since_epoch();
  // floor, unlike a plain cast, rounds towards the past, so the remainder is 0 to 999 ms even
  // before 1970: -0.25 s splits into -1 s and 750 ms.
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  // Fills the caller's own struct, where gmtime would share a static one between threads.
  gmtime_r(&whole, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

Json viewEvent(const Activity& activity, const std::optional<Frame>& frame) {
  const bool end = activity.phase == Activity::Phase::kEnd;
  Json event{{"phase", end ? "end" : "start"},
             {"call", activity.call},
             {"tool", activity.tool},
             {"arguments", activity.arguments},
             {"source", sourceName(activity.source)},
             {"session", activity.session},
             {"time", isoTime(activity.time)}};
  if (frame && !activity.points.empty()) {
    event["point"] = pixelOf(*frame, activity.points.front());
    if (activity.points.size() > 1) {
      Json path = Json::array();
      for (const Point& global : activity.points) path.push_back(pixelOf(*frame, global));
      event["path"] = std::move(path);
    }
  }
  if (end) {
    event["duration_ms"] = std::llround(activity.durationMs);
    event["ok"] = activity.ok;
    // Present on success too, as null.
    event["error"] = activity.ok ? Json(nullptr) : Json(activity.error);
    if (activity.settled) event["settled"] = *activity.settled;
  }
  return event;
}

}  // namespace zivra::mcp
