#include "platform/keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/x_connection.h"

namespace zivra::platform {
namespace {

struct VirtualKeySym {
  uint16_t code;
  uint32_t keysym;
};

// The US-layout meaning of each virtual key code of the key tables.
// clang-format off
constexpr VirtualKeySym kVirtualKeySyms[] = {
    // letters
    {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'},
    {9, 'v'}, {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'},
    {31, 'o'}, {32, 'u'}, {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'},
    {46, 'm'},
    // digits
    {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {25, '9'}, {26, '7'},
    {28, '8'}, {29, '0'},
    // punctuation: equal minus bracketright bracketleft apostrophe semicolon comma slash period
    // backslash grave
    {24, '='}, {27, '-'}, {30, ']'}, {33, '['}, {39, '\''}, {41, ';'}, {43, ','}, {44, '/'},
    {47, '.'}, {42, '\\'}, {50, '`'},
    // Return Tab space BackSpace Escape
    {36, 0xff0d}, {48, 0xff09}, {49, ' '}, {51, 0xff08}, {53, 0xff1b},
    // F1 to F12
    {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0}, {118, 0xffc1}, {96, 0xffc2}, {97, 0xffc3},
    {98, 0xffc4}, {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9},
    // Home Prior Delete End Next Left Right Down Up
    {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {119, 0xff57}, {121, 0xff56}, {123, 0xff51},
    {124, 0xff53}, {125, 0xff54}, {126, 0xff52},
};
// clang-format on

}  // namespace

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
  return keycode != 0 && std::find(modifierKeycodes_.begin(), modifierKeycodes_.end(), keycode) !=
                             modifierKeycodes_.end();
}

std::vector<uint8_t> Keymap::unboundKeycodes() const {
  std::vector<uint8_t> free;
  for (int keycode = maxKeycode(); keycode >= minKeycode_; --keycode) {
    auto code = static_cast<uint8_t>(keycode);
    auto begin = keysyms_.begin() + (keycode - minKeycode_) * perKeycode_;
    bool empty = std::all_of(begin, begin + perKeycode_, [](uint32_t s) { return s == kNoSymbol; });
    if (empty && !isModifier(code)) free.push_back(code);
  }
  return free;
}

std::optional<uint32_t> keysymForVirtualKey(uint16_t code) {
  for (const VirtualKeySym& entry : kVirtualKeySyms) {
    if (entry.code == code) return entry.keysym;
  }
  return std::nullopt;
}

std::optional<uint32_t> keySymbolNamed(std::string_view name) {
  std::string terminated(name);
  if (terminated.empty() || terminated.find('\0') != std::string::npos) return std::nullopt;
  xkb_keysym_t keysym = xkb_keysym_from_name(terminated.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

std::optional<uint32_t> leftModifierKeySymbol(uint64_t flag) {
  for (const ModifierKey& modifier : kModifierKeys) {
    if (modifier.flag == flag) return modifier.keysyms.front();
  }
  return std::nullopt;
}

uint32_t keysymForCodePoint(char32_t codePoint) {
  xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<uint32_t>(codePoint));
  // Code points without a keysym of their own (the C0 controls other than the few with
  // function-key symbols, non-characters) still travel as Unicode keysyms.
  if (keysym == XKB_KEY_NoSymbol) keysym = 0x01000000 + static_cast<uint32_t>(codePoint);
  return keysym;
}

}  // namespace zivra::platform
