#include "apps/launch.h"

#include "app/dispatch.h"

namespace zivra::apps {

void handleOpenApp() { app::failUnknownOp(); }

void handleActivate() { app::failUnknownOp(); }

}  // namespace zivra::apps
