// Ending the pause after an op acts when the screen has settled rather than after a fixed time.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/geometry.h"
#include "base/json.h"
#include "displays/display.h"
#include "platform/damage_watch.h"

namespace zivra::capture {

using SettleClock = platform::DamageWatch::Clock;
using Millis = std::chrono::duration<double, std::milli>;

// How a settle wait ended; the names are the answer's "by" values.
enum class SettleEnd { kQuiet, kNoChange, kLimit, kFixed };
std::string_view settleEndName(SettleEnd end);

// The three times that bound a settle wait, counted from the moment the op finished acting.
struct SettleRule {
  Millis quiet{60};   // after a change, this long without another ends the wait
  Millis react{150};  // without any change, the wait ends this long after acting
  Millis limit{2000};  // the wait never lasts longer
  // The quiet interval once a new managed window has appeared: a toolkit draws a new window's
  // content in more than one pass, the later ones some tens of milliseconds apart.
  Millis windowQuiet{250};
};

struct SettlePoint {
  Millis at;  // from the moment the op finished acting
  SettleEnd by = SettleEnd::kNoChange;
};

// What a settle wait has seen so far.
struct SettleSeen {
  // When the latest change came (a change before the op finished acting counts as coming at 0);
  // none when none has come.
  std::optional<Millis> lastChange;
  // A reaction has come: drawing thicker than a caret after the op finished acting, or a new
  // window at any time. Until one comes, the reaction window runs its whole course.
  bool reacted = false;
  // A new managed window has appeared: the quiet interval is the window's.
  bool windowAppeared = false;
};

// When the wait ends if nothing more changes. Ends at the limit with kLimit when the quiet or
// reaction end would come later.
SettlePoint settleEnd(const SettleRule& rule, const SettleSeen& seen);

// Drawing at most this thick (a text caret, a one-pixel line) is not taken as a reaction by
// itself: a caret blinking as the op acts must not end the wait before the reaction window.
inline constexpr int kCaretThickness = 4;

// How the wait ended and how long it took, from the moment the op finished acting.
struct Settled {
  Millis took;
  SettleEnd by = SettleEnd::kFixed;
};

// The part of the screen a snapshot with these capture options (null: none) concerns: the region
// when one is asked for, else the bounds of the display it is taken of.
Rect settleArea(displays::Desktop& desktop, const Json* captureOptions);

// Waits, from now (the op has just acted), until the screen inside `area` has settled by `rule`,
// reading what `watch` reports; the watch has been running since before the op acted.
Settled settleOnScreen(platform::DamageWatch& watch, const Rect& area, const SettleRule& rule);

}  // namespace zivra::capture
