// Keyboard operations: typing text and pressing key combinations. Keys are the virtual key codes
// and modifier flags of input/key_tables.h; every primitive posts through an InputSink and sleeps
// its fixed pauses there. No primitive leaves a key pressed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/key_tables.h"
#include "platform/input_events.h"

namespace zivra::input {

inline constexpr std::chrono::microseconds kKeyHold{15000};  // press to release of a named key
inline constexpr std::chrono::microseconds kAfterCharacter{8000};  // after each typed character

// A parsed key combination: one key and the union of its modifier flags.
struct Combo {
  uint16_t code = 0;
  uint64_t flags = 0;
  bool operator==(const Combo&) const = default;
};

// The combination or the reason it is none: "empty key", "unknown modifier: NAME" or
// "unknown key: NAME", NAME being the trimmed, lower-cased piece.
struct ComboParse {
  std::optional<Combo> combo;
  std::string error;
};

// Parses "mod+mod+key": lower-cased, split at "+" (empty pieces dropped), each piece trimmed of
// horizontal space; all pieces but the last are modifier names, the last a key name. Names are
// compared up to canonical equivalence.
ComboParse parseCombo(std::string_view keys, const KeyCodeMap& keyCodes,
                      const ModifierFlagMap& modifierFlags);

// Presses and releases one key with the modifier flags held around it, 15 ms apart.
void pressKey(platform::InputSink& sink, uint16_t code, uint64_t flags);

// Parses the combination against the start-up tables and presses it; none on success, else the
// parse error, in which case nothing was posted.
std::optional<std::string> pressCombo(platform::InputSink& sink, std::string_view keys);

// Types the text grapheme cluster by grapheme cluster: a line break ("\n", "\r\n" or "\r") as
// Return and a tab as Tab, pressed like named keys; any other cluster as one key event pair
// carrying its code points. 8 ms after each.
void typeText(platform::InputSink& sink, std::string_view text);

// True while another client holds the keyboard (a password prompt, a screen locker, a secure
// terminal); an open menu's hold does not count. Asks the window system each time.
bool secureInputOn();

[[noreturn]] void handleType();
[[noreturn]] void handleKey();

}  // namespace zivra::input
