/*
 * Writes an XKB keymap as text for a list of key symbols and records which key types each of them.
 * Building hands out key codes in ascending order around the modifier keys, and enters every
 * placement both in the text and in a pair of parallel vectors, so that lookups agree with what
 * the compositor is given. The lookup also serves the building itself, to pass over symbols that
 * already have a key. One table of modifier keys feeds the text, the lookup and the modifier
 * masks.
 */
#include "platform/wlroots/generated_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>

namespace zivra::platform::wlroots {
namespace {

// XKB keycodes are evdev codes plus 8.
constexpr uint32_t kXkbOffset = 8;
// 247 + 8 is 255, the maximum the keymap text declares; codes up to here also fit the uint8_t of
// KeyLocation.
constexpr uint32_t kLastCode = 247;

struct ModifierKeyPlace {
  uint32_t code;
  const char* name;
  uint32_t keysym;
  const char* modifier;
  uint32_t mask;  // the modifier's bit: its index among XKB's eight real modifiers
};
// Bit 1 belongs to Lock, which has no key here, so Control follows Shift at bit 2.
constexpr ModifierKeyPlace kModifierPlaces[] = {
    {kShiftCode, "LFSH", kShiftL, "Shift", 1u << 0},
    {kControlCode, "LCTL", kControlL, "Control", 1u << 2},
    {kAltCode, "LALT", kAltL, "Mod1", 1u << 3},
    {kSuperCode, "LWIN", kSuperL, "Mod4", 1u << 6},
};

bool isModifierCode(uint32_t code) {
  return std::any_of(std::begin(kModifierPlaces), std::end(kModifierPlaces),
                     [code](const ModifierKeyPlace& place) { return place.code == code; });
}

// The modifier keys' own symbols, and the other keys of a modifier that stand for it.
std::optional<uint32_t> modifierCodeFor(uint32_t keysym) {
  for (const ModifierKeyPlace& place : kModifierPlaces) {
    if (place.keysym == keysym) return place.code;
  }
  // Any other symbol listed for a modifier is typed by the key whose own symbol heads that list.
  // front() is valid here because the search has just found an entry.
  for (const ModifierKey& modifier : kModifierKeys) {
    if (std::find(modifier.keysyms.begin(), modifier.keysyms.end(), keysym) == modifier.keysyms.end()) {
      continue;
    }
    for (const ModifierKeyPlace& place : kModifierPlaces) {
      if (place.keysym == modifier.keysyms.front()) return place.code;
    }
  }
  return std::nullopt;
}

std::string hex(uint32_t keysym) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", keysym);
  return text;
}

}  // namespace

uint32_t modifierMask(uint32_t code) {
  // Masks of held keys combine by OR: Shift (1) with Control (4) gives 5.
  for (const ModifierKeyPlace& place : kModifierPlaces) {
    if (place.code == code) return place.mask;
  }
  return 0;
}

