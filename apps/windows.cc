/*
 * Picks windows out of a front-to-back list the platform supplies and describes them, or the
 * applications that own them, as JSON. The scans frontWindow and windowAt return pointers into the
 * caller's vector, so each caller keeps its list in a local until it has copied what it needs.
 * Owner pids are range-checked by processId before they are narrowed to 32 bits, and later
 * dereferences and casts rely on that check. Matching by application goes through an
 * ApplicationLookup that serves a whole list.
 */
#include "apps/windows.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/text.h"
#include "apps/app_directories.h"
#include "apps/resolution.h"
#include "apps/running_application.h"
#include "displays/display.h"

namespace zivra::apps {
namespace {

// The owner name the window server gives its own windows; nothing on X11 is owned by it, but a
// window so named is still passed over.
constexpr std::string_view kWindowServerOwner = "Window Server";
constexpr double kMinAlpha = 0.01;

// Process ids are 32-bit; a value outside that range names no process we can ask about.
std::optional<int32_t> processId(const std::optional<int64_t>& pid) {
  // Without the range test the cast would wrap: 4294967301 would become 5 and name an unrelated
  // process.
  if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*pid);
}

// An owner whose pid is out of range counts as no owner, so callers may narrow the pid without
// testing it again.
std::optional<platform::FrontmostOwner> frontmostOwner(platform::Platform& platform) {
  std::optional<platform::FrontmostOwner> owner = platform.frontmostOwner();
  if (!owner || !processId(owner->pid)) return std::nullopt;
  return owner;
}

}  // namespace

std::optional<Rect> windowBounds(const WindowInfo& info) { return info.bounds; }

const WindowInfo* frontWindow(const std::vector<WindowInfo>& windows, int64_t pid) {
  for (const WindowInfo& window : windows) {
    if (window.ownerPid != pid) continue;
    // Comparing an empty optional with 0 gives unequal, so a window without a layer is skipped
    // here, while windowAt reads a missing layer as 0.
    if (window.layer != 0) continue;
    std::optional<Rect> bounds = windowBounds(window);
    if (!bounds) continue;
    // A 39 x 800 window is passed over and 40 x 40 is taken; the scan then goes on to the same
    // process's next window rather than giving up.
    if (bounds->width < kMinFrontWindowSize || bounds->height < kMinFrontWindowSize) continue;
    return &window;
  }
  return nullptr;
}

const WindowInfo* windowAt(const std::vector<WindowInfo>& windows, Point p) {
  for (const WindowInfo& window : windows) {
    if (window.layer.value_or(0) < 0) continue;
    if (window.ownerName.value_or("") == kWindowServerOwner) continue;
    // An alpha of exactly 0.01 is passed over; an unknown alpha does not exclude the window.
    if (window.alpha && *window.alpha <= kMinAlpha) continue;
    std::optional<Rect> bounds = windowBounds(window);
    // With a window at x 0 and width 100, a point at x 100 is outside it and falls to whatever
    // lies behind.
    if (!bounds || !contains(*bounds, p)) continue;
    // A window with no usable pid does not end the search: the one behind it may answer instead.
    // appAt depends on this test when it dereferences the pid.
    if (!processId(window.ownerPid)) continue;
    return &window;
  }
  return nullptr;
}

namespace {

// {"id", "title", "bounds", "display_id"} of one window.
Json windowObject(const displays::DisplayList& displays, const WindowInfo& window) {
  Rect r = windowBounds(window).value_or(Rect{});
  std::optional<displays::Display> holding = displays.holding(r);
  // The "display_id" key is present even when no display holds the window; allWindowObjects reads
  // its null to drop such windows.
  return Json{
      {"id", window.window},
      {"title", window.name.value_or("")},
      {"bounds", {{"x", r.minX()}, {"y", r.minY()}, {"width", r.width}, {"height", r.height}}},
      {"display_id", holding ? Json(holding->id) : Json(nullptr)},
  };
}

}  // namespace

