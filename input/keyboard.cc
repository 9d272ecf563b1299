/*
 * Turns text or key combinations from a request into key events posted to an input sink. Each
 * handler first passes the gate, then checks its fields, opens a sink, plays the events and ends
 * with finishKeys(), which lets the sink release what it holds and tells a stop from success.
 * Combinations take two routes: one yields a table key code with flags, the other a list of
 * strokes named by key symbol. parseModifiers() posts nothing and serves pointer gestures as well.
 * The lookup maps are passed into the parsers, and the handlers supply the shared ones.
 */
#include "input/keyboard.h"

#include <memory>
#include <vector>

#include "base/text.h"
#include "input/gate.h"
#include "input/pacing.h"
#include "platform/keysyms.h"

namespace zivra::input {
namespace {

using platform::KeyEvent;

// The platform layer turns these flags into modifier keys.
static_assert(kFlagCommand == platform::kCommandFlag && kFlagShift == platform::kShiftFlag &&
              kFlagAlternate == platform::kAlternateFlag && kFlagControl == platform::kControlFlag);

// Empty pieces vanish: "a++b" gives "a" and "b", and a "+" at either end leaves no trace.
std::vector<std::string> splitAtPlus(std::string_view s) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('+', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) pieces.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Splits a combination of "press" at "+", keeping empty pieces: a "+" right after a separating
// "+" is the key itself, so "ctrl++" is Control and plus, as zoom-in is written.
std::vector<std::string> splitCombination(std::string_view s) {
  std::vector<std::string> pieces(1);
  bool afterSeparator = false;
  for (char c : s) {
    // In "ctrl++" the first "+" opens an empty piece and the second fills it, giving "ctrl" and
    // "+". A third would find that piece filled and open another, which stays empty and is refused
    // later.
    if (c == '+' && !(afterSeparator && pieces.back().empty())) {
      pieces.emplace_back();
      afterSeparator = true;
      continue;
    }
    pieces.back() += c;
    afterSeparator = false;
  }
  return pieces;
}

// Splits at spaces and tabs, dropping empty pieces.
std::vector<std::string> splitAtSpace(std::string_view s) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) pieces.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The flag of a modifier name given as written: trimmed, lower-cased and composed for the
// lookup. Sets `name` to the trimmed, lower-cased name.
std::optional<uint64_t> modifierFlag(std::string_view piece, const ModifierFlagMap& modifierFlags,
                                     std::string& name) {
  // The name is set before the lookup so that callers can quote it when no flag is found.
  name = text::trimHorizontalSpace(text::lowercase(piece));
  auto it = modifierFlags.find(text::nfc(name));
  if (it == modifierFlags.end()) return std::nullopt;
  return it->second;
}

// The key symbol of the last piece of a combination, in the order parseKeySequence() states.
std::optional<uint32_t> strokeKey(const std::string& piece, const KeyCodeMap& keyCodes,
                                  const ModifierFlagMap& modifierFlags) {
  if (std::optional<uint32_t> named = platform::keySymbolNamed(piece)) return named;
  std::string lowered = text::nfc(text::lowercase(piece));
  if (auto key = keyCodes.find(lowered); key != keyCodes.end()) {
    return platform::keysymForVirtualKey(key->second);
  }
  if (auto modifier = modifierFlags.find(lowered); modifier != modifierFlags.end()) {
    // fn has no key here, and so is no key of its own either.
    return platform::leftModifierKeySymbol(modifier->second);
  }
  // The piece as written is used here, so a capital outside the key table keeps its case.
  // Composing first lets "e" followed by a combining acute accent count as one character.
  std::u32string codePoints = text::codePoints(text::nfc(piece));
  if (codePoints.size() == 1) return platform::keysymForCodePoint(codePoints[0]);
  return std::nullopt;
}

// A carriage return and line feed form one grapheme cluster, so the pair matches as a unit and
// yields a single Return.
bool isLineBreak(std::string_view cluster) {
  return cluster == "\n" || cluster == "\r\n" || cluster == "\r";
}

}  // namespace

