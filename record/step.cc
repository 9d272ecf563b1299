/*
 * Turns one finished step into text: its JSON record, the name of its picture file and its caption
 * label. The functions share no state, so each result depends on the arguments alone. The label
 * reads arguments just as the caller sent them, so the small helpers check presence and type
 * first, and an odd value ends up as "?" or is left out instead of failing the step.
 */
#include "record/step.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/text.h"

namespace zivra::record {
namespace {

// Counts grapheme clusters, not bytes, so accented letters and emoji count as one each.
constexpr size_t kLabelTextChars = 40;

// Rounds towards minus infinity: 640.9 gives "640" and -0.5 gives "-1". A missing, non-numeric,
// infinite or NaN value gives "?".
std::string numberText(const Json* value) {
  std::optional<double> n = number(value);
  if (!n || !std::isfinite(*n)) return "?";
  return std::to_string(static_cast<long long>(std::floor(*n)));
}

std::string at(const Json& arguments, const char* x, const char* y) {
  return numberText(field(arguments, x)) + "," + numberText(field(arguments, y));
}

// At most kLabelTextChars characters of `text`, quoted, on one line.
std::string quoted(std::string text) {
  // A label must stay on one line, so breaks and tabs become spaces before the text is measured;
  // "\r\n" becomes two spaces.
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  // Cutting between clusters never splits a UTF-8 sequence or parts a letter from its combining
  // mark. 40 clusters stay whole; 41 become 40 and "…".
  std::vector<std::string> characters = text::graphemeClusters(text);
  std::string cut;
  for (size_t i = 0; i < characters.size() && i < kLabelTextChars; ++i) cut += characters[i];
  if (characters.size() > kLabelTextChars) cut += "…";
  return "“" + cut + "”";
}

std::string stringField(const Json& object, const char* key) {
  const Json* value = field(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::string isoTime(std::chrono::system_clock::time_point time) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // strftime returns the length without the terminating NUL, here 19, so the milliseconds are
  // written over that NUL: 1740821400250 ms gives "2025-03-01T09:30:00" and then ".250Z".
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

std::string pictureName(uint64_t step, const std::string& mediaType) {
  char name[40];
  // Six digits is a minimum width, so names sort in step order up to 999999 and simply grow longer
  // after that.
  std::snprintf(name, sizeof name, "step-%06llu.%s", static_cast<unsigned long long>(step),
                mediaType == "image/png" ? "png" : "jpg");
  return name;
}

Json stepRecord(uint64_t step, std::chrono::system_clock::time_point started, const mcp::Activity& end,
                const std::string& picture) {
  Json points = Json::array();
  for (const Point& p : end.points) points.push_back(Json{{"x", p.x}, {"y", p.y}});
  Json record{{"step", step},
              {"call", end.call},
              {"time", isoTime(started)},
              {"session", end.session},
              {"source", std::string(mcp::sourceName(end.source))},
              {"tool", end.tool},
              {"arguments", end.arguments},
              {"points", std::move(points)},
              {"answer", end.answer},
              {"ok", end.ok},
              {"duration_ms", std::round(end.durationMs * 10) / 10},
              {"settled", end.settled ? *end.settled : Json(nullptr)}};
  if (!end.ok) record["error"] = end.error;
  // The three picture keys appear together or not at all: the step needs a picture and the caller
  // a file name for it.
  if (end.picture && !picture.empty()) {
    const Rect& b = end.picture->bounds;
    record["picture"] = picture;
    record["picture_bounds"] = Json{{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
    record["picture_size"] = Json{{"width", end.picture->width}, {"height", end.picture->height}};
  }
  return record;
}

std::string actionLabel(const std::string& tool, const Json& arguments) {
  std::string label = tool;
  auto has = [&](const char* key) { return field(arguments, key) != nullptr; };
  if (tool == "type") {
    // A person's text is never kept: only how many characters were typed.
    if (const Json* text = field(arguments, "text"); text && text->is_string()) {
      label += " " + quoted(text->get<std::string>());
    } else if (text && text->is_object()) {
      label += " " + numberText(field(*text, "characters")) + " characters";
    }
    return label;
  }
  // A path wins over x and y, and only its first and last points are named.
  if (has("path")) {
    const Json& path = arguments["path"];
    if (path.is_array() && !path.empty() && path.front().is_object() && path.back().is_object()) {
      label += " " + at(path.front(), "x", "y") + " → " + at(path.back(), "x", "y");
    }
  } else if (has("x") && has("y")) {
    label += " " + at(arguments, "x", "y");
    if (has("to_x") && has("to_y")) label += " → " + at(arguments, "to_x", "to_y");
  }
  if (tool == "scroll") {
    // Negative dy scrolls down.
    std::optional<double> dy = number(field(arguments, "dy"));
    std::optional<double> dx = number(field(arguments, "dx"));
    // Drops the sign and the fraction, so dy -3 reads "down 3"; dx keeps its sign instead.
    auto clicks = [](double v) { return std::to_string(static_cast<long long>(std::fabs(v))); };
    if (dy && std::isfinite(*dy) && *dy != 0) label += std::string(*dy < 0 ? " down " : " up ") + clicks(*dy);
    if (dx && std::isfinite(*dx) && *dx != 0) label += " dx " + numberText(field(arguments, "dx"));
  }
  for (const char* key : {"keys", "app", "button", "action"}) {
    std::string value = stringField(arguments, key);
    if (!value.empty()) label += " " + value;
  }
  if (tool == "element_action" && has("text")) label += " " + quoted(stringField(arguments, "text"));
  return label;
}

}  // namespace zivra::record
