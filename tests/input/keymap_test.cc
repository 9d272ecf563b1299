// The keyboard mapping lookups and the spare-keycode bookkeeping of the platform layer.
#include "platform/x11/keymap.h"

#include <gtest/gtest.h>

#include "input/key_tables.h"
#include "platform/keysyms.h"
#include "platform/x11/keymap_bindings.h"

namespace zivra::platform {
namespace {

using x11::Keymap;
using x11::KeyLocation;
using x11::SpareKeys;

using namespace std::chrono_literals;

// Keycodes 8..15, two columns each; keycode 14 is Shift_L, a modifier.
Keymap smallKeymap() {
  // clang-format off
  std::vector<uint32_t> syms = {
      0,      0,       // 8: free
      'a',    'A',     // 9
      '1',    '!',     // 10
      'b',    'a',     // 11: 'a' again, at level 2
      '!',    0,       // 12: '!' at level 1
      0,      0,       // 13: free
      kShiftL, 0,      // 14: Shift_L
      0,      kSuperL, // 15: Super_L at level 2 only, and in the modifier map
  };
  // clang-format on
  std::vector<uint8_t> modifiers(16, 0);
  modifiers[0] = 14;   // shift row
  modifiers[12] = 15;  // mod4 row
  return Keymap(8, 2, syms, modifiers);
}

TEST(Keymap, FindsLevelOneBeforeLevelTwo) {
  Keymap map = smallKeymap();
  struct Case {
    const char* label;
    uint32_t keysym;
    std::optional<KeyLocation> where;
  };
  const Case cases[] = {
      {"level 1", 'a', KeyLocation{9, false}},
      {"level 2 only", 'A', KeyLocation{9, true}},
      {"level 1 of a later key beats level 2 of an earlier one", '!', KeyLocation{12, false}},
      {"modifier at level 1", kShiftL, KeyLocation{14, false}},
      {"modifier at level 2 is not used", kSuperL, std::nullopt},
      {"absent", 0xe9, std::nullopt},
      {"NoSymbol is never found", kNoSymbol, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(map.find(c.keysym), c.where);
  }
}

TEST(Keymap, FindsInTheActiveGroupsColumns) {
  // Two groups, us and ru style: columns 2 and 3 hold group 2.
  std::vector<uint32_t> syms = {
      'a', 'A', 0x6c6, 0x6e6,  // 8: a A / ф Ф
      ' ', ' ', ' ',   ' ',    // 9: space in both
      'q', 'Q', 0x6ca, 0x6ea,  // 10: q Q / й Й
  };
  Keymap map(8, 4, syms, std::vector<uint8_t>(8, 0));
  const struct {
    const char* label;
    uint32_t keysym;
    int group;
    std::optional<KeyLocation> where;
  } cases[] = {
      {"group 1 letter", 'a', 0, KeyLocation{8, false}},
      {"group 1 has no cyrillic", 0x6c6, 0, std::nullopt},
      {"group 2 letter", 0x6c6, 1, KeyLocation{8, false}},
      {"group 2 level 2", 0x6ea, 1, KeyLocation{10, true}},
      {"group 2 has no latin", 'a', 1, std::nullopt},
      {"shared key", ' ', 1, KeyLocation{9, false}},
      {"groups 3 and 4 are not in the core map", ' ', 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(map.find(c.keysym, c.group), c.where);
  }
}

TEST(Keymap, FreeKeycodesHaveNoSymbolsAndNoModifier) {
  Keymap map = smallKeymap();
  EXPECT_EQ(map.maxKeycode(), 15);
  EXPECT_EQ(map.unboundKeycodes(), (std::vector<uint8_t>{13, 8}));
  map.setRow(13, {0xe9, 0xe9});
  EXPECT_EQ(map.find(0xe9), (KeyLocation{13, false}));
  EXPECT_EQ(map.unboundKeycodes(), (std::vector<uint8_t>{8}));
  map.setRow(13, {});
  EXPECT_EQ(map.row(13), (std::vector<uint32_t>{0, 0}));
  EXPECT_TRUE(map.row(200).empty());
}

TEST(Keysyms, EveryVirtualKeyOfTheTablesHasItsUsMeaning) {
  for (const input::KeyName& key : input::kKeyNames) {
    SCOPED_TRACE(std::string(key.name));
    EXPECT_TRUE(keysymForVirtualKey(key.code).has_value());
  }
  const struct {
    uint16_t code;
    uint32_t keysym;
  } cases[] = {
      // clang-format off
      {0, 'a'},      {6, 'z'},      {16, 'y'},     {29, '0'},     {22, '6'},     {24, '='},
      {42, '\\'},    {50, '`'},     {36, 0xff0d},  {48, 0xff09},  {49, ' '},     {51, 0xff08},
      {53, 0xff1b},  {117, 0xffff}, {115, 0xff50}, {116, 0xff55}, {119, 0xff57}, {121, 0xff56},
      {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52}, {122, 0xffbe}, {111, 0xffc9},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(keysymForVirtualKey(c.code), c.keysym);
  }
  EXPECT_FALSE(keysymForVirtualKey(10).has_value());
}

TEST(Keysyms, CodePointsMapToLegacyOrUnicodeKeysyms) {
  const struct {
    char32_t cp;
    uint32_t keysym;
  } cases[] = {
      {U'a', 'a'},
      {U'é', 0xe9},
      {U'ß', 0xdf},
      {U'€', 0x20ac},
      {U'中', 0x1004e2d},
      {U'\U0001F600', 0x101f600},
      {U'\U0001F3FD', 0x101f3fd},
      {U'\u0301', 0x1000301},
      {U'\b', 0xff08},
      {U'\uFFFE', 0x100fffe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    EXPECT_EQ(keysymForCodePoint(c.cp), c.keysym);
  }
}

TEST(SpareKeys, OneChangeBindsTheCharactersNeededNextOnEveryFreeKeycode) {
  using Clock = SpareKeys::Clock;
  SpareKeys spares({200, 201, 202}, 100ms);
  Clock::time_point t0 = Clock::now();
  const uint32_t a = 0xe9, b = 0x20ac, c = 0x4e2d, d = 0x6587, e = 0x1f600;

  // Two characters per keycode, in the order they are needed; the odd one out fills both levels.
  std::vector<uint32_t> text{a, b, c, d, e};
  auto first = spares.plan(text, 2, SIZE_MAX, t0);
  ASSERT_EQ(first.size(), 3u);
  const std::array<uint32_t, 2> expected[] = {{a, b}, {c, d}, {e, e}};
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i].keycode, 200 + i);
    EXPECT_EQ(first[i].levels, expected[i]);
    EXPECT_LE(first[i].notBefore, t0);  // never used: at once
    spares.bind(first[i].keycode, first[i].levels);
  }
  spares.use(200, t0);
  spares.use(201, t0 + 30ms);
  spares.use(202, t0 + 60ms);
  EXPECT_EQ(spares.find(b), (KeyLocation{200, true}));
  EXPECT_EQ(spares.find(e), (KeyLocation{202, false}));
  EXPECT_FALSE(spares.find('x'));

  // The next change waits for the least recently used keycode and takes every other one free by
  // then, never one whose characters may still be on their way.
  std::vector<uint32_t> more{'f', 'g', 'h'};
  auto soon = spares.plan(more, 2, SIZE_MAX, t0 + 10ms);
  ASSERT_EQ(soon.size(), 1u);
  EXPECT_EQ(soon[0].keycode, 200);
  EXPECT_EQ(soon[0].levels, (std::array<uint32_t, 2>{'f', 'g'}));
  EXPECT_EQ(soon[0].notBefore, t0 + 100ms);
  auto later = spares.plan(more, 2, SIZE_MAX, t0 + 140ms);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1].keycode, 201);
  EXPECT_EQ(later[1].levels, (std::array<uint32_t, 2>{'h', 'h'}));

  // One keycode per change when asked, one character per keycode without a Shift key.
  EXPECT_EQ(spares.plan(more, 2, 1, t0 + 500ms).size(), 1u);
  auto single = spares.plan(more, 1, SIZE_MAX, t0 + 500ms);
  ASSERT_EQ(single.size(), 3u);
  EXPECT_EQ(single[2].levels, (std::array<uint32_t, 2>{'h', 'h'}));

  EXPECT_EQ(spares.boundKeycodes(), (std::vector<uint8_t>{200, 201, 202}));
  EXPECT_EQ(spares.restoreNotBefore(), t0 + 160ms);
}

TEST(SpareKeys, NoFreeKeycodeNoBinding) {
  SpareKeys spares({}, 100ms);
  EXPECT_TRUE(spares.empty());
  std::vector<uint32_t> text{'x'};
  EXPECT_TRUE(spares.plan(text, 2, SIZE_MAX, SpareKeys::Clock::now()).empty());
  EXPECT_TRUE(spares.boundKeycodes().empty());
}

}  // namespace
}  // namespace zivra::platform
