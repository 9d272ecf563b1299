/*
 * Keeps the keysyms in one flat table, a row of perKeycode_ entries per keycode, so a symbol sits
 * at (keycode - minKeycode_) * perKeycode_ + column. read() fills a snapshot from the server;
 * find(), row() and unboundKeycodes() then work on that copy and send no requests. A later mapping
 * change shows up in it only when setRow() mirrors it. maxKeycode() derives the upper end from the
 * table size, and the loops and range checks rely on it.
 */
#include "platform/x11/keymap.h"

#include <algorithm>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {

Keymap::Keymap(int minKeycode, int keysymsPerKeycode, std::vector<uint32_t> keysyms,
               std::vector<uint8_t> modifierKeycodes)
    : minKeycode_(minKeycode),
      perKeycode_(keysymsPerKeycode),
      keysyms_(std::move(keysyms)),
      modifierKeycodes_(std::move(modifierKeycodes)) {}

std::optional<Keymap> Keymap::read(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  uint8_t first = setup->min_keycode;
  auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  // Both requests go out before either reply is awaited, which keeps this to one round trip. The
  // count fits a byte: keycodes 8 to 255 make 248.
  auto mappingCookie = xcb_get_keyboard_mapping(connection, first, count);
  auto modifiersCookie = xcb_get_modifier_mapping(connection);
  auto mapping = own(xcb_get_keyboard_mapping_reply(connection, mappingCookie, nullptr));
  auto modifiers = own(xcb_get_modifier_mapping_reply(connection, modifiersCookie, nullptr));
  if (!mapping || !modifiers) return std::nullopt;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  int symCount = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
  const xcb_keycode_t* mods = xcb_get_modifier_mapping_keycodes(modifiers.get());
  int modCount = xcb_get_modifier_mapping_keycodes_length(modifiers.get());
  return Keymap(first, mapping->keysyms_per_keycode, std::vector<uint32_t>(syms, syms + symCount),
                std::vector<uint8_t>(mods, mods + modCount));
}

int Keymap::maxKeycode() const {
  // An empty map ends one below its start, which avoids dividing by zero and makes loops over the
  // keycodes run zero times. With 496 keysyms, 2 per keycode from 8 on, the end is 8 + 248 - 1 =
  // 255.
  if (perKeycode_ == 0) return minKeycode_ - 1;
  return minKeycode_ + static_cast<int>(keysyms_.size()) / perKeycode_ - 1;
}

std::vector<uint32_t> Keymap::row(uint8_t keycode) const {
  if (keycode < minKeycode_ || keycode > maxKeycode()) return {};
  auto begin = keysyms_.begin() + (keycode - minKeycode_) * perKeycode_;
  return std::vector<uint32_t>(begin, begin + perKeycode_);
}

void Keymap::setRow(uint8_t keycode, const std::vector<uint32_t>& keysyms) {
  if (keycode < minKeycode_ || keycode > maxKeycode()) return;
  auto begin = keysyms_.begin() + (keycode - minKeycode_) * perKeycode_;
  // Keysyms beyond perKeycode_ are dropped, so the row cannot spill into the next keycode's.
  for (int i = 0; i < perKeycode_; ++i) {
    begin[i] = i < static_cast<int>(keysyms.size()) ? keysyms[static_cast<size_t>(i)] : kNoSymbol;
  }
}

std::optional<KeyLocation> Keymap::find(uint32_t keysym, int group) const {
  if (keysym == kNoSymbol || group < 0 || group > 1) return std::nullopt;
  // Level 1 of every key before level 2 of any: a key that yields the symbol unshifted is what
  // a user would press for it. Level 2 needs Shift, which would turn a modifier key into
  // something else, so modifiers count only at level 1. Columns 0 and 1 hold group 1, columns 2
  // and 3 group 2 (the server repeats group 1 there for keys with one group).
  for (int column = 2 * group; column < std::min(perKeycode_, 2 * group + 2); ++column) {
    // The counter is an int because a uint8_t would wrap after 255 and never pass the end.
    for (int keycode = minKeycode_; keycode <= maxKeycode(); ++keycode) {
      auto code = static_cast<uint8_t>(keycode);
      if (keysyms_[static_cast<size_t>((keycode - minKeycode_) * perKeycode_ + column)] != keysym) {
        continue;
      }
      bool shifted = column % 2 == 1;
      if (shifted && isModifier(code)) continue;
      return KeyLocation{code, shifted};
    }
  }
  return std::nullopt;
}

bool Keymap::isModifier(uint8_t keycode) const {
  // Unused modifier slots hold 0, so keycode 0 would otherwise match them.
  return keycode != 0 && std::find(modifierKeycodes_.begin(), modifierKeycodes_.end(), keycode) !=
                             modifierKeycodes_.end();
}

std::vector<uint8_t> Keymap::unboundKeycodes() const {
  std::vector<uint8_t> free;
  for (int keycode = maxKeycode(); keycode >= minKeycode_; --keycode) {
    auto code = static_cast<uint8_t>(keycode);
    auto begin = keysyms_.begin() + (keycode - minKeycode_) * perKeycode_;
    // A keysym in any column, even one beyond the two groups find() looks at, keeps the keycode
    // off the list.
    bool empty = std::all_of(begin, begin + perKeycode_, [](uint32_t s) { return s == kNoSymbol; });
    if (empty && !isModifier(code)) free.push_back(code);
  }
  return free;
}

}  // namespace zivra::platform::x11
