// Launching applications (desktop entries) and bringing running ones to the front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"
#include "platform/platform.h"

namespace zivra::apps {

// How long a launch may take to report, and how long open_app then waits for the launched
// application to come to the front.
inline constexpr double kLaunchTimeoutSeconds = 15;
inline constexpr double kFrontmostWaitSeconds = 4;
inline constexpr double kFrontmostSliceSeconds = 0.1;
inline constexpr double kActivationPauseSeconds = 0.25;

// Launches the desktop entry at `path` (which must exist). When a process started from that
// entry already shows a window, that window is activated instead and nothing is started. Else
// the entry's Exec line runs as described in platform/process.h, with GIO_LAUNCHED_DESKTOP_FILE
// naming the entry, from the entry's Path, in x-terminal-emulator for Terminal=true. Returns
// none once the program is executing; else "open failed: " and the reason, or "open timed out"
// when no result came within kLaunchTimeoutSeconds.
std::optional<std::string> openApplication(platform::Platform& platform, const std::string& path);

// Brings the front-most window of the process to the front; false when no live process has that
// id or it has no window.
bool activate(platform::Platform& platform, int32_t pid);

// The "open_app" operation.
Outcome handleOpenApp(const Request& request, displays::Desktop& desktop);

// The "activate" operation.
Outcome handleActivate(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::apps
