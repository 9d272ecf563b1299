// Watching what a wlroots compositor reports as drawn (wlr-screencopy's copy_with_damage), and
// toplevels appearing (wlr-foreign-toplevel). The DamageWatch of the wlroots platform
// (platform/damage_watch.h), answered from the compositor's reports.
//
// Each output has one copy of a single pixel in flight: the compositor answers it at the next
// frame that has damage anywhere on the output, with the bounding box of everything drawn since
// the previous answer; the watch asks again at once, so no drawing falls between two answers.
// The compositor reports one box per frame, so two small changes far apart arrive as one large
// box; sway 1.7 on a headless output (pixman, no buffer age) reports most frames as the whole
// output, and a new surface's first frame in the surface's own coordinates: there, drawing
// anywhere on an output counts as drawing in every area of it. A pointer the compositor draws in software (no cursor plane, as on a headless output)
// damages the output where it moves; that drawing is reported like any other.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/geometry.h"
#include "platform/damage_watch.h"

namespace zivra::platform::wlroots {

class WaylandConnection;

class ScreenDamage final : public DamageWatch {
 public:

  // Starts watching every output of `connection`, and the toplevel list when the compositor
  // offers it. Waits for each output's first answer, which reports the whole output as drawn
  // and is discarded (a frame or two; at most a second). None when the compositor offers no
  // screencopy of version 2 or later, or a first answer does not come.
  static std::unique_ptr<ScreenDamage> start(WaylandConnection& connection);
  ~ScreenDamage() override;
  ScreenDamage(const ScreenDamage&) = delete;
  ScreenDamage& operator=(const ScreenDamage&) = delete;

  // What has been reported, drawing inside `area` (layout coordinates), since the watch started
  // or since the last call of either function; takes every report that has arrived so far.
  Seen sinceLastLook(const Rect& area) override;

  // Waits until a change is reported (drawing inside `area`, or a toplevel appearing) or
  // `deadline` passes; none at the deadline or when the connection breaks.
  std::optional<Change> nextChange(const Rect& area, Clock::time_point deadline) override;
  // A screencopy reader makes no windows: nothing to ignore.
  void ignoreWindowsMadeBy(const ScreenReader&) override {}
  // The connection's socket.
  int descriptor() const override;

  struct State;

 private:
  explicit ScreenDamage(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zivra::platform::wlroots
