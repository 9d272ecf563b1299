// Watching what the window system reports as drawn on the screen.
#pragma once

#include <chrono>
#include <optional>

#include "base/geometry.h"
#include "platform/capture_reader.h"

namespace zivra::platform {

// A watch on every change drawn to the screen, and on managed windows appearing (created or
// mapped at the top level, as a new application window or dialog is; menus and tooltips only
// count as drawing). The pointer's movement and the cursor image are not drawing and are not
// reported. Made by Platform::watchDamage; lives on the thread that made the platform; destroying
// it stops the watch.
class DamageWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // What has been reported: drawing inside the area looked at, a managed window appearing
  // anywhere.
  struct Seen {
    // The smaller side of the thickest rectangle drawn (a text caret is 1-3 pixels thick); 0
    // when nothing was drawn.
    int thickest = 0;
    bool window = false;
    // A top-level window (managed or not) was created, mapped, unmapped, moved, resized,
    // restacked or destroyed. Not a change by itself: what it changes on screen is drawing.
    bool layout = false;
    explicit operator bool() const { return thickest > 0 || window; }
  };
  struct Change {
    Clock::time_point at;  // when the report was read
    Seen seen;
  };

  virtual ~DamageWatch() = default;

  // What has been reported, drawing inside `area` (global coordinates), since the watch started
  // or since the last call of either function; takes every report that has arrived so far.
  virtual Seen sinceLastLook(const Rect& area) = 0;

  // Waits until a change is reported (drawing inside `area`) or `deadline` passes; none at the
  // deadline or when the connection breaks.
  virtual std::optional<Change> nextChange(const Rect& area, Clock::time_point deadline) = 0;

  // Windows the reader makes itself (to leave others out, some window systems need windows of
  // their own) are not reported as appearing or as changing the layout; their drawing still is.
  virtual void ignoreWindowsMadeBy(const ScreenReader& reader) = 0;

  // A descriptor that turns readable when reports may have arrived, for a caller that waits on
  // other descriptors too; sinceLastLook() then takes them. -1 when there is none.
  virtual int descriptor() const = 0;
};

}  // namespace zivra::platform
