// Watching what the window system reports as drawn on the screen.
#pragma once

#include <chrono>
#include <optional>

#include "base/geometry.h"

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
};

}  // namespace zivra::platform
