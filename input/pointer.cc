/*
 * Turns pointer requests into mouse, wheel and modifier events posted to an input sink. A handler
 * passes the gate, reads and checks its fields, and only then opens the sink, so a rejected
 * request posts nothing; the gesture functions then play the events with their pauses, and
 * finish() reports either the handler's outcome or the interruption. Points from a request are
 * clamped to the displays unless a move asks for raw coordinates. Modifier flags are held around
 * the gesture itself, after the pointer has moved into place, and let go before the operation
 * ends.
 */
#include "input/pointer.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "displays/display.h"
#include "input/keyboard.h"
#include "input/gate.h"
#include "input/pacing.h"

namespace zivra::input {
namespace {

using platform::ModifierEvent;
using platform::MouseAction;
using platform::MouseEvent;
using platform::WheelEvent;

// Ties a button's request name to its pair of actions, so that name lookup and event choice read
// the same row.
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

// Without modifiers neither event nor pause is made, so a plain gesture loses no time.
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
  // Unsigned subtraction wraps by definition: -2147483648 converts to 2147483648, and 0 minus that
  // is 2147483648 again, where a signed negation would overflow.
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

}  // namespace

void moveMouse(platform::InputSink& sink, Point point) {
  sink.post(MouseEvent{MouseAction::kMoved, point, 0});
}

// The pointer arrives first, and the modifiers are then pressed and let go in place; with no flags
// just the motion is posted.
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
  // A count of zero or less still clicks once.
  int64_t clicks = count < 1 ? 1 : count;
  for (int64_t i = 1; i <= clicks; ++i) {
    // The last field numbers the click within the series, so a double click sends a pair with 1
    // and then a pair with 2.
    sink.post(MouseEvent{actions.down, point, i});
    pause(sink, kPressToRelease);
    sink.post(MouseEvent{actions.up, point, i});
    // The modifiers stay down across the whole series and come up with the last release, before
    // the closing pause.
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
  // The modifiers are already down at this point, and they outlast the button's release below, so
  // the drag is modified from start to end.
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
    // t runs from 1 / kDragSteps to 1, so the start, where the button went down, is not repeated
    // and the last step reaches the end point. From x 100 to x 300, t = 0.5 gives 200.
    double t = static_cast<double>(i) / kDragSteps;
    steps[i - 1] = Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
  }
  dragThrough(sink, from, steps, to, modifiers);
}

void dragPath(platform::InputSink& sink, std::span<const Point> path, uint64_t modifiers) {
  if (path.size() < 2) return;
  // Two points are a straight line and get interpolated steps; a longer path is played through its
  // own points alone.
  if (path.size() == 2) {
    drag(sink, path[0], path[1], modifiers);
    return;
  }
  // The first point is left out of the steps because the press happens there.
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
  // Both deltas zero still gives one event without motion. The loop must run at least once,
  // because the modifiers are released inside it.
  if (events == 0) events = 1;
  for (uint32_t i = 0; i < events; ++i) {
    // The vertical direction comes first. With dx 0 and dy -3, three events of -1 and 0 go out.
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
  // The last field is true when no point was given; the event then acts where the pointer is, and
  // the default point is only a filler.
  sink.post(MouseEvent{down ? actions.down : actions.up, at.value_or(Point{}), 0, !at});
  // Finishing a sink releases what it holds, so a press meant to outlast the operation is declared
  // here.
  if (down) sink.leaveButtonsDown();
  // Unlike a pressed button, the modifiers do not outlast this call.
  releaseModifiers(sink, modifiers);
}

// The fraction is cut towards zero: 2.9 gives 2 and -0.9 gives 0. That is why the lower bound lies
// one below the smallest integer: -2147483648.5 still truncates to -2147483648.
int32_t lineDelta(std::optional<double> value) {
  // Only values with a signed 32-bit truncation are meaningful; anything else scrolls nothing
  // rather than wrapping around.
  if (!value || !std::isfinite(*value) || *value <= -2147483649.0 || *value >= 2147483648.0) {
    return 0;
  }
  return static_cast<int32_t>(std::trunc(*value));
}

namespace {

// The request's "modifiers", or the failure naming an unknown one.
OrFailure<uint64_t> requestModifiers(const Request& request) {
  ModifiersParse parsed = parseModifiers(request.field("modifiers"), modifierFlags());
  if (!parsed.error.empty()) return Outcome::failure("bad_request: " + parsed.error);
  return parsed.flags;
}

// The request's "button", left when absent, or the failure naming what is not a button.
OrFailure<Button> requestButton(const Request& request) {
  const Json* value = request.field("button");
  if (value == nullptr) return Button::kLeft;
  std::optional<Button> button =
      value->is_string() ? buttonNamed(value->get_ref<const std::string&>()) : std::nullopt;
  // Covers unknown names and values that are no string; the message quotes the latter as JSON
  // text.
  if (!button) {
    return Outcome::failure("bad_request: unknown button: " +
                            (value->is_string() ? value->get<std::string>() : value->dump()));
  }
  return *button;
}

// The points of "path", each clamped; none unless it is an array of at least two objects with
// usable "x" and "y".
std::optional<std::vector<Point>> requestPath(const Request& request, const displays::Desktop& desktop,
                                              const Json& path) {
  if (!path.is_array() || path.size() < 2) return std::nullopt;
  std::vector<Point> points;
  for (const Json& entry : path) {
    std::optional<Point> p = point(entry, "x", "y");
    // One unusable point rejects the whole path, so no drag skips over it.
    if (!p) return std::nullopt;
    points.push_back(clamp(request, desktop, *p));
  }
  return points;
}

// Ends the gesture: the failure "interrupted" when a stop came meanwhile, else `done`.
Outcome finish(const Request& request, platform::InputSink& sink, Outcome done) {
  if (std::optional<Outcome> interrupted = finishInput(request, sink)) return std::move(*interrupted);
  return done;
}

}  // namespace

Point clamp(const Request& request, const displays::Desktop& desktop, Point p) {
  return desktop.displays.clamp(p, request.field("display_id"));
}

Outcome handleMove(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/false)) return std::move(*refused);
  std::optional<Point> p = request.point("x", "y");
  if (!p) return Outcome::failure("bad_request: x and y are required");
  const Json* raw = request.field("raw");
  // Only a JSON true switches clamping off; 1 or "true" leaves it on.
  bool unclamped = raw != nullptr && raw->is_boolean() && raw->get<bool>();
  Point target = unclamped ? *p : clamp(request, desktop, *p);
  OrFailure<uint64_t> modifiers = requestModifiers(request);
  if (!modifiers) return modifiers.failure();
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  moveMouse(*sink, target, *modifiers);
  // With a picture asked for, it settles first; otherwise it answers at once.
  return finish(request, *sink, request.field("capture") != nullptr ? Outcome::settled() : Outcome::snapshot());
}