GeneratedKeymap GeneratedKeymap::forKeysyms(std::span<const uint32_t> keysyms) {
  GeneratedKeymap map;
  std::string keycodes, symbols;
  uint32_t nextCode = 1;
  for (uint32_t keysym : keysyms) {
    // Zero is XKB's "no symbol". The lookup skips duplicates, modifier symbols and the other case
    // of a placed letter: after "a", "A" is already there as the shifted level.
    if (keysym == 0 || map.find(keysym)) continue;
    while (nextCode <= kLastCode && isModifierCode(nextCode)) ++nextCode;
    if (nextCode > kLastCode) break;
    // Codes 1 to 28 go to the first 28 keys; 29 is Control's, so the next key gets 30 and is named
    // K38.
    const uint32_t code = nextCode++;
    const uint32_t lower = xkb_keysym_to_lower(keysym);
    const uint32_t upper = xkb_keysym_to_upper(keysym);
    const std::string name = "K" + std::to_string(code + kXkbOffset);
    keycodes += "    <" + name + "> = " + std::to_string(code + kXkbOffset) + ";\n";
    if (lower != upper) {
      // A letter: its lower case at level 1, its upper case at level 2, whichever was asked.
      const uint32_t first = keysym == upper ? lower : keysym;
      // Either "a" (0x61) or "A" (0x41) yields the pair 0x61, 0x41. A symbol that is neither its
      // own lower nor its own upper case stays at level 1 itself, so the symbol asked for is
      // always on the key.
      const uint32_t second = keysym == upper ? keysym : upper;
      symbols += "    key <" + name + "> { type = \"ALPHABETIC\", symbols[Group1] = [ " + hex(first) +
                 ", " + hex(second) + " ] };\n";
      map.placed_.push_back(first);
      map.locations_.push_back(KeyLocation{static_cast<uint8_t>(code), false});
      map.placed_.push_back(second);
      map.locations_.push_back(KeyLocation{static_cast<uint8_t>(code), true});
    } else {
      symbols += "    key <" + name + "> { type = \"ONE_LEVEL\", symbols[Group1] = [ " + hex(keysym) +
                 " ] };\n";
      map.placed_.push_back(keysym);
      map.locations_.push_back(KeyLocation{static_cast<uint8_t>(code), false});
    }
  }
  std::string modifierKeys, modifierMaps;
  for (const ModifierKeyPlace& place : kModifierPlaces) {
    // Shift, for example, becomes <LFSH> = 50, from 42 + 8.
    keycodes += "    <" + std::string(place.name) + "> = " + std::to_string(place.code + kXkbOffset) + ";\n";
    modifierKeys += "    key <" + std::string(place.name) + "> { type = \"ONE_LEVEL\", symbols[Group1] = [ " +
                    hex(place.keysym) + " ] };\n";
    // The SetMods actions below take their modifiers from this map (modMapMods); without it the
    // keys would set none.
    modifierMaps += "    modifier_map " + std::string(place.modifier) + " { <" + place.name + "> };\n";
  }
  // The sections refer to one another by name: symbols use the key names and the two types defined
  // before them. Shift and Control fall to the last, general interpret, as only Alt and Super
  // carry a virtual modifier.
  map.text_ =
      "xkb_keymap {\n"
      "  xkb_keycodes \"zivra\" {\n"
      "    minimum = 8;\n"
      "    maximum = 255;\n" +
      keycodes +
      "  };\n"
      "  xkb_types \"zivra\" {\n"
      "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
      "    type \"ALPHABETIC\" {\n"
      "      modifiers = Shift+Lock;\n"
      "      map[Shift] = Level2;\n"
      "      map[Lock] = Level2;\n"
      "      level_name[Level1] = \"Base\";\n"
      "      level_name[Level2] = \"Caps\";\n"
      "    };\n"
      "  };\n"
      "  xkb_compatibility \"zivra\" {\n"
      "    virtual_modifiers Alt,Super;\n"
      "    interpret Alt_L+AnyOf(all) {\n"
      "      virtualModifier = Alt;\n"
      "      action = SetMods(modifiers = modMapMods, clearLocks);\n"
      "    };\n"
      "    interpret Super_L+AnyOf(all) {\n"
      "      virtualModifier = Super;\n"
      "      action = SetMods(modifiers = modMapMods, clearLocks);\n"
      "    };\n"
      "    interpret Any+AnyOf(all) {\n"
      "      action = SetMods(modifiers = modMapMods, clearLocks);\n"
      "    };\n"
      "  };\n"
      "  xkb_symbols \"zivra\" {\n" +
      symbols + modifierKeys + modifierMaps +
      "  };\n"
      "};\n";
  return map;
}

std::optional<KeyLocation> GeneratedKeymap::find(uint32_t keysym) const {
  // Answered from the fixed table before the placed symbols, so modifier keys are found in every
  // mapping, even an empty one.
  if (std::optional<uint32_t> code = modifierCodeFor(keysym)) {
    return KeyLocation{static_cast<uint8_t>(*code), false};
  }
  // A symbol can be placed twice, as when two letters share an upper case. A place without Shift
  // wins; otherwise the first shifted one is returned.
  std::optional<KeyLocation> shifted;
  for (size_t i = 0; i < placed_.size(); ++i) {
    if (placed_[i] != keysym) continue;
    if (!locations_[i].shifted) return locations_[i];
    if (!shifted) shifted = locations_[i];
  }
  return shifted;
}

}  // namespace zivra::platform::wlroots
