#include "apps/launch.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>

#include "base/box.h"
#include "base/text.h"
#include "apps/app_directories.h"
#include "apps/desktop_entry.h"
#include "apps/exec_line.h"
#include "apps/resolution.h"
#include "apps/running_application.h"
#include "apps/windows.h"
#include "platform/a11y_bus.h"
#include "platform/files.h"
#include "platform/process.h"
#include "displays/region.h"
#include "platform/windows.h"
#include "platform/worker_thread.h"

namespace zivra::apps {
namespace {

constexpr std::string_view kOpenFailed = "open failed: ";
constexpr std::string_view kTerminal = "x-terminal-emulator";

// The front-most window whose owner runs the application `bundleId`, among all managed windows
// (minimised ones included); menus and tooltips cannot be activated and are passed over.
std::optional<uint32_t> windowOfApplication(platform::Platform& platform, const std::string& bundleId,
                                            ApplicationLookup& lookup) {
  const std::vector<WindowInfo> windows = platform.windows({.classes = true, .hidden = true});
  for (const WindowInfo& window : windows) {
    if (!window.ownerPid || *window.ownerPid < 1 || *window.ownerPid > INT32_MAX) continue;
    if (window.layer == platform::kPopupLayer) continue;
    const std::optional<RunningApplication>& running =
        lookup.running(static_cast<int32_t>(*window.ownerPid), hintsOf(window));
    if (running && running->bundleId && text::canonicallyEqual(*running->bundleId, bundleId)) {
      return window.window;
    }
  }
  return std::nullopt;
}

// The launch request for the entry, or the text of why there is none.
std::variant<platform::LaunchRequest, std::string> launchRequest(const std::string& path,
                                                                 const DesktopEntry& entry) {
  if (!entry.exec) return std::string(kOpenFailed) + "the entry has no Exec line";
  std::optional<std::vector<std::string>> split = splitExec(*entry.exec);
  if (!split) return std::string(kOpenFailed) + "the entry's Exec line cannot be parsed";
  std::vector<std::string> argv =
      expandFieldCodes(*split, FieldValues{entry.localizedName.value_or(""), path, entry.icon});
  if (argv.empty()) return std::string(kOpenFailed) + "the entry's Exec line names no program";
  if (entry.terminal) {
    argv.insert(argv.begin(), {std::string(kTerminal), "-e"});
  }
  platform::LaunchRequest request;
  request.argv = std::move(argv);
  if (entry.workingDirectory && !entry.workingDirectory->empty()) {
    request.workingDirectory = entry.workingDirectory;
  }
  request.environment = {{"GIO_LAUNCHED_DESKTOP_FILE", path}};
  // Browsers publish their accessibility trees only when asked at start (Gecko reads the first,
  // Chromium the second); GTK publishes anyway and Qt 5 looks at the root window (see below).
  request.environment.emplace_back("GNOME_ACCESSIBILITY", "1");
  request.environment.emplace_back("ACCESSIBILITY_ENABLED", "1");
  request.pidVariable = "GIO_LAUNCHED_DESKTOP_FILE_PID";
  return request;
}

// Qt 5 applications find the accessibility bus only through the root window's AT_SPI_BUS, read
// once at their start; the bus launcher sets it only when it knows the display. Without an
// accessibility bus nothing is changed.
void publishAccessibilityBus(platform::Platform& platform) {
  std::variant<platform::A11yAddress, std::string> address = platform::accessibilityBusAddress(platform);
  if (const auto* found = std::get_if<platform::A11yAddress>(&address)) {
    platform.publishAccessibilityBus(found->address);
  }
}

std::optional<std::string> frontmostBundleId(platform::Platform& platform, ApplicationLookup& lookup) {
  std::optional<platform::FrontmostOwner> owner = platform.frontmostOwner();
  if (!owner || owner->pid < 1 || owner->pid > INT32_MAX) return std::nullopt;
  const std::optional<RunningApplication>& running = lookup.running(
      static_cast<int32_t>(owner->pid), WindowHints{owner->windowClass, owner->applicationId});
  return running ? running->bundleId : std::nullopt;
}

}  // namespace

std::optional<std::string> openApplication(platform::Platform& platform, const std::string& path) {
  auto box = std::make_shared<Box<std::string>>();
  ApplicationLookup lookup(applicationDirectories());
  std::optional<DesktopEntry> entry = readDesktopEntry(path);
  if (!entry) return std::string(kOpenFailed) + "the entry cannot be read";
  std::string bundleId = desktopFileId(path, lookup.directories());
  if (std::optional<uint32_t> window = windowOfApplication(platform, bundleId, lookup)) {
    // Already running: bring it forward rather than start it twice.
    platform.activateWindow(*window);
    box->set("");
  } else {
    std::variant<platform::LaunchRequest, std::string> request = launchRequest(path, *entry);
    if (const std::string* failure = std::get_if<std::string>(&request)) return *failure;
    publishAccessibilityBus(platform);
    // The launch reports from a thread of its own; a result that comes after the wait gave up
    // lands in a box nobody reads any more.
    std::optional<std::string> notStarted = platform::startDetachedThread(
        [box, request = std::get<platform::LaunchRequest>(std::move(request))] {
          int error = platform::launchProgram(request);
          box->set(error == 0 ? std::string()
                              : std::string(kOpenFailed) + std::generic_category().message(error));
        });
    if (notStarted) return std::string(kOpenFailed) + *notStarted;
  }
  std::optional<std::string> result = waitFor(kLaunchTimeoutSeconds, *box);
  if (!result) return "open timed out";
  if (result->empty()) return std::nullopt;
  return result;
}

bool activate(platform::Platform& platform, int32_t pid) {
  if (!platform::liveProcessName(pid)) return false;
  const std::vector<WindowInfo> windows = platform.windows({.hidden = true});
  for (const WindowInfo& window : windows) {
    if (window.ownerPid != pid || window.layer == platform::kPopupLayer) continue;
    return platform.activateWindow(window.window);
  }
  return false;
}

Outcome handleOpenApp(const Request& request, displays::Desktop& desktop) {
  platform::Platform& platform = desktop.platform;
  const Json* value = request.field("app");
  if (value == nullptr || !value->is_string()) return Outcome::failure("bad_request: app is required");
  const std::string query = value->get<std::string>();
  // An absolute entry path is taken as it is, tested on the text exactly as received.
  std::optional<std::string> path;
  if (query.starts_with('/') && query.ends_with(kEntrySuffix)) {
    path = query;
  } else {
    path = findApplication(query);
  }
  if (!path || !platform::fileExists(*path)) return Outcome::failure("app_not_found");
  if (auto refused = displays::refuseRegionOffDisplay(request, desktop.displays)) return std::move(*refused);
  if (std::optional<std::string> failure = openApplication(platform, *path)) return Outcome::failure(*failure);

  std::optional<std::string> expected = bundleIdentifier(*path);
  // One lookup for the whole wait: the processes it has named keep their names.
  ApplicationLookup lookup(applicationDirectories());
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(kFrontmostWaitSeconds));
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kFrontmostSliceSeconds));
    if (!expected) break;
    std::optional<std::string> front = frontmostBundleId(platform, lookup);
    if (front && text::canonicallyEqual(*front, *expected)) break;
  }
  return Outcome::settled();
}

Outcome handleActivate(const Request& request, displays::Desktop& desktop) {
  std::optional<double> value = request.number("pid");
  if (!value) return Outcome::failure("bad_request: pid is required");
  // Only values that truncate to a 32-bit id can name a process; anything else names none.
  bool activated = false;
  if (std::isfinite(*value) && *value > -2147483649.0 && *value < 2147483648.0) {
    activated = activate(desktop.platform, static_cast<int32_t>(std::trunc(*value)));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(kActivationPauseSeconds));
  return Outcome::snapshot(Json{{"activated", activated}});
}

}  // namespace zivra::apps