Json windowObjects(const displays::DisplayList& displays, const std::vector<WindowInfo>& windows,
                   std::string_view filter,
                   const std::function<std::optional<std::string>(const WindowInfo&)>& bundleIdOf) {
  Json list = Json::array();
  for (const WindowInfo& window : windows) {
    // The pid and layer tests come before bundleIdOf, so no application is looked up for a window
    // that would be dropped anyway.
    if (!processId(window.ownerPid)) continue;
    if (window.layer != 0) continue;
    std::optional<std::string> bundleId = bundleIdOf(window);
    // Canonical equality lets a composed and a decomposed spelling match, but upper and lower case
    // still differ.
    if (!bundleId || !text::canonicallyEqual(*bundleId, filter)) continue;
    list.push_back(windowObject(displays, window));
  }
  return list;
}

Json allWindowObjects(const displays::DisplayList& displays, const std::vector<WindowInfo>& windows,
                      std::optional<uint32_t> focused,
                      const std::function<std::optional<RunningApplication>(const WindowInfo&)>& applicationOf) {
  Json list = Json::array();
  for (const WindowInfo& window : windows) {
    // Guards the dereference of ownerPid below and the one inside the applicationOf that
    // handleWindows passes, which makes no test of its own.
    if (!processId(window.ownerPid)) continue;
    Json object = windowObject(displays, window);
    // Helper windows parked off screen (the window manager's own among them) show nothing.
    if (object["display_id"].is_null()) continue;
    // Looked up after the display test, so windows that lie on no display cost no lookup.
    std::optional<RunningApplication> application = applicationOf(window);
    object["pid"] = *window.ownerPid;
    object["bundle_id"] = application ? application->bundleId.value_or("") : "";
    object["name"] = application ? application->name : "";
    object["minimized"] = window.minimized;
    // The focus may be reported as either the client window or its frame, so both numbers are
    // compared. With no focused window this is false throughout.
    object["focused"] = focused && (window.window == *focused || window.frame == *focused);
    list.push_back(std::move(object));
  }
  return list;
}

// Copies of the returned function share one lookup through the shared_ptr, which lives until the
// last copy is gone.
std::function<std::optional<std::string>(const WindowInfo&)> bundleIdLookup() {
  // One lookup serves every window of the list: windows of one program share its answer.
  auto lookup = std::make_shared<ApplicationLookup>(applicationDirectories());
  return [lookup](const WindowInfo& window) -> std::optional<std::string> {
    if (!processId(window.ownerPid)) return std::nullopt;
    const std::optional<RunningApplication>& running =
        lookup->running(static_cast<int32_t>(*window.ownerPid), hintsOf(window));
    return running ? running->bundleId : std::nullopt;
  };
}

// Works in two passes because a tooltip can stand in front of the window that identifies its
// process. If process 700 lists a tooltip without hints and then a matching main window, the first
// pass records 700 and the second returns both, in list order.
std::vector<uint32_t> windowIdsOfApps(platform::Platform& platform, const std::vector<std::string>& bundleIds) {
  std::vector<uint32_t> ids;
  if (bundleIds.empty()) return ids;
  const std::vector<WindowInfo> windows = platform.windows({.classes = true});
  auto bundleIdOf = bundleIdLookup();
  auto wanted = [&bundleIds](const std::string& bundleId) {
    return std::any_of(bundleIds.begin(), bundleIds.end(), [&bundleId](const std::string& id) {
      return text::canonicallyEqual(bundleId, id);
    });
  };
  // A process any of whose windows belongs to an application loses all of them: its menus and
  // tooltips often carry no class hints by which they could be told apart on their own.
  std::set<int64_t> processes;
  for (const WindowInfo& window : windows) {
    std::optional<std::string> bundleId = bundleIdOf(window);
    // The pid is present here, since bundleIdOf gives none for a window without one.
    if (bundleId && wanted(*bundleId)) processes.insert(*window.ownerPid);
  }
  for (const WindowInfo& window : windows) {
    if (window.ownerPid && processes.count(*window.ownerPid) != 0) {
      // A frame of 0 stands for no frame, and the window's own number is used. Numbers are not
      // deduplicated, so two windows with the same frame give it twice.
      ids.push_back(window.frame != 0 ? window.frame : window.window);
    }
  }
  return ids;
}

