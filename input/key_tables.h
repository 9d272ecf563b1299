// The key-name and modifier-name tables of key combinations. Codes are the virtual key codes of
// a US (ANSI) keyboard; the platform layer translates each one to an X keysym.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zivra::input {

struct KeyName {
  std::string_view name;
  uint16_t code;
};

struct ModifierName {
  std::string_view name;
  uint64_t flag;
};

inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagAlternate = 0x80000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagSecondaryFn = 0x800000;

inline constexpr uint16_t kReturnKey = 36;
inline constexpr uint16_t kTabKey = 48;

inline constexpr KeyName kKeyNames[] = {
    // letters
    {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8},
    {"v", 9}, {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17},
    {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45},
    {"m", 46},
    // digits
    {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26},
    {"8", 28}, {"0", 29},
    // punctuation
    {"=", 24}, {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {",", 43}, {"/", 44},
    {".", 47}, {"\\", 42}, {"`", 50},
    // named keys
    {"return", 36}, {"enter", 36}, {"tab", 48}, {"space", 49}, {"delete", 51},
    {"backspace", 51}, {"escape", 53}, {"esc", 53},
    // function keys
    {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98},
    {"f8", 100}, {"f9", 101}, {"f10", 109}, {"f11", 103}, {"f12", 111},
    // navigation
    {"home", 115}, {"pageup", 116}, {"forwarddelete", 117}, {"end", 119}, {"pagedown", 121},
    {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
};
static_assert(std::size(kKeyNames) == 76);

inline constexpr ModifierName kModifierNames[] = {
    {"cmd", kFlagCommand},      {"command", kFlagCommand},   {"meta", kFlagCommand},
    {"super", kFlagCommand},    {"shift", kFlagShift},       {"alt", kFlagAlternate},
    {"option", kFlagAlternate}, {"opt", kFlagAlternate},     {"ctrl", kFlagControl},
    {"control", kFlagControl},  {"fn", kFlagSecondaryFn},
};
static_assert(std::size(kModifierNames) == 11);

using KeyCodeMap = std::unordered_map<std::string, uint16_t>;
using ModifierFlagMap = std::unordered_map<std::string, uint64_t>;

// The lookup maps built from the tables.
KeyCodeMap buildKeyCodes();
ModifierFlagMap buildModifierFlags();

// The same, built once, on first use.
const KeyCodeMap& keyCodes();
const ModifierFlagMap& modifierFlags();

}  // namespace zivra::input
