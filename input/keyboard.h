// Keyboard operations: typing text and pressing key combinations.
#pragma once

namespace zivra::input {

// True while another client holds the keyboard (a password prompt, a screen locker).
bool secureInputOn();

[[noreturn]] void handleType();
[[noreturn]] void handleKey();

}  // namespace zivra::input