std::optional<std::string> topWindowTitle(platform::Platform& platform, int32_t pid) {
  const std::vector<WindowInfo> windows = platform.windows({.names = true});
  const WindowInfo* front = frontWindow(windows, pid);
  if (front == nullptr) return std::nullopt;
  // Copies the title out, because the list that `front` points into ends with this function.
  return front->name;
}

Json frontmostApp(platform::Platform& platform) {
  std::optional<platform::FrontmostOwner> owner = frontmostOwner(platform);
  if (!owner) return Json::object();
  int32_t pid = static_cast<int32_t>(owner->pid);
  Json description =
      appDescription(pid, std::nullopt, WindowHints{owner->windowClass, owner->applicationId});
  // The title comes from a separate window query, tied to the owner found above by its pid.
  if (std::optional<std::string> title = topWindowTitle(platform, pid)) description["window_title"] = *title;
  return description;
}

std::optional<Rect> frontWindowRect(platform::Platform& platform) {
  std::optional<platform::FrontmostOwner> owner = frontmostOwner(platform);
  if (!owner) return std::nullopt;
  // Asks for no names, classes or alphas: frontWindow reads just the owner, layer and bounds.
  const std::vector<WindowInfo> windows = platform.windows({});
  const WindowInfo* front = frontWindow(windows, owner->pid);
  if (front == nullptr) return std::nullopt;
  return windowBounds(*front);
}

std::optional<Json> appAt(platform::Platform& platform, Point p) {
  // windowAt tests the owner names and alphas, and the title comes from the names.
  const std::vector<WindowInfo> windows = platform.windows(
      {.names = true, .ownerNames = true, .alphas = true, .classes = true});
  const WindowInfo* window = windowAt(windows, p);
  if (window == nullptr) return std::nullopt;
  Json description = appDescription(static_cast<int32_t>(*window->ownerPid),
                                    window->ownerName.value_or(""), hintsOf(*window));
  description["layer"] = window->layer.value_or(0);
  if (window->name) description["window_title"] = *window->name;
  return description;
}

// Answers in one of two forms: every window on a display with its application and state, or the
// layer-0 windows of one bundle identifier.
Outcome handleWindows(const Request& request, displays::Desktop& desktop) {
  platform::Platform& platform = desktop.platform;
  const Json* all = request.field("all");
  // Only the JSON boolean true selects the full list; 1 or "true" falls through to the filtered
  // one.
  if (all != nullptr && *all == true) {
    // Minimised windows are unmapped, so they are asked for beside those on screen.
    const std::vector<WindowInfo> windows =
        platform.windows({.names = true, .ownerNames = true, .classes = true, .hidden = true});
    ApplicationLookup lookup(applicationDirectories());
    // Captures the lookup by reference, so it must not outlive this block; allWindowObjects calls
    // it only while it runs.
    auto applicationOf = [&](const WindowInfo& window) -> std::optional<RunningApplication> {
      std::optional<RunningApplication> running =
          lookup.running(static_cast<int32_t>(*window.ownerPid), hintsOf(window));
      // A process without an entry is named as the process is.
      if (!running && window.ownerName) running = RunningApplication{*window.ownerName, std::nullopt, std::nullopt};
      return running;
    };
    return Outcome::answer(
        Json{{"ok", true},
             {"op", request.op},
             {"windows", allWindowObjects(desktop.displays, windows, platform.focusedWindow(), applicationOf)}});
  }
  const Json* value = request.field("bundle_id");
  // A missing or non-string "bundle_id" is not an error: the fallback becomes the filter and the
  // answer is still "ok".
  std::string filter = value != nullptr && value->is_string() ? value->get<std::string>() : "";
  const std::vector<WindowInfo> windows = platform.windows({.names = true, .classes = true});
  return Outcome::answer(Json{{"ok", true},
                              {"op", request.op},
                              {"windows", windowObjects(desktop.displays, windows, filter, bundleIdLookup())}});
}

}  // namespace zivra::apps
