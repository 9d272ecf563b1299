// Keyboard operations: typing text and pressing key combinations. Keys are the virtual key codes
// and modifier flags of input/key_tables.h; every primitive posts through an InputSink and sleeps
// its fixed pauses there. No primitive leaves a key pressed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"
#include "input/key_tables.h"
#include "platform/input_events.h"

namespace zivra::input {

inline constexpr std::chrono::microseconds kKeyHold{15000};  // press to release of a named key
inline constexpr std::chrono::microseconds kAfterCharacter{8000};  // after each typed character
inline constexpr std::chrono::microseconds kBetweenStrokes{15000};  // between pressed combinations
inline constexpr int64_t kMaxHoldMs = 10000;                        // the longest "hold_ms"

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

// The modifier flags of a gesture's "modifiers" (null pointer: absent): a string of names joined
// by "+", or an array of names. Each name is trimmed of horizontal space and compared lower-cased
// up to canonical equivalence; empty names are dropped; absent or null means none. The error is
// "unknown modifier: NAME", NAME being the trimmed, lower-cased name, or the JSON text of a value
// that is not a name (a number, an object, an array element that is no string).
struct ModifiersParse {
  uint64_t flags = 0;
  std::string error;
};
ModifiersParse parseModifiers(const Json* value, const ModifierFlagMap& modifierFlags);

// One combination of a key sequence: a key, by its window-system key symbol, and the modifier
// flags held around it.
struct KeyStroke {
  uint32_t keySymbol = 0;
  uint64_t flags = 0;
  bool operator==(const KeyStroke&) const = default;
};

// The strokes, or the reason there are none: "empty key", "unknown modifier: NAME" (the trimmed,
// lower-cased piece) or "unknown key: NAME" (the trimmed piece as written).
struct SequenceParse {
  std::vector<KeyStroke> strokes;
  std::string error;
};

// Parses "mod+key mod+mod+key …": combinations separated by spaces or tabs, each split at "+"
// into pieces trimmed of horizontal space. A "+" right after a separating "+" begins a piece,
// so "ctrl++" is Control and the key "+"; any empty piece is "empty key" ("ctrl+", "+a", "+").
// All pieces but the last are modifier names as in parseCombo(). The last is the key, looked up
// in this order: an X keysym name, without regard to case ("Page_Down", "KP_Enter", "Delete" as
// forward delete); a name of the key table; a modifier name, meaning its left key ("super":
// Super_L); a single character, meaning its keysym. No combinations at all is "empty key".
SequenceParse parseKeySequence(std::string_view keys, const KeyCodeMap& keyCodes,
                               const ModifierFlagMap& modifierFlags);

// Presses the strokes in order, 15 ms apart: each key goes down with its modifiers around it,
// stays down for `hold`, and comes up.
void pressStrokes(platform::InputSink& sink, const std::vector<KeyStroke>& strokes,
                  std::chrono::microseconds hold);

// Presses and releases one key with the modifier flags held around it, 15 ms apart.
void pressKey(platform::InputSink& sink, uint16_t code, uint64_t flags);

// Parses the combination against the start-up tables and presses it; none on success, else the
// parse error, in which case nothing was posted.
std::optional<std::string> pressCombo(platform::InputSink& sink, std::string_view keys);

// Types the text grapheme cluster by grapheme cluster: a line break ("\n", "\r\n" or "\r") as
// Return and a tab as Tab, pressed like named keys; any other cluster as one key event pair
// carrying its code points. 8 ms after each.
void typeText(platform::InputSink& sink, std::string_view text);

Outcome handleType(const Request& request, displays::Desktop& desktop);
Outcome handleKey(const Request& request, displays::Desktop& desktop);
Outcome handlePress(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::input
