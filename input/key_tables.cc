/*
 * Turns the constant name tables into hash maps, each shared by reference after its first use.
 */
#include "input/key_tables.h"

namespace zivra::input {

KeyCodeMap buildKeyCodes() {
  KeyCodeMap map;
  // Were a name listed twice, emplace would keep the first code.
  for (const KeyName& k : kKeyNames) map.emplace(k.name, k.code);
  return map;
}

ModifierFlagMap buildModifierFlags() {
  ModifierFlagMap map;
  for (const ModifierName& m : kModifierNames) map.emplace(m.name, m.flag);
  return map;
}

const KeyCodeMap& keyCodes() {
  static const KeyCodeMap codes = buildKeyCodes();
  return codes;
}

const ModifierFlagMap& modifierFlags() {
  static const ModifierFlagMap flags = buildModifierFlags();
  return flags;
}

}  // namespace zivra::input
