/*
 * Holds the table of tools shown to a model and turns a call of one of them into the JSON request
 * that zivra runs. The arguments are first checked against the tool's schema; translation then
 * copies the pass-through keys, maps positions from picture pixels to global coordinates through
 * the frame, applies the cases special to single tools and finally adds the capture object and the
 * waits. Translation leans on that check, since it indexes arrays and reads fields without testing
 * them again. Failures travel back as error text in place of the request. The table is constant
 * and the parsed schemas are built once, so calls share no changing state.
 */
#include "mcp/tools.h"

#include <cmath>
#include <vector>

#include "capture/region.h"
#include "mcp/arguments.h"

namespace zivra::mcp {
namespace {

// Also used by translatePath, which maps every point of a drag's path under these two keys.
constexpr PointKeys kXY[] = {{"x", "y"}};
// Start and end are separate entries because translateRequest maps or skips each pair on its own.
constexpr PointKeys kDragPoints[] = {{"x", "y"}, {"to_x", "to_y"}};

// The lists name what is copied unchanged. "button" and "count" are left out here because
// translateClick turns them into an op; an argument that is neither listed nor handled by name
// during translation is dropped without an error.
constexpr std::string_view kClickKeys[] = {"modifiers"};
// Here "button" is copied as given, "left" included, since mouse_down and mouse_up keep their op
// whatever the button.
constexpr std::string_view kPointerKeys[] = {"button", "modifiers"};
constexpr std::string_view kScrollKeys[] = {"dx", "dy", "modifiers"};
constexpr std::string_view kTypeKeys[] = {"text"};
constexpr std::string_view kPressKeys[] = {"keys", "hold_ms"};
// Copying "settle_ms" and "still_ms" into the request is what lets addWaits see that the caller
// chose them and leave them alone.
constexpr std::string_view kWaitKeys[] = {"settle_ms", "still_ms"};
constexpr std::string_view kAppKeys[] = {"app"};
constexpr std::string_view kPidKeys[] = {"pid"};
constexpr std::string_view kBundleKeys[] = {"bundle_id"};
constexpr std::string_view kElementsKeys[] = {"window_id", "bundle_id", "role", "name",
                                              "all", "max_nodes", "enable"};
constexpr std::string_view kElementActionKeys[] = {"ref", "action", "text"};

// Every fact a model needs is said once: the coordinate rule in the screenshot tool and the
// server's instructions, the key and modifier names in the key tool. The rest is short, since
// the whole list sits in the model's context on every turn.
#define ZIVRA_XY R"("x":{"type":"number"},"y":{"type":"number"})"
#define ZIVRA_BUTTON R"("button":{"enum":["left","middle","right","back","forward"]})"
#define ZIVRA_MODIFIERS \
  R"("modifiers":{"anyOf":[{"type":"string"},{"type":"array","items":{"type":"string"}}],"description":"Held keys, e.g. ctrl+shift"})"
// The argument is made of string literals that the compiler joins to the raw ones around it.
// Commas between properties must therefore stand inside a literal, as in ZIVRA_XY ","
// ZIVRA_BUTTON; a bare comma would start another macro argument.
#define ZIVRA_OBJECT(properties) R"({"type":"object","properties":{)" properties R"(},"additionalProperties":false})"
#define ZIVRA_REQUIRED(properties, required) \
  R"({"type":"object","properties":{)" properties R"(},"required":[)" required R"(],"additionalProperties":false})"

// A row's position is also the index of its parsed schema, and the order here is the order of
// toolList. The first field is the name a model calls, the second the op sent: the tool "key"
// sends "press". Some names are compared literally further down ("wait", "drag", "click",
// "windows", "cursor_position"), so renaming such a row means changing those tests too.
constexpr Tool kTools[] = {
    {"screenshot", "screenshot", Picture::kScreenshot, {}, {},
     "Picture of a display. Every x/y and region you give any tool is in pixels of the latest "
     "picture you were sent (0 to width-1); take a new one when unsure. region zooms into part of "
     "the picture, enlarge scales it up for small text; later positions are in that picture.",
     ZIVRA_OBJECT(R"("display_id":{"type":"integer","description":"From displays; default: the frontmost window's"},)"
                  R"("region":{"type":"object","properties":{"x":{"type":"number"},"y":{"type":"number"},"width":{"type":"number","exclusiveMinimum":0},"height":{"type":"number","exclusiveMinimum":0}},"required":["x","y","width","height"],"additionalProperties":false},)"
                  R"("enlarge":{"type":"boolean"})")},
    {"click", "click", Picture::kCapture, kXY, kClickKeys,
     "Clicks at (x, y); count 2 double-clicks, 3 triple-clicks.",
     ZIVRA_REQUIRED(ZIVRA_XY "," ZIVRA_BUTTON R"(,"count":{"type":"integer","minimum":1,"maximum":3},)" ZIVRA_MODIFIERS, R"("x","y")")},
    {"move", "move", Picture::kCapture, kXY, kClickKeys,
     "Moves the pointer to (x, y), to hover. A held button stays held.",
     ZIVRA_REQUIRED(ZIVRA_XY "," ZIVRA_MODIFIERS, R"("x","y")")},
    {"drag", "drag", Picture::kCapture, kDragPoints, kClickKeys,
     "Drags with the left button from (x, y) to (to_x, to_y), or along path (first to last point).",
     ZIVRA_OBJECT(ZIVRA_XY R"(,"to_x":{"type":"number"},"to_y":{"type":"number"},)"
                  R"("path":{"type":"array","minItems":2,"items":{"type":"object","properties":{"x":{"type":"number"},"y":{"type":"number"}},"required":["x","y"],"additionalProperties":false}},)" ZIVRA_MODIFIERS)},
    {"scroll", "scroll", Picture::kCapture, kXY, kScrollKeys,
     "Turns the wheel at (x, y) by dy clicks (negative down) and dx (negative left). ctrl zooms "
     "in many applications.",
     ZIVRA_REQUIRED(ZIVRA_XY R"(,"dx":{"type":"integer"},"dy":{"type":"integer"},)" ZIVRA_MODIFIERS, R"("x","y")")},
    {"mouse_down", "mouse_down", Picture::kCapture, kXY, kPointerKeys,
     "Presses a mouse button and keeps it down until mouse_up; moves to (x, y) first if given.",
     ZIVRA_OBJECT(ZIVRA_XY "," ZIVRA_BUTTON "," ZIVRA_MODIFIERS)},
    {"mouse_up", "mouse_up", Picture::kCapture, kXY, kPointerKeys,
     "Releases a button pressed by mouse_down; moves to (x, y) first if given.",
     ZIVRA_OBJECT(ZIVRA_XY "," ZIVRA_BUTTON "," ZIVRA_MODIFIERS)},
    {"type", "type", Picture::kCapture, {}, kTypeKeys,
     "Types text into the focused window exactly as given, in any layout. Use key for shortcuts.",
     ZIVRA_REQUIRED(R"("text":{"type":"string"})", R"("text")")},
    {"key", "press", Picture::kCapture, {}, kPressKeys,
     "Presses key combinations: names joined by + are held together (ctrl+c, ctrl+shift+Prior), "
     "combinations separated by spaces follow each other (Down Down Return). Names: X keysyms "
     "(Return, Tab, Escape, BackSpace, Delete, Page_Down, Home, F5, XF86AudioMute) or single "
     "characters; modifiers ctrl, shift, alt, super.",
     ZIVRA_REQUIRED(R"("keys":{"type":"string","minLength":1},"hold_ms":{"type":"integer","minimum":0,"maximum":10000,"description":"How long each combination stays down"})", R"("keys")")},
    {"wait", "wait", Picture::kCapture, {}, kWaitKeys,
     "Waits settle_ms (default 350), then up to still_ms for the screen to stop changing, after a "
     "page load or animation.",
     ZIVRA_OBJECT(R"("settle_ms":{"type":"integer","minimum":0,"maximum":5000},"still_ms":{"type":"integer","minimum":0,"maximum":3000})")},
    {"cursor_position", "cursor_position", Picture::kNone, {}, {},
     "Where the pointer is, and the frontmost application.",
     ZIVRA_OBJECT("")},
    {"open_app", "open_app", Picture::kCapture, {}, kAppKeys,
     "Opens an application by desktop file id or name (org.gnome.TextEditor, firefox), or brings "
     "it to the front when it runs.",
     ZIVRA_REQUIRED(R"("app":{"type":"string","minLength":1})", R"("app")")},
    {"activate", "activate", Picture::kAfter, {}, kPidKeys,
     "Brings the front window of a process to the front.",
     ZIVRA_REQUIRED(R"("pid":{"type":"integer","minimum":1})", R"("pid")")},
    {"windows", "windows", Picture::kNone, {}, kBundleKeys,
     "Lists the windows front to back, with application, pid, title, minimised and focus; only "
     "one application's with bundle_id. Bounds are global, not picture pixels.",
     ZIVRA_OBJECT(R"("bundle_id":{"type":"string","minLength":1})")},
    {"displays", "displays", Picture::kNone, {}, {},
     "Lists the displays with the ids screenshot takes and their global bounds.",
     ZIVRA_OBJECT("")},
    {"resolve_app", "resolve_app", Picture::kNone, {}, kAppKeys,
     "Finds an installed application by desktop file id or name: its bundle_id, name and path.",
     ZIVRA_REQUIRED(R"("app":{"type":"string","minLength":1})", R"("app")")},
    {"elements", "elements", Picture::kNone, {}, kElementsKeys,
     "Lists the front window's UI elements (accessibility tree) in tree order: ref, parent index, "
     "role, name, value, states, actions, bounds in picture pixels.",
     ZIVRA_OBJECT(R"("window_id":{"type":"integer"},"bundle_id":{"type":"string"},)"
                  R"("role":{"type":"string","description":"Role substring, e.g. button"},)"
                  R"("name":{"type":"string","description":"Name substring"},)"
                  R"("all":{"type":"boolean","description":"Include hidden elements"},)"
                  R"("max_nodes":{"type":"integer","minimum":1},)"
                  R"("enable":{"type":"boolean","description":"Switch accessibility on if the app shows none"})")},
    {"element_at", "element_at", Picture::kNone, kXY, {},
     "The deepest UI element at (x, y), after its ancestors.",
     ZIVRA_REQUIRED(ZIVRA_XY, R"("x","y")")},
    {"element_action", "element_action", Picture::kCapture, {}, kElementActionKeys,
     "Does one of an element's actions, or \"focus\", or \"set_text\" with text, without the "
     "pointer.",
     ZIVRA_REQUIRED(R"("ref":{"type":"string","description":"From elements"},"action":{"type":"string"},"text":{"type":"string"})",
                    R"("ref","action")")},
    {"probe", "probe", Picture::kNone, kXY, {},
     "Reports permissions, the frontmost application, the pointer and, given (x, y), the "
     "application whose window is there.",
     ZIVRA_OBJECT(ZIVRA_XY)},
};

#undef ZIVRA_XY
#undef ZIVRA_BUTTON
#undef ZIVRA_MODIFIERS
#undef ZIVRA_OBJECT
#undef ZIVRA_REQUIRED

// The tools' schemas, parsed once.
const std::vector<Json>& schemas() {
  // Built on first use; C++ lets one thread run the initialiser while others that arrive meanwhile
  // wait for it.
  static const std::vector<Json> parsed = [] {
    std::vector<Json> list;
    // Pushed in table order, which schemaOf counts on to find a schema by index.
    for (const Tool& tool : kTools) list.push_back(Json::parse(tool.inputSchema));
    return list;
  }();
  return parsed;
}

// Takes the index from the address, so `tool` must be an element of kTools itself, as findTool
// returns it; a copy would give a meaningless offset. For the drag row, the fourth, the
// subtraction gives 3 and so the fourth schema.
const Json& schemaOf(const Tool& tool) { return schemas()[static_cast<size_t>(&tool - kTools)]; }

// A number as a model wrote it: whole numbers without a fraction.
std::string shownNumber(double value) {
  Json number = value;
  // Below 1e15 a double holds whole numbers exactly and the cast fits: 640.0 is shown as 640,
  // while 12.5 keeps its fraction. Infinity fails the size test and NaN the equality, so neither
  // reaches the cast.
  if (std::floor(value) == value && std::abs(value) < 1e15) number = static_cast<long long>(value);
  return number.dump();
}

// One part is enough, so that a half-given point still reaches mapPoint instead of being silently
// left out.
bool hasPoint(const Json& arguments, const PointKeys& keys) {
  return arguments.contains(keys.x) || arguments.contains(keys.y);
}

// Rounds down, so a width of 1279.6 is shown as 1279.
std::string whole(double value) { return std::to_string(static_cast<long long>(std::floor(value))); }

// Refuses a point outside the picture: in picture space it is a mistake, and clamped or mapped
// as it is it would become a real click at an edge or on another monitor.
std::optional<std::string> outsidePicture(const Frame& frame, Point pixel, const PointKeys& keys) {
  if (insidePicture(frame, pixel)) return std::nullopt;
  std::string size = whole(frame.width) + "x" + whole(frame.height);
  // With a 1280x800 picture and the point (1300, 20) this reads "x, y = (1300, 20) lies outside
  // the picture, which is 1280x800 pixels: x must be from 0 to 1279 and y from 0 to 799". Both
  // ranges are given even if one part is wrong, so the model can correct the call in one step.
  return std::string(keys.x) + ", " + std::string(keys.y) + " = (" + shownNumber(pixel.x) + ", " +
         shownNumber(pixel.y) + ") lies outside the picture, which is " + size + " pixels: " +
         std::string(keys.x) + " must be from 0 to " + whole(frame.width - 1) + " and " +
         std::string(keys.y) + " from 0 to " + whole(frame.height - 1);
}

// Maps the point under `keys` into `request`. A point with one part only is passed on as it is,
// so that zivra reports it the way it reports any incomplete point.
std::optional<std::string> mapPoint(const Json& arguments, const PointKeys& keys, const Frame& frame,
                                    Json& request) {
  if (std::optional<Point> pixel = point(arguments, keys.x, keys.y)) {
    // Has to come before the mapping: afterwards the numbers are global and can no longer be
    // compared with the picture's size.
    if (auto error = outsidePicture(frame, *pixel, keys)) return error;
    Point global = toGlobal(frame, *pixel);
    request[keys.x] = global.x;
    request[keys.y] = global.y;
    return std::nullopt;
  }
  // Whichever part is present goes in unmapped, and no error is returned, so the rest of the
  // request is still built.
  if (const Json* x = field(arguments, keys.x)) request[keys.x] = *x;
  if (const Json* y = field(arguments, keys.y)) request[keys.y] = *y;
  return std::nullopt;
}

// The arguments fit the schema: a count is an integer from 1 to 3.
void translateClick(const Json& arguments, Json& request) {
  // The default is a double so that value() converts either number form: 2 and 2.0 both give 2.
  const int count = static_cast<int>(arguments.value("count", 1.0));
  constexpr std::string_view kByCount[] = {"click", "double_click", "triple_click"};
  // Replaces the op taken from the table. The index is within the array only because the schema
  // has limited count to 1 to 3; a count of 0 would read before its start.
  request["op"] = kByCount[count - 1];
  auto button = arguments.find("button");
  // Left is what the three ops mean without a "button", so it is not sent.
  if (button == arguments.end() || *button == "left") return;
  // zivra's own right click takes no "button"; it is the one that every zivra has.
  if (*button == "right" && count == 1) {
    // Replaces the "click" set above. A right button with count 2 does not come here: it stays
    // "double_click" and gets "button": "right" below.
    request["op"] = "right_click";
    return;
  }
  request["button"] = *button;
}

// The path's points are objects of two numbers: the schema was checked.
std::optional<std::string> translatePath(const Json& path, const Frame& frame, Json& request) {
  Json mapped = Json::array();
  for (size_t i = 0; i < path.size(); ++i) {
    // Starts as a copy of the point in picture pixels; mapPoint reads the original and overwrites
    // x and y in the copy.
    Json out = path[i];
    // The inner message names just x and y, so the index is put in front: an error in the third
    // point begins with "path[2]: ".
    if (auto error = mapPoint(path[i], kXY[0], frame, out)) return "path[" + std::to_string(i) + "]: " + *error;
    mapped.push_back(std::move(out));
  }
  // Set after the loop, so a bad point leaves the request without a half-mapped path.
  request["path"] = std::move(mapped);
  return std::nullopt;
}

// Writes into the capture object rather than the request, because display, enlargement and region
// describe the picture and not the op.
std::optional<std::string> translateScreenshot(const Json& arguments, const Frame& frame,
                                               Json& capture) {
  if (auto it = arguments.find("display_id"); it != arguments.end()) capture["display_id"] = *it;
  if (auto it = arguments.find("enlarge"); it != arguments.end()) capture["enlarge"] = *it;
  auto region = arguments.find("region");
  if (region == arguments.end()) return std::nullopt;
  // The schema holds the region to four finite numbers.
  const Json& r = *region;
  // operator[] on a const object has no defined result for a missing key, so these reads depend on
  // the schema requiring all four.
  Rect pixels{r["x"].get<double>(), r["y"].get<double>(), r["width"].get<double>(), r["height"].get<double>()};
  // The keys here exist for the message alone, which then speaks of region.x and region.y. The
  // point compared with the picture is the region's top-left corner.
  if (auto error = outsidePicture(frame, Point{pixels.x, pixels.y}, PointKeys{"region.x", "region.y"})) return error;
  capture["region"] = capture::rectObject(toGlobal(frame, pixels));
  return std::nullopt;
}

// The reaction window zivra gives an op that acted, by default. A picture taken in a run of its
// own after another acted (activate's) asks for it by name, since zivra gives observing ops none.
constexpr int kReactMsAfterActing = 150;

// Settle and stillness options apply to the ops that settle before they report.
void addWaits(const Tool& tool, const Options& options, bool withCapture, Json& request) {
  // The automatic picture after acting, a screenshot and a wait end once the screen has settled;
  // a pause the caller asked for by name stays a fixed pause.
  const bool pauseAsked = request.contains("settle_ms");
  // An acting tool settles only if a picture comes with it; "wait" settles even with automatic
  // pictures off, since waiting is its whole purpose.
  const bool settles = tool.picture == Picture::kScreenshot || tool.name == "wait" ||
                       (withCapture && tool.picture == Picture::kCapture);
  if (settles && !pauseAsked && settleMode(options) == "auto") request["settle"] = "auto";
  // The server's pause fills in only where the caller named none.
  if (options.settleMs && !pauseAsked) request["settle_ms"] = *options.settleMs;
  // Decided apart from the pause: a "wait" with settle_ms 1000 keeps its 1000 and gets no
  // "settle", yet still receives the server's still_ms if a picture is taken and the caller gave
  // no still_ms.
  if (withCapture && options.stillMs && !request.contains("still_ms") && tool.picture != Picture::kScreenshot) {
    request["still_ms"] = *options.stillMs;
  }
}

}  // namespace

bool actsOnDesktop(const Tool& tool) {
  // "wait" is a kCapture row because its op can carry a picture, so it must be excluded by name.
  // Another tool that takes a capture without acting would need the same exception.
  return (tool.picture == Picture::kCapture || tool.picture == Picture::kAfter) && tool.name != "wait";
}

// Compares the tool's name, not its op, so "press" finds nothing. The pointer leads into the
// constant table: it stays valid for the program's life and is fit for schemaOf.
const Tool* findTool(std::string_view name) {
  for (const Tool& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

Json toolList() {
  Json list = Json::array();
  for (const Tool& tool : kTools) {
    // Hints left out take their defaults: not read-only, destructive. Acting tools are the
    // first and not the second; information tools are read-only.
    bool acts = tool.picture == Picture::kCapture || tool.picture == Picture::kAfter;
    // Goes by the picture kind alone, so "wait" gets the acting hint here although actsOnDesktop
    // leaves it out.
    Json annotations = acts ? Json{{"destructiveHint", false}} : Json{{"readOnlyHint", true}};
    list.push_back(Json{{"name", tool.name},
                        {"description", tool.description},
                        {"inputSchema", schemaOf(tool)},
                        {"annotations", std::move(annotations)}});
  }
  return list;
}

std::optional<std::string> checkToolArguments(const Tool& tool, const Json& arguments) {
  return checkArguments(schemaOf(tool), arguments);
}

bool needsFrame(const Tool& tool, const Json& arguments) {
  if (!arguments.is_object()) return false;
  for (const PointKeys& keys : tool.points) {
    // Half a point counts as well, matching what translateRequest hands to mapPoint.
    if (hasPoint(arguments, keys)) return true;
  }
  // These positions are not in tool.points and need tests of their own: a drag given only a path
  // has no x or to_x. A screenshot with just a display_id needs no frame.
  return arguments.contains("path") || (tool.picture == Picture::kScreenshot && arguments.contains("region"));
}

Json captureOptions(const Options& options) {
  Json capture{{"max_long_side", options.maxLongSide}};
  // An option that is not set leaves its key out altogether instead of sending a null or a made-up
  // default.
  if (options.format) capture["format"] = *options.format;
  if (options.quality) capture["quality"] = *options.quality;
  if (options.maxImageBytes) capture["max_base64_bytes"] = *options.maxImageBytes;
  if (!options.excludeApps.empty()) capture["exclude_apps"] = options.excludeApps;
  return capture;
}

std::variant<Json, std::string> buildRequest(const Tool& tool, const Json& arguments,
                                             const Frame& frame, const Options& options) {
  // Tested first so that a list or a bare string gets this plain message rather than one about a
  // field.
  if (!arguments.is_object()) return std::string("arguments must be an object");
  // Must precede the translation, which reads count, path and region as the schema describes them.
  if (auto error = checkToolArguments(tool, arguments)) return *error;
  return translateRequest(tool, arguments, frame, options);
}

// Calling this with unchecked arguments breaks what the helpers assume, above all the array index
// in translateClick. The frame is read only for positions, so its contents do not matter when
// needsFrame is false.
std::variant<Json, std::string> translateRequest(const Tool& tool, const Json& arguments,
                                                 const Frame& frame, const Options& options) {
  Json request{{"op", tool.op}};
  // Done before the waits are added, since addWaits looks in the request for the caller's own
  // values.
  for (std::string_view key : tool.keys) {
    if (auto it = arguments.find(key); it != arguments.end()) request[key] = *it;
  }
  // A path takes precedence: x, y, to_x and to_y given beside it are neither mapped nor sent.
  bool path = tool.name == "drag" && arguments.contains("path");
  if (path) {
    if (auto error = translatePath(arguments["path"], frame, request)) return *error;
  } else {
    for (const PointKeys& keys : tool.points) {
      // An absent point is no error here; mouse_down without x and y simply sends no position.
      if (!hasPoint(arguments, keys)) continue;
      if (auto error = mapPoint(arguments, keys, frame, request)) return *error;
    }
  }
  // Without an application the list holds every window.
  if (tool.name == "windows" && !arguments.contains("bundle_id")) request["all"] = true;
  if (tool.name == "click") translateClick(arguments, request);
  // This tool's kind is kNone, so addWaits below does not run for it and the zero stands.
  if (tool.name == "cursor_position") request["settle_ms"] = 0;

  bool withCapture = false;
  if (tool.picture == Picture::kScreenshot) {
    // The server's options go in first, then the caller's display, enlargement and region are
    // added to the same object.
    Json capture = captureOptions(options);
    if (auto error = translateScreenshot(arguments, frame, capture)) return *error;
    request["capture"] = std::move(capture);
    withCapture = true;
  } else if (tool.picture == Picture::kCapture && options.autoScreenshot) {
    request["capture"] = captureOptions(options);
    withCapture = true;
  }
  // kAfter is passed over because its picture is a separate request, and followUpScreenshot puts
  // the waits there.
  if (tool.picture == Picture::kCapture || tool.picture == Picture::kScreenshot) {
    addWaits(tool, options, withCapture, request);
  }
  return request;
}

// Carries no display or region, as it follows an action rather than a caller's request for a
// certain view.
Json followUpScreenshot(const Options& options) {
  Json request{{"op", "screenshot"}, {"capture", captureOptions(options)}};
  if (settleMode(options) == "auto") {
    request["settle"] = "auto";
    request["react_ms"] = kReactMsAfterActing;
  }
  if (options.settleMs) request["settle_ms"] = *options.settleMs;
  // addWaits withholds still_ms from a screenshot the model asked for; this one shows the effect
  // of an action, so it takes it.
  if (options.stillMs) request["still_ms"] = *options.stillMs;
  return request;
}

}  // namespace zivra::mcp