Outcome handleClick(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/false)) return std::move(*refused);
  std::optional<Point> p = request.point("x", "y");
  if (!p) return Outcome::failure("bad_request: x and y are required");
  Point target = clamp(request, desktop, *p);
  // "right_click" reads no button.
  OrFailure<Button> button = request.op == "right_click" ? OrFailure<Button>(Button::kRight) : requestButton(request);
  if (!button) return button.failure();
  OrFailure<uint64_t> modifiers = requestModifiers(request);
  if (!modifiers) return modifiers.failure();
  // The remaining operations, "right_click" among them, click once.
  int64_t count = request.op == "double_click" ? 2 : request.op == "triple_click" ? 3 : 1;
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  // A button left down by "mouse_down" would turn the click into a drag: it comes up first,
  // where the pointer is, as "mouse_up" without a point would let it up.
  for (MouseAction release : desktop.platform.releasesOfHeldButtons()) {
    sink->post(MouseEvent{release, {}, 0, true});
  }
  click(*sink, target, *button, count, *modifiers);
  return finish(request, *sink, Outcome::settled());
}

Outcome handleDrag(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/false)) return std::move(*refused);
  std::vector<Point> path;
  // A "path" takes precedence: x, y, to_x and to_y are then not read, and a bad path fails rather
  // than falling back to them.
  if (const Json* value = request.field("path")) {
    std::optional<std::vector<Point>> points = requestPath(request, desktop, *value);
    if (!points) return Outcome::failure("bad_request: path needs at least two points with x and y");
    path = std::move(*points);
  } else {
    std::optional<Point> from = request.point("x", "y");
    std::optional<Point> to = request.point("to_x", "to_y");
    if (!from || !to) return Outcome::failure("bad_request: x, y, to_x and to_y are required");
    // The two ends form a path of two points, which dragPath() plays as a straight drag.
    path.push_back(clamp(request, desktop, *from));
    path.push_back(clamp(request, desktop, *to));
  }
  OrFailure<uint64_t> modifiers = requestModifiers(request);
  if (!modifiers) return modifiers.failure();
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  dragPath(*sink, path, *modifiers);
  return finish(request, *sink, Outcome::settled());
}

Outcome handleScroll(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/false)) return std::move(*refused);
  std::optional<Point> at = request.point("x", "y");
  // Without a point no move is made, and the wheel turns where the pointer already is.
  if (at) at = clamp(request, desktop, *at);
  int32_t dx = lineDelta(request.number("dx"));
  int32_t dy = lineDelta(request.number("dy"));
  OrFailure<uint64_t> modifiers = requestModifiers(request);
  if (!modifiers) return modifiers.failure();
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  scroll(*sink, at, dx, dy, *modifiers);
  return finish(request, *sink, Outcome::settled());
}

Outcome handleMouseButton(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/false)) return std::move(*refused);
  std::optional<Point> at = request.point("x", "y");
  if (at) at = clamp(request, desktop, *at);
  OrFailure<Button> button = requestButton(request);
  if (!button) return button.failure();
  OrFailure<uint64_t> modifiers = requestModifiers(request);
  if (!modifiers) return modifiers.failure();
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  // An operation other than "mouse_down" releases the button.
  pressButton(*sink, at, *button, request.op == "mouse_down", *modifiers);
  return finish(request, *sink, Outcome::settled());
}

}  // namespace zivra::input
