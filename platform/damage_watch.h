// Watching what the X server reports as drawn on the screen (the DAMAGE extension).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace zivra::platform {

// A watch on every change drawn to the screen: into the root window and every window inside it,
// and on managed windows appearing (created or mapped at the top level, as a new application
// window or dialog is; menus and tooltips bypass the window manager and only count as drawing).
// The pointer's movement and the cursor image are not drawing and are not reported. Lives on the
// run's main connection; destroying it stops the watch on the server.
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

  // Starts watching; none without a server or when the server lacks DAMAGE. Costs no round trip;
  // the requests go out with the connection's next ones, or with the first look below.
  static std::unique_ptr<DamageWatch> start();
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  // What has been reported, drawing inside `area` (root coordinates), since the watch started or
  // since the last call of either function; takes every report that has arrived so far.
  Seen sinceLastLook(const Rect& area);

  // Waits until a change is reported (drawing inside `area`) or `deadline` passes; none at the
  // deadline or when the connection breaks.
  std::optional<Change> nextChange(const Rect& area, Clock::time_point deadline);

  // Windows whose ids lie in this range (another connection of this process: (id & ~mask) ==
  // base) are not reported as appearing or as changing the layout. Their drawing still is.
  void ignoreWindowsOf(uint32_t base, uint32_t mask);

  // A descriptor that turns readable when reports may have arrived, for a caller that waits on
  // other descriptors too; sinceLastLook() then takes them. -1 without a connection.
  int descriptor() const;

 private:
  DamageWatch(uint32_t damage, uint8_t notifyEvent, uint32_t createdAt);

  uint32_t damage_;
  uint8_t notifyEvent_;
  // The request that created the watch: the report of the whole root window the server sends
  // on creation carries its sequence number.
  uint32_t createdAt_;
  struct Ignored {
    uint32_t base;
    uint32_t mask;
  };
  std::vector<Ignored> ignored_;
  bool ignoredWindow(uint32_t window) const;
};

}  // namespace zivra::platform
