// Temporary bindings of keysyms to free keycodes, for characters the keyboard mapping lacks.
//
// A client reads the mapping when it handles a key event, not when the event was sent: a keycode
// rebound (or restored) before a client handled the key turns that key into a wrong or lost
// character. So every distinct keysym in use gets a place of its own; a keycode is rebound only
// when it is the least recently used one, and never before `settle` has passed since its last
// key event; and the mapping is restored only once `settle` has passed since the last event on
// any bound keycode.
//
// Each mapping change makes every client (window manager and toolkits alike) re-read the mapping
// and re-grab its keys, so a binding carries two keysyms when it can, one at level 1 and one at
// level 2 (Shift), and one change binds as many keycodes as are free at the time, with the
// characters needed next. This class decides; the caller makes the requests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/x11/keymap.h"

namespace zivra::platform::x11 {

class SpareKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // `keycodes`: the free keycodes, in order of preference.
  SpareKeys(std::vector<uint8_t> keycodes, Clock::duration settle);

  struct Binding {
    uint8_t keycode = 0;
    std::array<uint32_t, 2> levels{};  // level 1, and level 2 (with Shift)
    Clock::time_point notBefore;       // when the keycode may be rebound (past: at once)
  };

  // Where `keysym` is bound: its keycode, shifted when it sits at level 2 only.
  std::optional<KeyLocation> find(uint32_t keysym) const;

  // Bindings for `keysyms`: characters none of which is bound, the one needed now first and the
  // others in the order they are needed after it. `perKeycode` (1 or 2) of them go on each
  // keycode, on at most `maxKeycodes` keycodes: first the one to take now (one never bound, else
  // the least recently used), then every other keycode free by the time that one is or by `now`,
  // least recently used first. A lone keysym fills both levels, so Shift held for any reason
  // still yields it. Empty when there are no free keycodes.
  std::vector<Binding> plan(std::span<const uint32_t> keysyms, size_t perKeycode,
                            size_t maxKeycodes, Clock::time_point now) const;

  // Records that `keycode` now holds `levels`.
  void bind(uint8_t keycode, std::array<uint32_t, 2> levels);
  // Records a key event on `keycode` at `at`.
  void use(uint8_t keycode, Clock::time_point at);

  // True iff some keycode holds `keysym`.
  bool bound(uint32_t keysym) const;
  // The keycodes bound at least once: those to restore.
  std::vector<uint8_t> boundKeycodes() const;
  // When the mapping may be restored: `settle` after the last key event on a bound keycode
  // (past when none was used).
  Clock::time_point restoreNotBefore() const;

  bool empty() const { return slots_.empty(); }
  size_t size() const { return slots_.size(); }
  // The free keycodes, bound or not.
  std::vector<uint8_t> keycodes() const;

 private:
  struct Slot {
    uint8_t keycode = 0;
    bool bound = false;
    std::array<uint32_t, 2> keysyms{};
    Clock::time_point lastUse;
    bool used = false;
  };
  std::vector<Slot> slots_;
  Clock::duration settle_;
};

}  // namespace zivra::platform::x11
