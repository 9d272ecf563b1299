// Key combinations: every text either parses to a key of the table with known flags, or gives one
// of the three errors.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input/key_tables.h"
#include "input/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both tables are built once and kept, since libFuzzer calls this function for every input in
  // the same process.
  static const zivra::input::KeyCodeMap keyCodes = zivra::input::buildKeyCodes();
  static const zivra::input::ModifierFlagMap modifierFlags = zivra::input::buildModifierFlags();
  constexpr uint64_t kKnownFlags = zivra::input::kFlagCommand | zivra::input::kFlagShift |
                                   zivra::input::kFlagAlternate | zivra::input::kFlagControl |
                                   zivra::input::kFlagSecondaryFn;
  std::string_view keys(reinterpret_cast<const char*>(data), size);
  zivra::input::ComboParse parse = zivra::input::parseCombo(keys, keyCodes, modifierFlags);
  if (parse.combo) {
    // Success and an error text exclude each other, and masking with the complement leaves nonzero
    // any flag bit outside the five above.
    if (!parse.error.empty() || (parse.combo->flags & ~kKnownFlags) != 0) std::abort();
    bool known = false;
    // The table maps names to codes, so the code is found by scanning; one name that yields it is
    // enough.
    for (const auto& [name, code] : keyCodes) known = known || code == parse.combo->code;
    if (!known) std::abort();
  } else if (parse.error != "empty key" && parse.error.rfind("unknown modifier: ", 0) != 0 &&
             parse.error.rfind("unknown key: ", 0) != 0) {
    std::abort();
  }
  return 0;
}
