// Pointer operations: move, click, double, triple and right click, drag (straight or along a
// path), scroll, and a button pressed or released on its own. Points are root coordinates; every
// primitive posts through an InputSink and sleeps its fixed pauses there. No primitive but
// pressButton(…, down = true) leaves a button pressed.
//
// `modifiers` is a union of the modifier flags of input/key_tables.h: their keys go down after
// the gesture's first move and its pause (at its start when it has none), followed by
// kAfterModifiers; they come up, in reverse order, right after the gesture's last event.
// Without modifiers there are no modifier events and no such pause.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/geometry.h"
#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"
#include "platform/input_events.h"

namespace zivra::input {

using std::chrono::microseconds;

inline constexpr microseconds kAfterMove{40000};  // after the first move of click, drag, scroll
inline constexpr microseconds kPressToRelease{25000};  // between press and release of a click
inline constexpr microseconds kAfterRelease{60000};    // after each release of a click
inline constexpr microseconds kAfterDragPress{60000};  // after the press that starts a drag
inline constexpr microseconds kAfterDragStep{16000};   // after each drag step
inline constexpr microseconds kAfterWheel{12000};      // after each wheel event
inline constexpr microseconds kAfterModifiers{15000};  // after held modifiers went down
inline constexpr int kDragSteps = 16;

enum class Button { kLeft, kMiddle, kRight, kBack, kForward };

// The button a request names: "left", "middle", "right", "back" or "forward"; none for any other.
std::optional<Button> buttonNamed(std::string_view name);

// One pointer-move event at the point; no pause.
void moveMouse(platform::InputSink& sink, Point point);

// One pointer-move event at the point, with the modifiers held around it (15 ms).
void moveMouse(platform::InputSink& sink, Point point, uint64_t modifiers);

// Moves to the point, then `count` clicks (1 when below 1) of the right or left button, each
// press and release carrying its click number.
void click(platform::InputSink& sink, Point point, bool right, int64_t count);
// The same for any button, with modifiers held.
void click(platform::InputSink& sink, Point point, Button button, int64_t count,
           uint64_t modifiers);

// Moves to `from`, presses the left button, moves in 16 equal steps to `to`, releases there.
void drag(platform::InputSink& sink, Point from, Point to, uint64_t modifiers = 0);

// Moves to the first point, presses the left button there, then one drag motion at each later
// point followed by the 16 ms step pause, and releases at the last point. Exactly two points
// make the 16-step drag(). REQUIRES: at least two points.
void dragPath(platform::InputSink& sink, std::span<const Point> path, uint64_t modifiers);

// Moves to `at` when given, then max(|dx|, |dy|) line-scroll events (at least one), each one line
// in the direction of every non-zero delta (positive dy up, positive dx left).
void scroll(platform::InputSink& sink, std::optional<Point> at, int32_t dx, int32_t dy,
            uint64_t modifiers = 0);

// Moves to `at` when given (then 40 ms), and presses (`down`) or releases the button there, or
// where the pointer is without `at`. A pressed button stays down after the run: the sink is
// told to leave it, and a later run releases it.
void pressButton(platform::InputSink& sink, std::optional<Point> at, Button button, bool down,
                 uint64_t modifiers);

// A scroll delta from a request field: the number truncated toward zero. Missing, non-numeric,
// non-finite or outside the signed 32-bit range (no truncation exists) gives 0.
int32_t lineDelta(std::optional<double> value);

// The point moved onto a display as the request's top-level "display_id" says (see
// DisplayList::clamp).
Point clamp(const Request& request, const displays::Desktop& desktop, Point p);

Outcome handleMove(const Request& request, displays::Desktop& desktop);
// "click", "double_click", "triple_click" and "right_click", told apart by the request's op.
Outcome handleClick(const Request& request, displays::Desktop& desktop);
// "mouse_down" and "mouse_up", told apart by the request's op.
Outcome handleMouseButton(const Request& request, displays::Desktop& desktop);
Outcome handleDrag(const Request& request, displays::Desktop& desktop);
Outcome handleScroll(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::input
