#include "platform/keysyms.h"

#include <xkbcommon/xkbcommon.h>

#include <string>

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
