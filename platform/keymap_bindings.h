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
// and re-grab its keys, so a binding carries two keysyms when it can: one at level 1 and a
// companion at level 2 (Shift), set by the same request. This class decides; the caller makes
// the requests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zivra::platform {

class SpareKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // `keycodes`: the free keycodes, in order of preference.
  SpareKeys(std::vector<uint8_t> keycodes, Clock::duration settle);

  struct Choice {
    uint8_t keycode = 0;
    bool shifted = false;         // the keysym sits at level 2
    bool rebind = false;          // the keycode must be given `row` first
    std::vector<uint32_t> row;    // level 1 and level 2 keysyms, when rebinding
    Clock::time_point notBefore;  // when the rebinding may happen (past: at once)
  };

  // Where `keysym` can be typed: where it is bound already; else a keycode never bound, else the
  // one whose last key event lies furthest back, to be bound to `keysym` at level 1 and
  // `companion` (when given and not bound yet) at level 2. None when there are no free keycodes.
  std::optional<Choice> choose(uint32_t keysym, std::optional<uint32_t> companion = {}) const;

  // Records that `keycode` now holds `row` (level 1, level 2).
  void bind(uint8_t keycode, const std::vector<uint32_t>& row);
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

}  // namespace zivra::platform