ComboParse parseCombo(std::string_view keys, const KeyCodeMap& keyCodes,
                      const ModifierFlagMap& modifierFlags) {
  std::vector<std::string> pieces = splitAtPlus(text::lowercase(keys));
  for (std::string& piece : pieces) piece = text::trimHorizontalSpace(piece);
  // Trimming can empty a last piece, as in "ctrl+ ". In "ctrl+" the empty piece was already
  // dropped, so "ctrl" itself is looked up as a key and reported unknown.
  if (pieces.empty() || pieces.back().empty()) return {std::nullopt, "empty key"};
  // The table names are composed already, so the composed form of a piece finds them whatever
  // form it came in.
  uint64_t flags = 0;
  // "cmd+shift+z" collects 0x100000 and 0x20000 into 0x120000 and leaves "z", code 6, as the key.
  // A repeated modifier changes nothing, since flags are joined by OR.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto it = modifierFlags.find(text::nfc(pieces[i]));
    if (it == modifierFlags.end()) return {std::nullopt, "unknown modifier: " + pieces[i]};
    flags |= it->second;
  }
  auto key = keyCodes.find(text::nfc(pieces.back()));
  if (key == keyCodes.end()) return {std::nullopt, "unknown key: " + pieces.back()};
  return {Combo{key->second, flags}, ""};
}

ModifiersParse parseModifiers(const Json* value, const ModifierFlagMap& modifierFlags) {
  if (value == nullptr || value->is_null()) return {};
  std::vector<std::string> names;
  if (value->is_string()) {
    names = splitAtPlus(value->get_ref<const std::string&>());
  } else if (value->is_array()) {
    for (const Json& entry : *value) {
      if (!entry.is_string()) return {0, "unknown modifier: " + entry.dump()};
      // An array entry is one name and is not split at "+", so "ctrl+shift" inside an array is
      // unknown.
      names.push_back(entry.get<std::string>());
    }
  } else {
    return {0, "unknown modifier: " + value->dump()};
  }
  uint64_t flags = 0;
  for (const std::string& piece : names) {
    std::string name;
    std::optional<uint64_t> flag = modifierFlag(piece, modifierFlags, name);
    // This test has to precede the next one: an empty name has no flag either and would be
    // reported as unknown.
    if (name.empty()) continue;
    if (!flag) return {0, "unknown modifier: " + name};
    flags |= *flag;
  }
  return {flags, ""};
}

SequenceParse parseKeySequence(std::string_view keys, const KeyCodeMap& keyCodes,
                               const ModifierFlagMap& modifierFlags) {
  std::vector<std::string> combinations = splitAtSpace(keys);
  if (combinations.empty()) return {{}, "empty key"};
  SequenceParse parsed;
  for (const std::string& combination : combinations) {
    std::vector<std::string> pieces = splitCombination(combination);
    for (std::string& piece : pieces) {
      piece = text::trimHorizontalSpace(piece);
      // A piece left empty ("ctrl+", "+a") would otherwise drop a key the caller meant.
      if (piece.empty()) return {{}, "empty key"};
    }
    // One stroke per combination, so "ctrl+k ctrl+c" gives two, each with flags 0x40000. A failure
    // in a later one discards the strokes already parsed.
    KeyStroke stroke;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      std::string name;
      std::optional<uint64_t> flag = modifierFlag(pieces[i], modifierFlags, name);
      if (!flag) return {{}, "unknown modifier: " + name};
      stroke.flags |= *flag;
    }
    std::optional<uint32_t> key = strokeKey(pieces.back(), keyCodes, modifierFlags);
    if (!key) return {{}, "unknown key: " + pieces.back()};
    stroke.keySymbol = *key;
    parsed.strokes.push_back(stroke);
  }
  return parsed;
}

void pressStrokes(platform::InputSink& sink, const std::vector<KeyStroke>& strokes,
                  std::chrono::microseconds hold) {
  for (size_t i = 0; i < strokes.size(); ++i) {
    // The pause falls only between strokes: three strokes held 15 ms each take 45 + 30 = 75 ms.
    if (i > 0) pause(sink, kBetweenStrokes);
    // The code stays 0 and the text empty, since the key symbol names the key. The release repeats
    // the flags of the press.
    sink.post(KeyEvent{0, true, strokes[i].flags, {}, strokes[i].keySymbol});
    pause(sink, hold);
    sink.post(KeyEvent{0, false, strokes[i].flags, {}, strokes[i].keySymbol});
  }
}

