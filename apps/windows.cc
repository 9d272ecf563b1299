#include "apps/windows.h"

#include "app/dispatch.h"

namespace zivra::apps {

Json frontmostApp() { return Json::object(); }

std::optional<Rect> frontWindowRect() { return std::nullopt; }

std::optional<Json> appAt(Point) { return std::nullopt; }

void handleWindows() { app::failUnknownOp(); }

}  // namespace zivra::apps
