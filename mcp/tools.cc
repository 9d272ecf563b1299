#include "mcp/tools.h"

#include <cmath>

#include "capture/region.h"

namespace zivra::mcp {
namespace {

constexpr PointKeys kXY[] = {{"x", "y"}};
constexpr PointKeys kDragPoints[] = {{"x", "y"}, {"to_x", "to_y"}};

constexpr std::string_view kClickKeys[] = {"modifiers"};
constexpr std::string_view kPointerKeys[] = {"button", "modifiers"};
constexpr std::string_view kScrollKeys[] = {"dx", "dy", "modifiers"};
constexpr std::string_view kTypeKeys[] = {"text"};
constexpr std::string_view kPressKeys[] = {"keys", "hold_ms"};
constexpr std::string_view kWaitKeys[] = {"settle_ms", "still_ms"};
constexpr std::string_view kAppKeys[] = {"app"};
constexpr std::string_view kPidKeys[] = {"pid"};
constexpr std::string_view kBundleKeys[] = {"bundle_id"};

// Schema pieces shared by several tools are spelled out in each schema so that every tool's
// schema stands alone, as clients show them one by one.
#define ZIVRA_X R"("x":{"type":"number","description":"Horizontal position in pixels of the last screenshot you were sent."})"
#define ZIVRA_Y R"("y":{"type":"number","description":"Vertical position in pixels of the last screenshot you were sent."})"
#define ZIVRA_BUTTON R"("button":{"type":"string","enum":["left","middle","right","back","forward"],"description":"Mouse button (default left)."})"
#define ZIVRA_MODIFIERS                                                                               \
  R"("modifiers":{"description":"Modifier keys held during the gesture, joined by \"+\" (\"ctrl+shift\") or as a list. Names: ctrl, shift, alt, super (also cmd, option, control, command).","anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}]})"

constexpr Tool kTools[] = {
    {"screenshot", "screenshot", Picture::kScreenshot, {}, {}, "Take a screenshot",
     "Takes a screenshot of a display and returns it as an image. Coordinates you pass to every "
     "other tool are read in the pixels of the latest image you were sent, so take a new "
     "screenshot whenever you are unsure what the screen shows. Give region (in pixels of the "
     "latest image) to look closer at part of the screen; enlarge scales a small region up for "
     "reading small text. Positions you give afterwards are in the pixels of that closer image.",
     R"({"type":"object","properties":{)"
     R"("display_id":{"type":"integer","description":"The display to capture, an id from the displays tool. Default: the display with the frontmost window."},)"
     R"("region":{"type":"object","description":"Part of the screen to capture, in pixels of the last screenshot you were sent.","properties":{"x":{"type":"number"},"y":{"type":"number"},"width":{"type":"number","exclusiveMinimum":0},"height":{"type":"number","exclusiveMinimum":0}},"required":["x","y","width","height"],"additionalProperties":false},)"
     R"("enlarge":{"type":"boolean","description":"With region: scale a small region up to the full picture size."})"
     R"(},"additionalProperties":false})"},
    {"click", "click", Picture::kCapture, kXY, kClickKeys, "Click",
     "Clicks a mouse button at a point of the screen, given in pixels of the last screenshot you "
     "were sent. count 2 double-clicks, count 3 triple-clicks (selects a line). Answers with a "
     "screenshot taken after the click.",
     R"({"type":"object","properties":{)" ZIVRA_X "," ZIVRA_Y "," ZIVRA_BUTTON
     R"(,"count":{"type":"integer","minimum":1,"maximum":3,"description":"1 click (default), 2 double click, 3 triple click."},)" ZIVRA_MODIFIERS
     R"(},"required":["x","y"],"additionalProperties":false})"},
    {"move", "move", Picture::kCapture, kXY, kClickKeys, "Move the mouse",
     "Moves the mouse pointer to a point given in pixels of the last screenshot you were sent "
     "(to hover). A held button stays held. Answers with a screenshot.",
     R"({"type":"object","properties":{)" ZIVRA_X "," ZIVRA_Y "," ZIVRA_MODIFIERS
     R"(},"required":["x","y"],"additionalProperties":false})"},
    {"drag", "drag", Picture::kCapture, kDragPoints, kClickKeys, "Drag",
     "Presses the left button at (x, y), moves to (to_x, to_y) and releases there; or, with path, "
     "presses at the first point, moves through the others and releases at the last. All points "
     "are in pixels of the last screenshot you were sent. Answers with a screenshot.",
     R"({"type":"object","properties":{)" ZIVRA_X "," ZIVRA_Y
     R"(,"to_x":{"type":"number","description":"Horizontal end position in pixels of the last screenshot."},)"
     R"("to_y":{"type":"number","description":"Vertical end position in pixels of the last screenshot."},)"
     R"("path":{"type":"array","minItems":2,"description":"Points to drag through, in pixels of the last screenshot; replaces x, y, to_x and to_y.","items":{"type":"object","properties":{"x":{"type":"number"},"y":{"type":"number"}},"required":["x","y"],"additionalProperties":false}},)" ZIVRA_MODIFIERS
     R"(},"additionalProperties":false})"},
    {"scroll", "scroll", Picture::kCapture, kXY, kScrollKeys, "Scroll",
     "Turns the mouse wheel with the pointer at a point given in pixels of the last screenshot "
     "you were sent. dy is in wheel clicks: negative scrolls down, positive up; dx negative "
     "scrolls left, positive right. Hold ctrl to zoom in many applications. Answers with a "
     "screenshot.",
     R"({"type":"object","properties":{)" ZIVRA_X "," ZIVRA_Y
     R"(,"dx":{"type":"integer","description":"Sideways wheel clicks: negative left, positive right."},)"
     R"("dy":{"type":"integer","description":"Vertical wheel clicks: negative down, positive up."},)" ZIVRA_MODIFIERS
     R"(},"required":["x","y"],"additionalProperties":false})"},
    {"mouse_down", "mouse_down", Picture::kCapture, kXY, kPointerKeys, "Press a mouse button",
     "Presses a mouse button and keeps it down (release it later with mouse_up), optionally "
     "moving first to a point in pixels of the last screenshot you were sent. Answers with a "
     "screenshot.",
     R"({"type":"object","properties":{)" ZIVRA_X "," ZIVRA_Y "," ZIVRA_BUTTON "," ZIVRA_MODIFIERS
     R"(},"additionalProperties":false})"},
    {"mouse_up", "mouse_up", Picture::kCapture, kXY, kPointerKeys, "Release a mouse button",
     "Releases a mouse button pressed with mouse_down, optionally moving first to a point in "
     "pixels of the last screenshot you were sent. Answers with a screenshot.",
     R"({"type":"object","properties":{)" ZIVRA_X "," ZIVRA_Y "," ZIVRA_BUTTON "," ZIVRA_MODIFIERS
     R"(},"additionalProperties":false})"},
    {"type", "type", Picture::kCapture, {}, kTypeKeys, "Type text",
     "Types text into the focused window exactly as given, any characters and any keyboard "
     "layout. Use key for shortcuts and special keys. Answers with a screenshot.",
     R"({"type":"object","properties":{"text":{"type":"string","description":"The text to type."}},"required":["text"],"additionalProperties":false})"},
    {"key", "press", Picture::kCapture, {}, kPressKeys, "Press keys",
     "Presses key combinations: names joined by \"+\" for keys held together (\"ctrl+c\", "
     "\"ctrl+shift+Prior\"), several combinations separated by spaces are pressed one after "
     "another (\"Down Down Return\"). Keys are X key names (Return, Tab, Escape, BackSpace, "
     "Delete, Page_Down, Home, F5, KP_Enter, XF86AudioMute) or single characters. hold_ms keeps "
     "each combination down that long. Answers with a screenshot.",
     R"({"type":"object","properties":{)"
     R"("keys":{"type":"string","minLength":1,"description":"Combinations separated by spaces, each of names joined by \"+\"."},)"
     R"("hold_ms":{"type":"integer","minimum":0,"maximum":10000,"description":"How long each combination stays down, in milliseconds (default 15)."})"
     R"(},"required":["keys"],"additionalProperties":false})"},
    {"wait", "wait", Picture::kCapture, {}, kWaitKeys, "Wait",
     "Waits for the screen to settle (after a page load or an animation) and answers with a "
     "screenshot.",
     R"({"type":"object","properties":{)"
     R"("settle_ms":{"type":"integer","minimum":0,"maximum":5000,"description":"Fixed pause in milliseconds (default 350)."},)"
     R"("still_ms":{"type":"integer","minimum":0,"maximum":3000,"description":"Then wait up to this long for the screen to stop changing."})"
     R"(},"additionalProperties":false})"},
    {"cursor_position", "cursor_position", Picture::kNone, {}, {}, "Where is the pointer",
     "Tells where the mouse pointer is, in pixels of the last screenshot you were sent, with the "
     "frontmost application. No screenshot.",
     R"({"type":"object","properties":{},"additionalProperties":false})"},
    {"open_app", "open_app", Picture::kCapture, {}, kAppKeys, "Open an application",
     "Opens an application by its desktop file id or name (\"org.gnome.TextEditor\", "
     "\"firefox\"), or brings it to the front when it already runs, and answers with a "
     "screenshot once it is frontmost.",
     R"({"type":"object","properties":{"app":{"type":"string","minLength":1,"description":"Desktop file id or name, or an absolute path to a .desktop file."}},"required":["app"],"additionalProperties":false})"},
    {"activate", "activate", Picture::kAfter, {}, kPidKeys, "Bring a process to the front",
     "Brings the front window of a process to the front (the pid of \"frontmost\" in earlier "
     "results) and answers with a screenshot.",
     R"({"type":"object","properties":{"pid":{"type":"integer","minimum":1,"description":"Process id."}},"required":["pid"],"additionalProperties":false})"},
    {"windows", "windows", Picture::kNone, {}, kBundleKeys, "List an application's windows",
     "Lists the on-screen windows of one application, front to back, with titles and global "
     "bounds (not screenshot pixels). No screenshot.",
     R"({"type":"object","properties":{"bundle_id":{"type":"string","minLength":1,"description":"The application's desktop file id, as resolve_app reports it."}},"required":["bundle_id"],"additionalProperties":false})"},
    {"displays", "displays", Picture::kNone, {}, {}, "List the displays",
     "Lists the displays (monitors), main first, with their ids for screenshot's display_id and "
     "their global bounds. No screenshot.",
     R"({"type":"object","properties":{},"additionalProperties":false})"},
    {"resolve_app", "resolve_app", Picture::kNone, {}, kAppKeys, "Find an application",
     "Finds an installed application by desktop file id or name and tells its bundle_id (desktop "
     "file id), name and path. No screenshot.",
     R"({"type":"object","properties":{"app":{"type":"string","minLength":1,"description":"Desktop file id or name."}},"required":["app"],"additionalProperties":false})"},
    {"probe", "probe", Picture::kNone, kXY, {}, "Inspect the desktop",
     "Reports the permissions, the frontmost application and the pointer, and, given x and y in "
     "pixels of the last screenshot you were sent, the application whose window is at that "
     "point. No screenshot.",
     R"({"type":"object","properties":{)" ZIVRA_X "," ZIVRA_Y R"(},"additionalProperties":false})"},
};

#undef ZIVRA_X
#undef ZIVRA_Y
#undef ZIVRA_BUTTON
#undef ZIVRA_MODIFIERS

bool hasPoint(const Json& arguments, const PointKeys& keys) {
  return arguments.contains(keys.x) || arguments.contains(keys.y);
}

// Maps the point under `keys` into `request`. A point whose parts are not both numbers, read as
// zivra reads them, is passed on as it is, so that zivra reports it the way it reports any
// malformed point.
void mapPoint(const Json& arguments, const PointKeys& keys, const Frame& frame, Json& request) {
  if (std::optional<Point> pixel = point(arguments, keys.x, keys.y)) {
    Point global = toGlobal(frame, *pixel);
    request[keys.x] = global.x;
    request[keys.y] = global.y;
    return;
  }
  if (const Json* x = field(arguments, keys.x)) request[keys.x] = *x;
  if (const Json* y = field(arguments, keys.y)) request[keys.y] = *y;
}

std::optional<std::string> translateClick(const Json& arguments, Json& request) {
  int count = 1;
  if (auto it = arguments.find("count"); it != arguments.end()) {
    std::optional<double> n = number(&*it);
    if (!n || (*n != 1 && *n != 2 && *n != 3)) return "count must be 1, 2 or 3";
    count = static_cast<int>(*n);
  }
  constexpr std::string_view kByCount[] = {"click", "double_click", "triple_click"};
  request["op"] = kByCount[count - 1];
  auto button = arguments.find("button");
  if (button == arguments.end() || *button == "left") return std::nullopt;
  // zivra's own right click takes no "button"; it is the one that every zivra has.
  if (*button == "right" && count == 1) {
    request["op"] = "right_click";
    return std::nullopt;
  }
  request["button"] = *button;
  return std::nullopt;
}

void translatePath(const Json& path, const Frame& frame, Json& request) {
  if (!path.is_array()) {
    request["path"] = path;
    return;
  }
  Json mapped = Json::array();
  for (const Json& point : path) {
    if (!point.is_object()) {
      mapped.push_back(point);
      continue;
    }
    Json out = point;
    mapPoint(point, kXY[0], frame, out);
    mapped.push_back(std::move(out));
  }
  request["path"] = std::move(mapped);
}

std::optional<std::string> translateScreenshot(const Json& arguments, const Frame& frame,
                                               Json& capture) {
  if (auto it = arguments.find("display_id"); it != arguments.end()) capture["display_id"] = *it;
  if (auto it = arguments.find("enlarge"); it != arguments.end()) capture["enlarge"] = *it;
  auto region = arguments.find("region");
  if (region == arguments.end()) return std::nullopt;
  auto finite = [&](std::string_view key) {
    std::optional<double> n = number(field(*region, key));
    return n && std::isfinite(*n) ? n : std::nullopt;
  };
  std::optional<double> x = finite("x"), y = finite("y"), width = finite("width"), height = finite("height");
  if (!x || !y || !width || !height) return "region needs numbers x, y, width and height";
  capture["region"] = capture::rectObject(toGlobal(frame, Rect{*x, *y, *width, *height}));
  return std::nullopt;
}

// Settle and stillness options apply to the ops that settle before they report.
void addWaits(const Tool& tool, const Options& options, bool withCapture, Json& request) {
  // The automatic picture after acting waits for the screen to settle; a pause the caller asked
  // for by name stays a fixed pause.
  const bool pauseAsked = request.contains("settle_ms");
  if (withCapture && tool.picture == Picture::kCapture && !pauseAsked && settleMode(options) == "auto") {
    request["settle"] = "auto";
  }
  if (options.settleMs && !pauseAsked) request["settle_ms"] = *options.settleMs;
  if (withCapture && options.stillMs && !request.contains("still_ms") && tool.picture != Picture::kScreenshot) {
    request["still_ms"] = *options.stillMs;
  }
}

}  // namespace

