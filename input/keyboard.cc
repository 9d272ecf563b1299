#include "input/keyboard.h"

#include "app/dispatch.h"

namespace zivra::input {

bool secureInputOn() { return false; }

void handleType() { app::failUnknownOp(); }
void handleKey() { app::failUnknownOp(); }

}  // namespace zivra::input
