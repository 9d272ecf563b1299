// The X server's core keyboard mapping as the XTEST sink uses it: which keycode yields a keysym,
// and which keycodes are free for temporary bindings. Keycodes are X keycodes (8 to 255).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/keysyms.h"

struct xcb_connection_t;

namespace zivra::platform::x11 {

// Where a keysym sits: the keycode, and whether Shift must be held (level 2) to get it.
struct KeyLocation {
  uint8_t keycode = 0;
  bool shifted = false;
  bool operator==(const KeyLocation&) const = default;
};

// A snapshot of the keyboard mapping (keysyms per keycode, columns as the core protocol lays them
// out: group 1 level 1, group 1 level 2, group 2 level 1, ...) and of the modifier mapping.
class Keymap {
 public:
  Keymap() = default;
  // `keysyms` holds `keysymsPerKeycode` entries for each keycode from `minKeycode` on;
  // `modifierKeycodes` the keycodes of the eight modifier rows (0 = unused slot).
  Keymap(int minKeycode, int keysymsPerKeycode, std::vector<uint32_t> keysyms,
         std::vector<uint8_t> modifierKeycodes);

  // Reads both mappings in one round trip; none when the server does not answer.
  static std::optional<Keymap> read(xcb_connection_t* connection);

  int minKeycode() const { return minKeycode_; }
  int maxKeycode() const;
  int keysymsPerKeycode() const { return perKeycode_; }

  // The keysyms of a keycode (keysymsPerKeycode entries); empty outside the map.
  std::vector<uint32_t> row(uint8_t keycode) const;
  // Replaces a keycode's keysyms with `keysyms` (missing columns become NoSymbol), as a
  // ChangeKeyboardMapping of that keycode does.
  void setRow(uint8_t keycode, const std::vector<uint32_t>& keysyms);

  // The keycode yielding `keysym` in `group` (0 = group 1): the lowest keycode with it at level
  // 1, else the lowest with it at level 2 (shifted). Modifier keys are only found at level 1.
  // None when no key yields it, and for groups 3 and 4, which the core mapping does not show.
  std::optional<KeyLocation> find(uint32_t keysym, int group = 0) const;

  // True iff the keycode is in the modifier mapping.
  bool isModifier(uint8_t keycode) const;

  // Keycodes with no keysym in any column that no modifier uses, highest first: free for
  // temporary bindings.
  std::vector<uint8_t> unboundKeycodes() const;

 private:
  int minKeycode_ = 8;
  int perKeycode_ = 0;
  std::vector<uint32_t> keysyms_;
  std::vector<uint8_t> modifierKeycodes_;
};

}  // namespace zivra::platform::x11
