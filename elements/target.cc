#include "elements/target.h"

#include <chrono>
#include <thread>

#include "app/globals.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "apps/windows.h"
#include "base/text.h"

namespace zivra::elements {
namespace {

using platform::A11yApplication;
using platform::A11yBus;
using platform::A11yNode;
using platform::A11yRef;
using platform::A11yState;
using platform::WindowInfo;

// After accessibility is switched on, applications that publish on demand register within a few
// seconds (a browser took about 3 s here); past this the answer is that they did not.
constexpr std::chrono::seconds kEnableWait{10};
constexpr std::chrono::milliseconds kEnablePoll{100};

constexpr std::string_view kPublishHint =
    "the application publishes no accessibility tree: GTK applications publish when started with "
    "a session bus that runs at-spi2-core; Qt 5 applications only when started after the root "
    "window's AT_SPI_BUS property is set (restart them, or start them with open_app); browsers "
    "when accessibility is switched on (ask again with \"enable\": true); plain X programs never";

constexpr std::string_view kNotRespondingHint =
    "the application does not answer on the accessibility bus: it is stopped, hung or busy; ask "
    "again once it answers";

[[noreturn]] void failWithMessage(std::string_view error, std::string_view message) {
  Json extra = app::state(false);
  extra["message"] = message;
  app::fail(error, std::move(extra));
}

// Sleeps `duration`, ending the run as "interrupted" when a stop request comes meanwhile.
void pauseOrStop(platform::StopSignals& stops, std::chrono::milliseconds duration) {
  if (stops.sleepUntil(platform::StopSignals::Clock::now() + duration)) {
    app::fail("interrupted", Json{{"op", app::op}});
  }
}

std::optional<A11yApplication> applicationOf(A11yBus& bus, int64_t pid) {
  std::vector<A11yApplication> applications = bus.applications();
  failIfHalted(bus);
  for (A11yApplication& application : applications) {
    if (application.pid == pid) return application;
  }
  return std::nullopt;
}

// How well a frame stands for the window: its name is the title, it is the active one, it is
// showing. Higher is better.
int frameScore(const A11yNode& frame, const WindowInfo& window, const Rect& client) {
  int score = 0;
  if (window.name && !window.name->empty() && frame.name == *window.name) score += 8;
  if (frame.has(A11yState::kActive)) score += 2;
  if (frame.has(A11yState::kShowing)) score += 1;
  if (frame.extents && intersection(*frame.extents, client)) score += 4;
  return score;
}

}  // namespace

std::unique_ptr<platform::A11yBus> connectOrFail(platform::StopSignals& stops) {
  std::variant<platform::A11yAddress, std::string> address = platform::accessibilityBusAddress();
  if (const std::string* missing = std::get_if<std::string>(&address)) {
    failWithMessage("accessibility_unavailable", *missing);
  }
  const std::string& text = std::get<platform::A11yAddress>(address).address;
  std::unique_ptr<A11yBus> bus = A11yBus::connect(text);
  if (!bus) failWithMessage("accessibility_unavailable", "the accessibility bus cannot be reached at " + text);
  bus->setStop([&stops] { return stops.takePending(); });
  return bus;
}

void failIfHalted(const A11yBus& bus) {
  switch (bus.halt()) {
    case platform::A11yHalt::kStopRequested:
      app::fail("interrupted", Json{{"op", app::op}});
    case platform::A11yHalt::kNotResponding:
      failWithMessage("app_not_responding", kNotRespondingHint);
    case platform::A11yHalt::kConnectionLost:
      failWithMessage("accessibility_unavailable", "the connection to the accessibility bus broke");
    case platform::A11yHalt::kNone:
    case platform::A11yHalt::kTimeLimit:
      break;
  }
}

WindowInfo scopeWindowOrFail() {
  const std::vector<WindowInfo> windows =
      platform::onScreenWindows({.names = true, .classes = true});
  if (const Json* id = app::field(app::request, "window_id")) {
    std::optional<double> number = app::number(id);
    if (!number) app::fail("bad_request: window_id must be a window id from \"windows\"");
    for (const WindowInfo& window : windows) {
      if (window.window == *number) return window;
    }
    app::fail("bad_request: no window on screen has the window_id " + id->dump());
  }
  if (const Json* bundle = app::field(app::request, "bundle_id")) {
    if (!bundle->is_string()) app::fail("bad_request: bundle_id must be a string");
    auto bundleIdOf = apps::bundleIdLookup();
    for (const WindowInfo& window : windows) {
      if (window.layer != 0 || !window.bounds) continue;
      std::optional<std::string> id = bundleIdOf(window);
      if (id && text::canonicallyEqual(*id, bundle->get_ref<const std::string&>())) return window;
    }
    app::fail("app_not_found", Json{{"op", app::op}});
  }
  std::optional<platform::FrontmostOwner> owner = platform::frontmostOwner();
  const WindowInfo* front = owner ? apps::frontWindow(windows, owner->pid) : nullptr;
  if (front == nullptr) app::fail("no_front_window", app::state(false));
  return *front;
}

WindowInfo windowAtOrFail(Point p) {
  const std::vector<WindowInfo> windows = platform::onScreenWindows(
      {.names = true, .ownerNames = true, .alphas = true});
  const WindowInfo* window = apps::windowAt(windows, p);
  if (window == nullptr) app::fail("no_window_at_point", app::state(false));
  return *window;
}

A11yRef frameOf(A11yBus& bus, const A11yRef& application, const WindowInfo& window, const Rect& client) {
  std::vector<A11yNode> root = bus.read({application}, {.children = true});
  if (root.empty() || root[0].children.empty()) return {};
  A11yRef best;
  int bestScore = -1;
  for (const A11yNode& frame : bus.read(root[0].children, {})) {
    if (frame.gone || frame.unread) continue;
    int score = frameScore(frame, window, client);
    if (score > bestScore) {
      bestScore = score;
      best = frame.ref;
    }
  }
  return best;
}

Target targetOrFail(A11yBus& bus, const WindowInfo& window, bool enable, platform::StopSignals& stops) {
  Target target{window, platform::clientRect(window.window).value_or(window.bounds.value_or(Rect{})), {}};
  const int64_t pid = window.ownerPid.value_or(0);
  std::optional<A11yApplication> application = applicationOf(bus, pid);
  if (!application && enable && platform::enableAccessibility()) {
    const auto deadline = std::chrono::steady_clock::now() + kEnableWait;
    while (!application && std::chrono::steady_clock::now() < deadline) {
      pauseOrStop(stops, kEnablePoll);
      application = applicationOf(bus, pid);
    }
  }
  if (!application) failWithMessage("app_not_accessible", kPublishHint);

  // The application's children are its top-level windows; pick the one that is this window. An
  // application that has just registered may not list its windows yet.
  const auto deadline = std::chrono::steady_clock::now() + (enable ? kEnableWait : std::chrono::seconds(0));
  while (true) {
    target.frame = frameOf(bus, application->root, window, target.client);
    failIfHalted(bus);
    if (!target.frame.empty() || std::chrono::steady_clock::now() >= deadline) break;
    pauseOrStop(stops, kEnablePoll);
  }
  if (target.frame.empty()) failWithMessage("app_not_accessible", kPublishHint);
  return target;
}

Json windowJson(const Target& target) {
  return Json{{"id", target.window.window},
              {"title", target.window.name.value_or("")},
              {"pid", target.window.ownerPid.value_or(0)},
              {"bounds", Json{{"x", target.client.x},
                              {"y", target.client.y},
                              {"width", target.client.width},
                              {"height", target.client.height}}}};
}

}  // namespace zivra::elements
