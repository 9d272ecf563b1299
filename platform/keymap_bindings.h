// Temporary bindings of keysyms to free keycodes, for characters the keyboard mapping lacks.
//
// A client reads the mapping when it handles a key event, not when the event was sent: a keycode
// rebound (or restored) before a client handled the key turns that key into a wrong or lost
// character. So every distinct keysym in use gets a keycode of its own; a keycode is rebound only
// to the least recently used one, and never before `settle` has passed since its last key event;
// and the mapping is restored only once `settle` has passed since the last event on any bound
// keycode. This class decides; the caller makes the requests.
#pragma once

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
    bool rebind = false;           // the keycode does not hold the keysym yet
    Clock::time_point notBefore;   // when it may be rebound (past when it may be at once)
  };

  // The keycode to carry `keysym`: the one already bound to it, else a keycode never bound, else
  // the one whose last key event lies furthest back. None when there are no free keycodes.
  std::optional<Choice> choose(uint32_t keysym) const;

  // Records that `keycode` now holds `keysym`.
  void bind(uint8_t keycode, uint32_t keysym);
  // Records a key event on `keycode` at `at`.
  void use(uint8_t keycode, Clock::time_point at);

  // The keycodes bound at least once: those to restore.
  std::vector<uint8_t> boundKeycodes() const;
  // When the mapping may be restored: `settle` after the last key event on a bound keycode
  // (past when none was used).
  Clock::time_point restoreNotBefore() const;

  bool empty() const { return slots_.empty(); }

 private:
  struct Slot {
    uint8_t keycode = 0;
    std::optional<uint32_t> keysym;
    Clock::time_point lastUse;
    bool used = false;
  };
  std::vector<Slot> slots_;
  Clock::duration settle_;
};

}  // namespace zivra::platform
