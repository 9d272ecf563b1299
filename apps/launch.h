// Launching applications and bringing running ones to the front.
#pragma once

namespace zivra::apps {

// The "open_app" operation.
[[noreturn]] void handleOpenApp();

// The "activate" operation.
[[noreturn]] void handleActivate();

}  // namespace zivra::apps
