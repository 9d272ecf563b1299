// Key symbols as the input layer names them: the symbols of the virtual key codes of the key
// tables, of Unicode characters and of keysym names, and the keys of the modifier flags. Symbols
// are X keysyms, which xkbcommon shares with every Wayland compositor, so this holds on every
// window system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/input_events.h"

namespace zivra::platform {

inline constexpr uint32_t kNoSymbol = 0;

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
