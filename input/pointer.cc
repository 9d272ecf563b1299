#include "input/pointer.h"

#include "app/dispatch.h"

namespace zivra::input {

void handleMove() { app::failUnknownOp(); }
void handleClick() { app::failUnknownOp(); }
void handleDrag() { app::failUnknownOp(); }
void handleScroll() { app::failUnknownOp(); }

}  // namespace zivra::input