const Tool* findTool(std::string_view name) {
  for (const Tool& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

Json toolList() {
  Json list = Json::array();
  for (const Tool& tool : kTools) {
    bool acts = tool.picture == Picture::kCapture || tool.picture == Picture::kAfter;
    Json annotations{{"title", tool.title}, {"readOnlyHint", !acts}, {"openWorldHint", false}};
    if (acts) annotations["destructiveHint"] = false;
    list.push_back(Json{{"name", tool.name},
                        {"title", tool.title},
                        {"description", tool.description},
                        {"inputSchema", Json::parse(tool.inputSchema)},
                        {"annotations", std::move(annotations)}});
  }
  return list;
}

bool needsFrame(const Tool& tool, const Json& arguments) {
  if (!arguments.is_object()) return false;
  for (const PointKeys& keys : tool.points) {
    if (hasPoint(arguments, keys)) return true;
  }
  return arguments.contains("path") || (tool.picture == Picture::kScreenshot && arguments.contains("region"));
}

Json captureOptions(const Options& options) {
  Json capture{{"max_long_side", options.maxLongSide}};
  if (options.format) capture["format"] = *options.format;
  if (options.quality) capture["quality"] = *options.quality;
  if (options.maxImageBytes) capture["max_base64_bytes"] = *options.maxImageBytes;
  if (!options.excludeApps.empty()) capture["exclude_apps"] = options.excludeApps;
  return capture;
}

std::variant<Json, std::string> buildRequest(const Tool& tool, const Json& arguments,
                                             const Frame& frame, const Options& options) {
  if (!arguments.is_object()) return std::string("arguments must be an object");
  Json request{{"op", tool.op}};
  for (std::string_view key : tool.keys) {
    if (auto it = arguments.find(key); it != arguments.end()) request[key] = *it;
  }
  bool path = tool.name == "drag" && arguments.contains("path");
  if (path) {
    translatePath(arguments["path"], frame, request);
  } else {
    for (const PointKeys& keys : tool.points) {
      if (hasPoint(arguments, keys)) mapPoint(arguments, keys, frame, request);
    }
  }
  if (tool.name == "click") {
    if (auto error = translateClick(arguments, request)) return *error;
  }
  if (tool.name == "cursor_position") request["settle_ms"] = 0;

  bool withCapture = false;
  if (tool.picture == Picture::kScreenshot) {
    Json capture = captureOptions(options);
    if (auto error = translateScreenshot(arguments, frame, capture)) return *error;
    request["capture"] = std::move(capture);
    withCapture = true;
  } else if (tool.picture == Picture::kCapture && options.autoScreenshot) {
    request["capture"] = captureOptions(options);
    withCapture = true;
  }
  if (tool.picture == Picture::kCapture || tool.picture == Picture::kScreenshot) {
    addWaits(tool, options, withCapture, request);
  }
  return request;
}

Json followUpScreenshot(const Options& options) {
  Json request{{"op", "screenshot"}, {"capture", captureOptions(options)}};
  if (settleMode(options) == "auto") request["settle"] = "auto";
  if (options.settleMs) request["settle_ms"] = *options.settleMs;
  if (options.stillMs) request["still_ms"] = *options.stillMs;
  return request;
}

}  // namespace zivra::mcp
