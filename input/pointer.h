// Pointer operations: move, click, double click, right click, drag and scroll. Points are root
// coordinates; every primitive posts through an InputSink and sleeps its fixed pauses there.
// No primitive leaves a button pressed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/geometry.h"
#include "platform/input_events.h"

namespace zivra::input {

using std::chrono::microseconds;

inline constexpr microseconds kAfterMove{40000};  // after the first move of click, drag, scroll
inline constexpr microseconds kPressToRelease{25000};  // between press and release of a click
inline constexpr microseconds kAfterRelease{60000};    // after each release of a click
inline constexpr microseconds kAfterDragPress{60000};  // after the press that starts a drag
inline constexpr microseconds kAfterDragStep{16000};   // after each drag step
inline constexpr microseconds kAfterWheel{12000};      // after each wheel event
inline constexpr int kDragSteps = 16;

// One pointer-move event at the point; no pause.
void moveMouse(platform::InputSink& sink, Point point);

// Moves to the point, then `count` clicks (1 when below 1) of the right or left button, each
// press and release carrying its click number.
void click(platform::InputSink& sink, Point point, bool right, int64_t count);

// Moves to `from`, presses the left button, moves in 16 equal steps to `to`, releases there.
void drag(platform::InputSink& sink, Point from, Point to);

// Moves to `at` when given, then max(|dx|, |dy|) line-scroll events (at least one), each one line
// in the direction of every non-zero delta (positive dy up, positive dx left).
void scroll(platform::InputSink& sink, std::optional<Point> at, int32_t dx, int32_t dy);

// A scroll delta from a request field: the number truncated toward zero. Missing, non-numeric,
// non-finite or outside the signed 32-bit range (no truncation exists) gives 0.
int32_t lineDelta(std::optional<double> value);

[[noreturn]] void handleMove();
// "click", "double_click" and "right_click", told apart by the run's op.
[[noreturn]] void handleClick();
[[noreturn]] void handleDrag();
[[noreturn]] void handleScroll();

}  // namespace zivra::input
