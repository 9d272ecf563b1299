// The "release" operation: lets go of every key and pointer button held down, for a caller that
// had to kill a run before it could release what it pressed.
#pragma once

namespace zivra::input {

// {"ok": true, "op": "release", "keycodes": [...], "buttons": [...]}: what was down and is now
// released (X key codes, pointer buttons 1 to 5).
[[noreturn]] void handleRelease();

}  // namespace zivra::input