void pressKey(platform::InputSink& sink, uint16_t code, uint64_t flags) {
  sink.post(KeyEvent{code, true, flags, {}});
  pause(sink, kKeyHold);
  sink.post(KeyEvent{code, false, flags, {}});
}

std::optional<std::string> pressCombo(platform::InputSink& sink, std::string_view keys) {
  ComboParse parsed = parseCombo(keys, keyCodes(), modifierFlags());
  if (!parsed.combo) return parsed.error;
  pressKey(sink, parsed.combo->code, parsed.combo->flags);
  return std::nullopt;
}

void typeText(platform::InputSink& sink, std::string_view text) {
  std::vector<std::string> clusters = text::graphemeClusters(text);
  std::u32string carried;
  for (const std::string& cluster : clusters) {
    // Line breaks and tabs are left out because they are pressed as keys further down. The sink
    // gets the remaining characters together, before the first of them is typed.
    if (!isLineBreak(cluster) && cluster != "\t") carried += text::codePoints(cluster);
  }
  sink.prepareText(carried);
  for (const std::string& cluster : clusters) {
    if (isLineBreak(cluster)) {
      pressKey(sink, kReturnKey, 0);
    } else if (cluster == "\t") {
      pressKey(sink, kTabKey, 0);
    } else {
      std::u32string codePoints = text::codePoints(cluster);
      // Code 0 with code points marks a character rather than a key, and unlike in pressKey()
      // there is no pause before its release.
      sink.post(KeyEvent{0, true, 0, codePoints});
      sink.post(KeyEvent{0, false, 0, codePoints});
    }
    // This also follows the keys above, so a tab takes 15 + 8 = 23 ms.
    pause(sink, kAfterCharacter);
  }
}

namespace {

// Ends the keys: the failure "interrupted" when a stop came meanwhile, else settle and report.
Outcome finishKeys(const Request& request, platform::InputSink& sink) {
  if (std::optional<Outcome> interrupted = finishInput(request, sink)) return std::move(*interrupted);
  return Outcome::settled();
}

}  // namespace

Outcome handleType(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/true)) return std::move(*refused);
  const Json* text = request.field("text");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return Outcome::failure("bad_request: text is required");
  }
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  typeText(*sink, text->get_ref<const std::string&>());
  return finishKeys(request, *sink);
}

Outcome handleKey(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/true)) return std::move(*refused);
  const Json* keys = request.field("keys");
  if (keys == nullptr || !keys->is_string()) return Outcome::failure("bad_request: keys is required");
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  if (std::optional<std::string> error = pressCombo(*sink, keys->get_ref<const std::string&>())) {
    return Outcome::failure("bad_request: " + *error);
  }
  return finishKeys(request, *sink);
}

}  // namespace zivra::input

namespace zivra::input {

Outcome handlePress(const Request& request, displays::Desktop& desktop) {
  if (auto refused = refuseInput(request, desktop, /*keyboard=*/true)) return std::move(*refused);
  const Json* keys = request.field("keys");
  if (keys == nullptr || !keys->is_string()) return Outcome::failure("bad_request: keys is required");
  std::chrono::microseconds hold = kKeyHold;
  if (const Json* value = request.field("hold_ms")) {
    std::optional<double> ms = number(value);
    // Stated as a negated range so that NaN, which fails each comparison, is refused too; 0 and
    // 10000 themselves pass.
    if (!ms || !(*ms >= 0 && *ms <= static_cast<double>(kMaxHoldMs))) {
      return Outcome::failure("bad_request: hold_ms must be a number from 0 to 10000");
    }
    // Multiplying before the cast keeps fractions of a millisecond: 1.5 becomes 1500 microseconds.
    hold = std::chrono::microseconds(static_cast<int64_t>(*ms * 1000));
  }
  SequenceParse parsed = parseKeySequence(keys->get_ref<const std::string&>(), keyCodes(), modifierFlags());
  // The whole sequence is parsed before a sink is opened, so an error in the last combination
  // leaves the earlier ones unpressed.
  if (!parsed.error.empty()) return Outcome::failure("bad_request: " + parsed.error);
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  pressStrokes(*sink, parsed.strokes, hold);
  return finishKeys(request, *sink);
}

}  // namespace zivra::input
