#include "input/pointer.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "displays/display.h"
#include "input/keyboard.h"
#include "input/pacing.h"
#include "platform/screen.h"

namespace zivra::input {
namespace {

using platform::ModifierEvent;
using platform::MouseAction;
using platform::MouseEvent;
using platform::WheelEvent;

struct ButtonName {
  std::string_view name;
  Button button;
  MouseAction down;
  MouseAction up;
};
constexpr ButtonName kButtons[] = {
    {"left", Button::kLeft, MouseAction::kLeftDown, MouseAction::kLeftUp},
    {"middle", Button::kMiddle, MouseAction::kMiddleDown, MouseAction::kMiddleUp},
    {"right", Button::kRight, MouseAction::kRightDown, MouseAction::kRightUp},
    {"back", Button::kBack, MouseAction::kBackDown, MouseAction::kBackUp},
    {"forward", Button::kForward, MouseAction::kForwardDown, MouseAction::kForwardUp},
};

const ButtonName& entryOf(Button button) {
  for (const ButtonName& entry : kButtons) {
    if (entry.button == button) return entry;
  }
  return kButtons[0];
}

void holdModifiers(platform::InputSink& sink, uint64_t modifiers) {
  if (modifiers == 0) return;
  sink.post(ModifierEvent{modifiers, true});
  pause(sink, kAfterModifiers);
}

void releaseModifiers(platform::InputSink& sink, uint64_t modifiers) {
  if (modifiers != 0) sink.post(ModifierEvent{modifiers, false});
}

int32_t sign(int32_t value) { return (value > 0) - (value < 0); }

// |value| as an unsigned 32-bit number, so that the most negative delta has a magnitude too.
uint32_t magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

}  // namespace

void moveMouse(platform::InputSink& sink, Point point) {
  sink.post(MouseEvent{MouseAction::kMoved, point, 0});
}

void moveMouse(platform::InputSink& sink, Point point, uint64_t modifiers) {
  moveMouse(sink, point);
  holdModifiers(sink, modifiers);
  releaseModifiers(sink, modifiers);
}

std::optional<Button> buttonNamed(std::string_view name) {
  for (const ButtonName& entry : kButtons) {
    if (entry.name == name) return entry.button;
  }
  return std::nullopt;
}

void click(platform::InputSink& sink, Point point, bool right, int64_t count) {
  click(sink, point, right ? Button::kRight : Button::kLeft, count, 0);
}

void click(platform::InputSink& sink, Point point, Button button, int64_t count,
           uint64_t modifiers) {
  moveMouse(sink, point);
  pause(sink, kAfterMove);
  holdModifiers(sink, modifiers);
  const ButtonName& actions = entryOf(button);
  int64_t clicks = count < 1 ? 1 : count;
  for (int64_t i = 1; i <= clicks; ++i) {
    sink.post(MouseEvent{actions.down, point, i});
    pause(sink, kPressToRelease);
    sink.post(MouseEvent{actions.up, point, i});
    if (i == clicks) releaseModifiers(sink, modifiers);
    pause(sink, kAfterRelease);
  }
}

namespace {

// Moves to `from`, presses the left button there, one drag motion at each step followed by the
// step pause, and releases at `to`.
void dragThrough(platform::InputSink& sink, Point from, std::span<const Point> steps, Point to,
                 uint64_t modifiers) {
  moveMouse(sink, from);
  pause(sink, kAfterMove);
  holdModifiers(sink, modifiers);
  sink.post(MouseEvent{MouseAction::kLeftDown, from, 0});
  pause(sink, kAfterDragPress);
  for (const Point& step : steps) {
    sink.post(MouseEvent{MouseAction::kLeftDragged, step, 0});
    pause(sink, kAfterDragStep);
  }
  sink.post(MouseEvent{MouseAction::kLeftUp, to, 0});
  releaseModifiers(sink, modifiers);
}

}  // namespace

void drag(platform::InputSink& sink, Point from, Point to, uint64_t modifiers) {
  std::array<Point, kDragSteps> steps;
  for (int i = 1; i <= kDragSteps; ++i) {
    double t = static_cast<double>(i) / kDragSteps;
    steps[i - 1] = Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
  }
  dragThrough(sink, from, steps, to, modifiers);
}

void dragPath(platform::InputSink& sink, std::span<const Point> path, uint64_t modifiers) {
  if (path.size() < 2) return;
  if (path.size() == 2) {
    drag(sink, path[0], path[1], modifiers);
    return;
  }
  dragThrough(sink, path.front(), path.subspan(1), path.back(), modifiers);
}

void scroll(platform::InputSink& sink, std::optional<Point> at, int32_t dx, int32_t dy,
            uint64_t modifiers) {
  if (at) {
    moveMouse(sink, *at);
    pause(sink, kAfterMove);
  }
  holdModifiers(sink, modifiers);
  uint32_t events = std::max(magnitude(dx), magnitude(dy));
  if (events == 0) events = 1;
  for (uint32_t i = 0; i < events; ++i) {
    sink.post(WheelEvent{sign(dy), sign(dx)});
    if (i + 1 == events) releaseModifiers(sink, modifiers);
    pause(sink, kAfterWheel);
  }
}

void pressButton(platform::InputSink& sink, std::optional<Point> at, Button button, bool down,
                 uint64_t modifiers) {
  if (at) {
    moveMouse(sink, *at);
    pause(sink, kAfterMove);
  }
  holdModifiers(sink, modifiers);
  const ButtonName& actions = entryOf(button);
  sink.post(MouseEvent{down ? actions.down : actions.up, at.value_or(Point{}), 0, !at});
  if (down) sink.leaveButtonsDown();
  releaseModifiers(sink, modifiers);
}

int32_t lineDelta(std::optional<double> value) {
  // Only values with a signed 32-bit truncation are meaningful; anything else scrolls nothing
  // rather than wrapping around.
  if (!value || !std::isfinite(*value) || *value <= -2147483649.0 || *value >= 2147483648.0) {
    return 0;
  }
  return static_cast<int32_t>(std::trunc(*value));
}

namespace {

// The request's "modifiers"; ends the run when a name is unknown.
uint64_t requestModifiers() {
  ModifiersParse parsed = parseModifiers(app::field(app::request, "modifiers"), app::modifierFlags);
  if (!parsed.error.empty()) app::fail("bad_request: " + parsed.error);
  return parsed.flags;
}

// The request's "button", left when absent; ends the run when it names no button.
Button requestButton() {
  const Json* value = app::field(app::request, "button");
  if (value == nullptr) return Button::kLeft;
  std::optional<Button> button =
      value->is_string() ? buttonNamed(value->get_ref<const std::string&>()) : std::nullopt;
  if (!button) {
    app::fail("bad_request: unknown button: " +
              (value->is_string() ? value->get<std::string>() : value->dump()));
  }
  return *button;
}

// The points of "path", each clamped; none unless it is an array of at least two objects with
// usable "x" and "y".
std::optional<std::vector<Point>> requestPath(const Json& path) {
  if (!path.is_array() || path.size() < 2) return std::nullopt;
  std::vector<Point> points;
  for (const Json& entry : path) {
    std::optional<Point> p = app::point(entry, "x", "y");
    if (!p) return std::nullopt;
    points.push_back(displays::clampToDisplay(*p));
  }
  return points;
}

}  // namespace

void handleMove() {
  app::requireInput();
  app::refuseRegionOffDisplay();
  std::optional<Point> p = app::point(app::request, "x", "y");
  if (!p) app::fail("bad_request: x and y are required");
  const Json* raw = app::field(app::request, "raw");
  bool unclamped = raw != nullptr && raw->is_boolean() && raw->get<bool>();
  Point target = unclamped ? *p : displays::clampToDisplay(*p);
  uint64_t modifiers = requestModifiers();
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  moveMouse(*sink, target, modifiers);
  finishInput(*sink);
  if (app::field(app::request, "capture") != nullptr) app::settleAndReport();
  app::emit(app::state(false));
}

void handleClick() {
  app::requireInput();
  app::refuseRegionOffDisplay();
  std::optional<Point> p = app::point(app::request, "x", "y");
  if (!p) app::fail("bad_request: x and y are required");
  Point target = displays::clampToDisplay(*p);
  // "right_click" reads no button.
  Button button = app::op == "right_click" ? Button::kRight : requestButton();
  uint64_t modifiers = requestModifiers();
  int64_t count = app::op == "double_click" ? 2 : app::op == "triple_click" ? 3 : 1;
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  // A button left down by "mouse_down" would turn the click into a drag: it comes up first,
  // where the pointer is, as "mouse_up" without a point would let it up.
  for (MouseAction release : platform::releasesOfHeldButtons()) {
    sink->post(MouseEvent{release, {}, 0, true});
  }
  click(*sink, target, button, count, modifiers);
  finishInput(*sink);
  app::settleAndReport();
}

void handleDrag() {
  app::requireInput();
  app::refuseRegionOffDisplay();
  std::vector<Point> path;
  if (const Json* value = app::field(app::request, "path")) {
    std::optional<std::vector<Point>> points = requestPath(*value);
    if (!points) app::fail("bad_request: path needs at least two points with x and y");
    path = std::move(*points);
  } else {
    std::optional<Point> from = app::point(app::request, "x", "y");
    std::optional<Point> to = app::point(app::request, "to_x", "to_y");
    if (!from || !to) app::fail("bad_request: x, y, to_x and to_y are required");
    path.push_back(displays::clampToDisplay(*from));
    path.push_back(displays::clampToDisplay(*to));
  }
  uint64_t modifiers = requestModifiers();
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  dragPath(*sink, path, modifiers);
  finishInput(*sink);
  app::settleAndReport();
}

void handleScroll() {
  app::requireInput();
  app::refuseRegionOffDisplay();
  std::optional<Point> at = app::point(app::request, "x", "y");
  if (at) at = displays::clampToDisplay(*at);
  int32_t dx = lineDelta(app::number(app::field(app::request, "dx")));
  int32_t dy = lineDelta(app::number(app::field(app::request, "dy")));
  uint64_t modifiers = requestModifiers();
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  scroll(*sink, at, dx, dy, modifiers);
  finishInput(*sink);
  app::settleAndReport();
}

void handleMouseButton() {
  app::requireInput();
  app::refuseRegionOffDisplay();
  std::optional<Point> at = app::point(app::request, "x", "y");
  if (at) at = displays::clampToDisplay(*at);
  Button button = requestButton();
  uint64_t modifiers = requestModifiers();
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  pressButton(*sink, at, button, app::op == "mouse_down", modifiers);
  finishInput(*sink);
  app::settleAndReport();
}

}  // namespace zivra::input
