// Finding installed applications (desktop entries) and describing applications.
#pragma once

namespace zivra::apps {

// The "resolve_app" operation.
[[noreturn]] void handleResolveApp();

}  // namespace zivra::apps
