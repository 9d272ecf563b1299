// Generated keyboard mappings, compiled by xkbcommon as a client compiles them: every key symbol
// asked for comes out of its key, the modifier keys set the modifiers their state bits name.
#include "platform/wlroots/generated_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace zivra::platform::wlroots {
namespace {

struct XkbContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct XkbKeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct XkbStateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

class Compiled {
 public:
  explicit Compiled(const GeneratedKeymap& map)
      : context_(xkb_context_new(static_cast<xkb_context_flags>(
                   XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES))),
        keymap_(xkb_keymap_new_from_string(context_.get(), map.text().c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS)) {}
  xkb_keymap* keymap() const { return keymap_.get(); }

  // The key symbol the key on evdev code `code` yields with the modifier bits `mods` down.
  uint32_t symbol(uint32_t code, uint32_t mods) const {
    std::unique_ptr<xkb_state, XkbStateDeleter> state(xkb_state_new(keymap_.get()));
    xkb_state_update_mask(state.get(), mods, 0, 0, 0, 0, 0);
    return xkb_state_key_get_one_sym(state.get(), code + 8);
  }

 private:
  std::unique_ptr<xkb_context, XkbContextDeleter> context_;
  std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap_;
};

TEST(GeneratedKeymapTest, EveryKeysymComesOutOfItsKey) {
  const uint32_t keysyms[] = {
      0x61,        // a: a letter, lower case
      0x42,        // B: upper case, typed with Shift
      0xdf,        // ß: no single upper case
      0x7d9,       // Greek omega
      0x100263a,   // a Unicode keysym (☺)
      0x101f600,   // 😀, beyond the basic plane
      0xff0d,      // Return
      0xff52,      // Up
      0x61,        // a again: placed once
      kShiftL,     // a modifier's own symbol: on the modifier key
  };
  GeneratedKeymap map = GeneratedKeymap::forKeysyms(keysyms);
  Compiled compiled(map);
  ASSERT_NE(compiled.keymap(), nullptr) << map.text();
  for (uint32_t keysym : keysyms) {
    SCOPED_TRACE(keysym);
    std::optional<KeyLocation> key = map.find(keysym);
    ASSERT_TRUE(key);
    EXPECT_EQ(compiled.symbol(key->keycode, key->shifted ? modifierMask(kShiftCode) : 0), keysym);
  }
  // The letters' other case comes with them, as on a real keyboard.
  EXPECT_EQ(map.find(0x41), (KeyLocation{map.find(0x61)->keycode, true}));
  EXPECT_EQ(map.find(0x62), (KeyLocation{map.find(0x42)->keycode, false}));
  EXPECT_FALSE(map.find(0x63));
}

TEST(GeneratedKeymapTest, ModifierKeysSetTheModifiersTheirBitsName) {
  GeneratedKeymap map = GeneratedKeymap::forKeysyms({});
  Compiled compiled(map);
  ASSERT_NE(compiled.keymap(), nullptr) << map.text();
  struct Case {
    uint32_t code;
    uint32_t keysym;
    const char* modifier;  // the real modifier a toolkit reads it as
  } cases[] = {{kShiftCode, kShiftL, XKB_MOD_NAME_SHIFT},
               {kControlCode, kControlL, XKB_MOD_NAME_CTRL},
               {kAltCode, kAltL, XKB_MOD_NAME_ALT},
               {kSuperCode, kSuperL, XKB_MOD_NAME_LOGO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modifier);
    EXPECT_EQ(compiled.symbol(c.code, 0), c.keysym);
    // The state bit the sink reports makes the client see that modifier.
    std::unique_ptr<xkb_state, XkbStateDeleter> state(xkb_state_new(compiled.keymap()));
    xkb_state_update_mask(state.get(), modifierMask(c.code), 0, 0, 0, 0, 0);
    EXPECT_EQ(xkb_state_mod_name_is_active(state.get(), c.modifier, XKB_STATE_MODS_EFFECTIVE), 1);
  }
  EXPECT_EQ(modifierMask(30), 0u);
}

TEST(GeneratedKeymapTest, KeysymsBeyondTheCodesAreLeftOut) {
  std::vector<uint32_t> keysyms;
  for (uint32_t cp = 0x4e00; cp < 0x4e00 + kGeneratedKeys + 10; ++cp) keysyms.push_back(0x1000000 + cp);
  GeneratedKeymap map = GeneratedKeymap::forKeysyms(keysyms);
  Compiled compiled(map);
  ASSERT_NE(compiled.keymap(), nullptr);
  EXPECT_EQ(map.keysyms().size(), kGeneratedKeys);
  EXPECT_TRUE(map.find(keysyms[kGeneratedKeys - 1]));
  EXPECT_FALSE(map.find(keysyms[kGeneratedKeys]));
  // No key lands on a modifier key's code, and every code stays within what toolkits read.
  for (uint32_t keysym : map.keysyms()) {
    const uint8_t code = map.find(keysym)->keycode;
    EXPECT_EQ(modifierMask(code), 0u);
    EXPECT_LE(code + 8, 255);
  }
}

}  // namespace
}  // namespace zivra::platform::wlroots
