// Key combination parsing against the start-up tables.
#include <gtest/gtest.h>

#include "input/key_tables.h"
#include "input/keyboard.h"

namespace zivra::input {
namespace {

// Short aliases for the modifier masks, so that the expected flags in the tables below can be
// written as ORs such as kCmd | kShift. Parsed flags are compared as whole integers, so a stray
// extra bit fails a row just as a missing one does.
constexpr uint64_t kCmd = kFlagCommand;
constexpr uint64_t kShift = kFlagShift;
constexpr uint64_t kAlt = kFlagAlternate;
constexpr uint64_t kCtrl = kFlagControl;
constexpr uint64_t kFn = kFlagSecondaryFn;

// A row fills one side of the outcome: with a combo the error is empty, with nullopt the error
// holds the exact message. Combo pairs the key code with the modifier flags, so {17, kCmd |
// kShift} is the key "t" with two modifiers.
struct ComboCase {
  const char* label;
  std::string keys;
  std::optional<Combo> combo;
  std::string error;
};

// The last piece is the key and the pieces before it are modifiers. Pieces that are empty are
// dropped before trimming: "cmd++a" leaves cmd and a, and "cmd+" leaves cmd alone, which is then
// looked up as a key. A piece holding a blank is not dropped: it trims to an empty name, so
// "shift+ +t" reports an unknown modifier with nothing after the colon, and "cmd+ " reports an
// empty key.
TEST(ParseCombo, ParsesOrNamesTheFault) {
  const ComboCase cases[] = {
      {"three pieces", "cmd+shift+t", Combo{17, kCmd | kShift}, ""},
      {"upper case", "CMD+SHIFT+T", Combo{17, kCmd | kShift}, ""},
      {"spaces around pieces", "Cmd + Shift + T", Combo{17, kCmd | kShift}, ""},
      {"tab and no-break space trimmed", "\tctrl\u00a0+\u00a0a ", Combo{0, kCtrl}, ""},
      {"single key", "a", Combo{0, 0}, ""},
      {"enter is the main return key", "enter", Combo{36, 0}, ""},
      {"return", "return", Combo{36, 0}, ""},
      {"ctrl+a", "ctrl+a", Combo{0, kCtrl}, ""},
      {"repeated modifier counts once", "shift+shift+tab", Combo{48, kShift}, ""},
      {"empty piece dropped", "cmd++a", Combo{0, kCmd}, ""},
      {"leading plus dropped", "+a", Combo{0, 0}, ""},
      {"modifier synonyms", "command+meta+super+a", Combo{0, kCmd}, ""},
      {"alternate synonyms", "alt+option+opt+left", Combo{123, kAlt}, ""},
      {"control synonym", "control+pagedown", Combo{121, kCtrl}, ""},
      {"fn", "fn+f1", Combo{122, kFn}, ""},
      {"every flag", "cmd+shift+alt+ctrl+fn+forwarddelete",
       Combo{117, kCmd | kShift | kAlt | kCtrl | kFn}, ""},
      {"punctuation key", "cmd+\\", Combo{42, kCmd}, ""},
      {"delete and backspace", "backspace", Combo{51, 0}, ""},
      {"esc", "ESC", Combo{53, 0}, ""},
      // Canonical equivalence: these code points decompose to ASCII names of the table.
      {"greek question mark is a semicolon", "ctrl+\u037e", Combo{41, kCtrl}, ""},
      {"greek varia is a grave accent", "\u1fef", Combo{50, 0}, ""},
      {"kelvin sign lower-cases to k", "cmd+\u212a", Combo{40, kCmd}, ""},

      {"empty string", "", std::nullopt, "empty key"},
      {"lone plus", "+", std::nullopt, "empty key"},
      {"pluses only", "+++", std::nullopt, "empty key"},
      {"trailing space piece", "cmd+ ", std::nullopt, "empty key"},
      {"trailing tab piece", "cmd+\t", std::nullopt, "empty key"},
      {"modifier alone is a key", "cmd+", std::nullopt, "unknown key: cmd"},
      {"last modifier is the key", "cmd+shift", std::nullopt, "unknown key: shift"},
      {"unknown modifier", "hyper+a", std::nullopt, "unknown modifier: hyper"},
      {"unknown modifier lower-cased", "HYPER+a", std::nullopt, "unknown modifier: hyper"},
      {"first unknown modifier wins", "cmd+hyper+bogus+a", std::nullopt, "unknown modifier: hyper"},
      {"unknown modifier before unknown key", "hyper+nokey", std::nullopt,
       "unknown modifier: hyper"},
      {"blank middle piece", "shift+ +t", std::nullopt, "unknown modifier: "},
      {"accented key", "cmd+é", std::nullopt, "unknown key: é"},
      {"accented key lower-cased", "cmd+É", std::nullopt, "unknown key: é"},
      {"decomposed key echoed as given", "cmd+e\u0301", std::nullopt, "unknown key: e\u0301"},
      {"line break not trimmed", "cmd+a\n", std::nullopt, "unknown key: a\n"},
      {"no plus key", "cmd+plus", std::nullopt, "unknown key: plus"},
      {"no keypad keys", "kp_enter", std::nullopt, "unknown key: kp_enter"},
      {"no f13", "f13", std::nullopt, "unknown key: f13"},
  };
  KeyCodeMap keyCodes = buildKeyCodes();
  ModifierFlagMap modifierFlags = buildModifierFlags();
  for (const ComboCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Both halves of the result are checked for each row, so a parse that reports an error and
    // still hands back a combo fails too.
    ComboParse parsed = parseCombo(c.keys, keyCodes, modifierFlags);
    EXPECT_EQ(parsed.combo, c.combo);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// The counts are pinned next to a few sampled entries: adding or removing a name in either table
// fails here until the number is changed as well.
TEST(KeyTables, HoldExactlyTheNamedEntries) {
  KeyCodeMap keyCodes = buildKeyCodes();
  ModifierFlagMap modifierFlags = buildModifierFlags();
  EXPECT_EQ(keyCodes.size(), 76u);
  EXPECT_EQ(modifierFlags.size(), 11u);
  EXPECT_EQ(keyCodes.at("`"), 50);
  EXPECT_EQ(keyCodes.at("forwarddelete"), 117);
  // The same bit the parser rows call kCmd, where "super" is a synonym of "cmd"; likewise "opt"
  // below carries the bit of kAlt.
  EXPECT_EQ(modifierFlags.at("super"), 0x100000u);
  EXPECT_EQ(modifierFlags.at("opt"), 0x80000u);
}


// Unlike parseCombo, whitespace separates strokes here, a stroke holds an X keysym instead of a
// key code, and an empty piece is an error instead of being dropped. A plus that ends a stroke
// right after another plus is the plus key: "ctrl+shift++ a" splits into "ctrl+shift++", giving
// 0x2b with two modifiers, and "a".
TEST(ParseKeySequence, KeysByXNameTableNameModifierOrCharacter) {
  const struct {
    const char* label;
    std::string keys;
    std::vector<KeyStroke> strokes;
    std::string error;
  } cases[] = {
      {"keysym names with modifiers", "ctrl+shift+Prior", {{0xff55, kCtrl | kShift}}, ""},
      {"keysym names ignore case", "page_down KP_ENTER", {{0xff56, 0}, {0xff8d, 0}}, ""},
      {"Delete is forward delete", "Delete", {{0xffff, 0}}, ""},
      {"f13 and media keys", "F13 XF86AudioMute", {{0xffca, 0}, {0x1008ff12, 0}}, ""},
      {"plus by name", "ctrl+plus", {{0x2b, kCtrl}}, ""},
      {"table names", "esc pagedown forwarddelete enter",
       {{0xff1b, 0}, {0xff56, 0}, {0xffff, 0}, {0xff0d, 0}}, ""},
      {"modifier names are their left keys", "super shift ctrl+alt",
       {{0xffeb, 0}, {0xffe1, 0}, {0xffe9, kCtrl}}, ""},
      {"a single character", "\u00e9 ctrl+\u20ac", {{0xe9, 0}, {0x20ac, kCtrl}}, ""},
      {"spaces and tabs separate, repeated ones count once", "  a\t\tb ", {{'a', 0}, {'b', 0}},
       ""},
      {"modifiers lower-cased", "CTRL+Shift+a", {{'a', kCtrl | kShift}}, ""},
      {"empty", "", {}, "empty key"},
      {"blank", " \t ", {}, "empty key"},
      {"lone plus", "a +", {}, "empty key"},
      // Regression: empty pieces were dropped, so "ctrl++" pressed Control alone and "ctrl+" or
      // "+a" passed as something the caller did not write.
      {"plus after a plus is the plus key", "ctrl++", {{0x2b, kCtrl}}, ""},
      {"plus key with two modifiers, then another", "ctrl+shift++ a", {{0x2b, kCtrl | kShift}, {'a', 0}},
       ""},
      {"trailing plus", "ctrl+", {}, "empty key"},
      {"leading plus", "+a", {}, "empty key"},
      {"doubled plus between pieces", "ctrl++a", {}, "unknown key: +a"},
      {"three pluses", "ctrl+++", {}, "empty key"},
      {"blank middle piece", "ctrl+\u00a0+a", {}, "empty key"},
      {"unknown modifier", "a hyper+b", {}, "unknown modifier: hyper"},
      {"unknown key as written", "ctrl+NoSuchKey", {}, "unknown key: NoSuchKey"},
      {"fn has no key", "fn", {}, "unknown key: fn"},
  };
  KeyCodeMap keyCodes = buildKeyCodes();
  ModifierFlagMap modifierFlags = buildModifierFlags();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SequenceParse parsed = parseKeySequence(c.keys, keyCodes, modifierFlags);
    // Failing rows expect an empty list, even where an earlier stroke was fine: "a hyper+b" must
    // not yield the stroke for "a", or a caller could send half a sequence.
    EXPECT_EQ(parsed.strokes, c.strokes);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// An absent field and a JSON null both mean no modifiers. A bad entry clears what was gathered
// before it: ["shift", "Hyper"] gives flags 0, not kShift, and the message holds the lower-cased
// name. A value that is not a string is quoted by its JSON text, as in "unknown modifier: 4".
TEST(ParseModifiers, StringOrArrayOfNames) {
  const struct {
    const char* label;
    Json value;
    // Tells the first two rows apart, since both hold a null value: true passes a null pointer (no
    // such field), false passes the address of a JSON null.
    bool absent;
    uint64_t flags;
    std::string error;
  } cases[] = {
      {"absent", nullptr, true, 0, ""},
      {"null", nullptr, false, 0, ""},
      {"joined by plus", "ctrl+shift", false, kCtrl | kShift, ""},
      {"case and spaces", " Ctrl + SHIFT ", false, kCtrl | kShift, ""},
      {"empty string", "", false, 0, ""},
      {"array", Json::array({"alt", "cmd"}), false, kAlt | kCmd, ""},
      {"empty array", Json::array(), false, 0, ""},
      {"unknown in a string", "ctrl+hyper", false, 0, "unknown modifier: hyper"},
      {"unknown in an array", Json::array({"shift", "Hyper"}), false, 0,
       "unknown modifier: hyper"},
      {"a number", 4, false, 0, "unknown modifier: 4"},
      {"a number in an array", Json::array({"ctrl", 1}), false, 0, "unknown modifier: 1"},
  };
  ModifierFlagMap modifierFlags = buildModifierFlags();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ModifiersParse parsed = parseModifiers(c.absent ? nullptr : &c.value, modifierFlags);
    EXPECT_EQ(parsed.flags, c.flags);
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace zivra::input
