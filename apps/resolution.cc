#include "apps/resolution.h"

#include "app/dispatch.h"

namespace zivra::apps {

void handleResolveApp() { app::failUnknownOp(); }

}  // namespace zivra::apps
