// The "release" operation: lets go of every key and pointer button held down, for a caller that
// had to kill a run before it could release what it pressed.
#pragma once

#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"

namespace zivra::input {

// {"ok": true, "op": "release", "keycodes": [...], "buttons": [...]}: what was down and is now
// released (the window system's key codes, pointer buttons 1 to 5).
Outcome handleRelease(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::input
