// The core keyboard mapping as the input layer uses it: which keycode yields a keysym, which
// keycodes are free for temporary bindings, and the keysyms of the virtual key codes and of
// Unicode characters. Keycodes are X keycodes (8 to 255), keysyms X keysyms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/input_events.h"

struct xcb_connection_t;

namespace zivra::platform {

inline constexpr uint32_t kNoSymbol = 0;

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

// The keysym of a virtual key code of the key tables: the symbol that key has on a US keyboard
// (0 -> a, 36 -> Return, 123 -> Left, ...). None for a code outside the tables.
std::optional<uint32_t> keysymForVirtualKey(uint16_t code);

// The keysym that types one Unicode code point: its Latin-1 or legacy keysym where one exists,
// else 0x01000000 + the code point.
uint32_t keysymForCodePoint(char32_t codePoint);

// The keysym an X keysym name stands for, the name matched without regard to case (a lower-case
// symbol first when two differ only in case: "a" and "A" give a). None for no keysym name.
std::optional<uint32_t> keySymbolNamed(std::string_view name);

// Keysyms of the keys that stand in for the modifier flags, in order of preference.
inline constexpr uint32_t kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3,
                          kControlR = 0xffe4, kCapsLock = 0xffe5, kMetaL = 0xffe7, kAltL = 0xffe9,
                          kAltR = 0xffea, kSuperL = 0xffeb, kSuperR = 0xffec;
inline constexpr uint32_t kControlKeys[] = {kControlL, kControlR};
inline constexpr uint32_t kAlternateKeys[] = {kAltL, kAltR, kMetaL};
inline constexpr uint32_t kShiftKeys[] = {kShiftL, kShiftR};
inline constexpr uint32_t kCommandKeys[] = {kSuperL, kSuperR};

// The modifier flags of key events (input_events.h) in the order their keys are pressed, each
// with the keysyms of its keys, the left key first. fn has no key.
struct ModifierKey {
  uint64_t flag;
  std::span<const uint32_t> keysyms;
};
inline constexpr ModifierKey kModifierKeys[] = {
    {kControlFlag, kControlKeys},
    {kAlternateFlag, kAlternateKeys},
    {kShiftFlag, kShiftKeys},
    {kCommandFlag, kCommandKeys},
};

// The keysym of the left key of a modifier flag (kShiftFlag -> Shift_L); none for a flag
// without a key (fn).
std::optional<uint32_t> leftModifierKeySymbol(uint64_t flag);

}  // namespace zivra::platform
