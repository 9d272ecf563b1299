#include "input/pointer.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/globals.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "displays/display.h"
#include "input/pacing.h"

namespace zivra::input {
namespace {

using platform::MouseAction;
using platform::MouseEvent;
using platform::WheelEvent;

int32_t sign(int32_t value) { return (value > 0) - (value < 0); }

// |value| as an unsigned 32-bit number, so that the most negative delta has a magnitude too.
uint32_t magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

}  // namespace

void moveMouse(platform::InputSink& sink, Point point) {
  sink.post(MouseEvent{MouseAction::kMoved, point, 0});
}

void click(platform::InputSink& sink, Point point, bool right, int64_t count) {
  moveMouse(sink, point);
  pause(sink, kAfterMove);
  MouseAction down = right ? MouseAction::kRightDown : MouseAction::kLeftDown;
  MouseAction up = right ? MouseAction::kRightUp : MouseAction::kLeftUp;
  int64_t clicks = count < 1 ? 1 : count;
  for (int64_t i = 1; i <= clicks; ++i) {
    sink.post(MouseEvent{down, point, i});
    pause(sink, kPressToRelease);
    sink.post(MouseEvent{up, point, i});
    pause(sink, kAfterRelease);
  }
}

void drag(platform::InputSink& sink, Point from, Point to) {
  moveMouse(sink, from);
  pause(sink, kAfterMove);
  sink.post(MouseEvent{MouseAction::kLeftDown, from, 0});
  pause(sink, kAfterDragPress);
  for (int i = 1; i <= kDragSteps; ++i) {
    double t = static_cast<double>(i) / kDragSteps;
    Point step{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
    sink.post(MouseEvent{MouseAction::kLeftDragged, step, 0});
    pause(sink, kAfterDragStep);
  }
  sink.post(MouseEvent{MouseAction::kLeftUp, to, 0});
}

void scroll(platform::InputSink& sink, std::optional<Point> at, int32_t dx, int32_t dy) {
  if (at) {
    moveMouse(sink, *at);
    pause(sink, kAfterMove);
  }
  uint32_t events = std::max(magnitude(dx), magnitude(dy));
  if (events == 0) events = 1;
  for (uint32_t i = 0; i < events; ++i) {
    sink.post(WheelEvent{sign(dy), sign(dx)});
    pause(sink, kAfterWheel);
  }
}

int32_t lineDelta(std::optional<double> value) {
  // Only values with a signed 32-bit truncation are meaningful; anything else scrolls nothing
  // rather than wrapping around.
  if (!value || !std::isfinite(*value) || *value <= -2147483649.0 || *value >= 2147483648.0) {
    return 0;
  }
  return static_cast<int32_t>(std::trunc(*value));
}

void handleMove() {
  app::requireInput();
  std::optional<Point> p = app::point(app::request, "x", "y");
  if (!p) app::fail("bad_request: x and y are required");
  const Json* raw = app::field(app::request, "raw");
  bool unclamped = raw != nullptr && raw->is_boolean() && raw->get<bool>();
  Point target = unclamped ? *p : displays::clampToDisplay(*p);
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  moveMouse(*sink, target);
  finishInput(*sink);
  if (app::field(app::request, "capture") != nullptr) app::settleAndReport();
  app::emit(app::state(false));
}

void handleClick() {
  app::requireInput();
  std::optional<Point> p = app::point(app::request, "x", "y");
  if (!p) app::fail("bad_request: x and y are required");
  Point target = displays::clampToDisplay(*p);
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  click(*sink, target, app::op == "right_click", app::op == "double_click" ? 2 : 1);
  finishInput(*sink);
  app::settleAndReport();
}

void handleDrag() {
  app::requireInput();
  std::optional<Point> from = app::point(app::request, "x", "y");
  std::optional<Point> to = app::point(app::request, "to_x", "to_y");
  if (!from || !to) app::fail("bad_request: x, y, to_x and to_y are required");
  Point start = displays::clampToDisplay(*from);
  Point end = displays::clampToDisplay(*to);
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  drag(*sink, start, end);
  finishInput(*sink);
  app::settleAndReport();
}

void handleScroll() {
  app::requireInput();
  std::optional<Point> at = app::point(app::request, "x", "y");
  if (at) at = displays::clampToDisplay(*at);
  int32_t dx = lineDelta(app::number(app::field(app::request, "dx")));
  int32_t dy = lineDelta(app::number(app::field(app::request, "dy")));
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  scroll(*sink, at, dx, dy);
  finishInput(*sink);
  app::settleAndReport();
}

}  // namespace zivra::input
