// Keyboard mappings made for the keys at hand. A Wayland virtual keyboard brings its own mapping,
// which the compositor hands to the focused client with the keys: so every character of a text
// gets a key of its own, and arrives exactly whatever layout the person's keyboard has.
//
// A mapping holds the four modifier keys at their usual places (Shift_L, Control_L, Alt_L and
// Super_L on the evdev codes of the left keys, with the modifiers Shift, Control, Mod1 and Mod4
// and the virtual modifiers Alt and Super) and up to kGeneratedKeys keys for other key symbols,
// on the free codes from 1 upward. A symbol with an upper-case form (a letter) sits on an
// alphabetic key, its upper case at level 2 with Shift, as on a real keyboard, so that a
// combination like control+shift+n reads as it does there; every other symbol sits alone on a
// key of one level. Key codes are evdev codes (XKB keycode - 8).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/keysyms.h"

namespace zivra::platform::wlroots {

// Where a key symbol sits in a generated mapping: the evdev code of its key, and whether Shift
// must be held (level 2) to get it.
struct KeyLocation {
  uint8_t keycode = 0;
  bool shifted = false;
  bool operator==(const KeyLocation&) const = default;
};

inline constexpr uint32_t kShiftCode = 42;    // KEY_LEFTSHIFT
inline constexpr uint32_t kControlCode = 29;  // KEY_LEFTCTRL
inline constexpr uint32_t kAltCode = 56;      // KEY_LEFTALT
inline constexpr uint32_t kSuperCode = 125;   // KEY_LEFTMETA
// Codes 1 to 247 (XKB keycodes 9 to 255, as far as every toolkit reads), less the four above.
inline constexpr size_t kGeneratedKeys = 243;

// The modifier state bit (XKB's real modifiers Shift, Control, Mod1, Mod4: bits 0, 2, 3, 6) that
// the modifier key on evdev code `code` sets in every generated mapping; 0 for other codes. A
// virtual keyboard reports its modifier state itself, in these bits.
uint32_t modifierMask(uint32_t code);

class GeneratedKeymap {
 public:
  // A mapping for `keysyms` (duplicates and the modifier keys' own symbols are placed once),
  // in order, as far as kGeneratedKeys keys hold them: those that do not fit are left out.
  static GeneratedKeymap forKeysyms(std::span<const uint32_t> keysyms);

  // The mapping in XKB's text format (version 1), as wl_keyboard.keymap carries it.
  const std::string& text() const { return text_; }
  // The key typing `keysym`, its `keycode` an evdev code (shifted: with Shift held); none when
  // the mapping lacks it. The modifier keys' symbols are found on the modifier keys.
  std::optional<KeyLocation> find(uint32_t keysym) const;
  // The key symbols placed, in order (the modifier keys' not included).
  const std::vector<uint32_t>& keysyms() const { return placed_; }

 private:
  std::string text_;
  std::vector<uint32_t> placed_;
  std::vector<KeyLocation> locations_;  // parallel to placed_
};

}  // namespace zivra::platform::wlroots
