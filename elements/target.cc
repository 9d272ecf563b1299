/*
 * Resolves a request to one window, then to the accessibility element that stands for it. The bus
 * comes from connectBus and the window from scopeWindow or windowAt; findTarget takes both,
 * matches the window's owner pid to an application on the bus and lets frameOf score that
 * application's top-level frames. The bus is shared state: a read can come back short, with the
 * reason kept in its halt(), so haltedOutcome has to be asked before an empty result is taken as
 * an answer. Failures travel as ready Outcomes that callers hand on unchanged.
 */
#include "elements/target.h"

#include <chrono>
#include <thread>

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

// Sent from both "app_not_accessible" exits of findTarget: no application with the window's pid,
// and an application that lists no usable frame.
constexpr std::string_view kPublishHint =
    "the application publishes no accessibility tree: GTK applications publish when started with "
    "a session bus that runs at-spi2-core; Qt 5 applications only when started after the root "
    "window's AT_SPI_BUS property is set (restart them, or start them with open_app); browsers "
    "when accessibility is switched on (ask again with \"enable\": true); plain X programs never";

constexpr std::string_view kNotRespondingHint =
    "the application does not answer on the accessibility bus: it is stopped, hung or busy; ask "
    "again once it answers";

Outcome failureWithMessage(std::string error, std::string_view message) {
  return Outcome::failureWithSnapshot(std::move(error), Json{{"message", message}});
}

// Sleeps `duration`; true when a stop request came meanwhile.
bool pauseStopped(platform::StopSignals& stops, std::chrono::milliseconds duration) {
  return stops.sleepUntil(platform::StopSignals::Clock::now() + duration);
}

// Has three results: a failure when the bus halted, an empty optional when no application has the
// pid, or the application. Callers therefore test `!application` for failure first and
// `!*application` for absence after it.
OrFailure<std::optional<A11yApplication>> applicationOf(const Request& request, A11yBus& bus, int64_t pid) {
  std::vector<A11yApplication> applications = bus.applications();
  // Checked before the search, because a halted bus may have returned a partial list, and a pid
  // missing from that does not mean the application is unregistered.
  if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
  for (A11yApplication& application : applications) {
    if (application.pid == pid) return std::optional<A11yApplication>(application);
  }
  return std::optional<A11yApplication>();
}

// How well a frame stands for the window: its name is the title, it is the active one, it is
// showing. Higher is better.
int frameScore(const A11yNode& frame, const WindowInfo& window, const Rect& client) {
  // The weights are 8, 4, 2 and 1, so a matching title outweighs the other signs together: a frame
  // with only the right title gets 8, while an active, showing, overlapping frame with another
  // title gets 4 + 2 + 1 = 7.
  int score = 0;
  // An empty title earns nothing; otherwise an untitled window would match every unnamed frame.
  if (window.name && !window.name->empty() && frame.name == *window.name) score += 8;
  if (frame.has(A11yState::kActive)) score += 2;
  if (frame.has(A11yState::kShowing)) score += 1;
  if (frame.extents && intersection(*frame.extents, client)) score += 4;
  return score;
}

}  // namespace

OrFailure<std::unique_ptr<platform::A11yBus>> connectBus(platform::Platform& platform,
                                                          platform::StopSignals& stops) {
  std::variant<platform::A11yAddress, std::string> address = platform::accessibilityBusAddress(platform);
  // The variant holds either the address or a text saying what is missing, which becomes the
  // message as it is.
  if (const std::string* missing = std::get_if<std::string>(&address)) {
    return failureWithMessage("accessibility_unavailable", *missing);
  }
  const std::string& text = std::get<platform::A11yAddress>(address).address;
  std::unique_ptr<A11yBus> bus = A11yBus::connect(text);
  if (!bus) return failureWithMessage("accessibility_unavailable", "the accessibility bus cannot be reached at " + text);
  bus->setStop([&stops] { return stops.takePending(); });
  return bus;
}

// Fits reads whose partial result is of no use. The walk in tree.cc reads halt() itself instead,
// since it can return a partial tree with the halt noted as a cut.
std::optional<Outcome> haltedOutcome(const Request& request, const A11yBus& bus) {
  switch (bus.halt()) {
    case platform::A11yHalt::kStopRequested:
      return Outcome::failure("interrupted", Json{{"op", request.op}});
    case platform::A11yHalt::kNotResponding:
      return failureWithMessage("app_not_responding", kNotRespondingHint);
    case platform::A11yHalt::kConnectionLost:
      return failureWithMessage("accessibility_unavailable", "the connection to the accessibility bus broke");
    case platform::A11yHalt::kNone:
    case platform::A11yHalt::kTimeLimit:
      break;
  }
  return std::nullopt;
}

OrFailure<WindowInfo> scopeWindow(const Request& request, platform::Platform& platform) {
  const std::vector<WindowInfo> windows = platform.windows({.names = true, .classes = true});
  // A scope field that is present decides the outcome: a bad or unknown window_id fails here and
  // does not fall through to bundle_id or the frontmost application.
  if (const Json* id = request.field("window_id")) {
    std::optional<double> value = number(id);
    if (!value) return Outcome::failure("bad_request: window_id must be a window id from \"windows\"");
    for (const WindowInfo& window : windows) {
      if (window.window == *value) return window;
    }
    return Outcome::failure("bad_request: no window on screen has the window_id " + id->dump());
  }
  if (const Json* bundle = request.field("bundle_id")) {
    if (!bundle->is_string()) return Outcome::failure("bad_request: bundle_id must be a string");
    auto bundleIdOf = apps::bundleIdLookup();
    for (const WindowInfo& window : windows) {
      if (window.layer != 0 || !window.bounds) continue;
      std::optional<std::string> id = bundleIdOf(window);
      // The first match wins, so this is the application's front window only as long as the
      // platform lists windows front to back.
      if (id && text::canonicallyEqual(*id, bundle->get_ref<const std::string&>())) return window;
    }
    return Outcome::failure("app_not_found", Json{{"op", request.op}});
  }
  std::optional<platform::FrontmostOwner> owner = platform.frontmostOwner();
  const WindowInfo* front = owner ? apps::frontWindow(windows, owner->pid) : nullptr;
  if (front == nullptr) return Outcome::failureWithSnapshot("no_front_window");
  // `front` points into the local list, so the window is copied out before the list is destroyed.
  return *front;
}

OrFailure<WindowInfo> windowAt(platform::Platform& platform, Point p) {
  const std::vector<WindowInfo> windows = platform.windows({.names = true, .ownerNames = true, .alphas = true});
  const WindowInfo* window = apps::windowAt(windows, p);
  if (window == nullptr) return Outcome::failureWithSnapshot("no_window_at_point");
  return *window;
}

A11yRef frameOf(A11yBus& bus, const A11yRef& application, const WindowInfo& window, const Rect& client) {
  std::vector<A11yNode> root = bus.read({application}, {.children = true});
  // An unanswered read ends here too, so an empty ref alone does not tell "no windows" from a
  // halt; findTarget asks haltedOutcome right after the call.
  if (root.empty() || root[0].children.empty()) return {};
  A11yRef best;
  // Starts below the lowest score, 0, so a frame that matches on nothing is still chosen when
  // there is no better one. The strict comparison below keeps the earlier frame on a tie.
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

OrFailure<Target> findTarget(const Request& request, platform::Platform& platform, A11yBus& bus,
                             const WindowInfo& window, bool enable, platform::StopSignals& stops) {
  const Outcome interrupted = Outcome::failure("interrupted", Json{{"op", request.op}});
  // Without a client rectangle the window's own bounds serve, and without those an empty
  // rectangle.
  Target target{window, platform.clientRect(window.window).value_or(window.bounds.value_or(Rect{})), {}};
  const int64_t pid = window.ownerPid.value_or(0);
  OrFailure<std::optional<A11yApplication>> application = applicationOf(request, bus, pid);
  if (!application) return application.failure();
  // The order of the tests matters: accessibility is switched on only if the application is absent
  // and the request asked for it, so a plain lookup leaves the setting alone.
  if (!*application && enable && platform::enableAccessibility()) {
    const auto deadline = std::chrono::steady_clock::now() + kEnableWait;
    while (!*application && std::chrono::steady_clock::now() < deadline) {
      if (pauseStopped(stops, kEnablePoll)) return interrupted;
      application = applicationOf(request, bus, pid);
      if (!application) return application.failure();
    }
  }
  if (!*application) return failureWithMessage("app_not_accessible", kPublishHint);
  // Where the toolkit's coordinates count from, before any extents are read.
  bus.setOrigin(platform.elementOrigin(window.window));

  // The application's children are its top-level windows; pick the one that is this window. An
  // application that has just registered may not list its windows yet.
  const auto deadline = std::chrono::steady_clock::now() + (enable ? kEnableWait : std::chrono::seconds(0));
  // Without `enable` the deadline is already reached, so the frames are read exactly once. With it
  // this wait has its own 10 seconds, apart from the one above, so the two together can take about
  // 20.
  while (true) {
    target.frame = frameOf(bus, (*application)->root, window, target.client);
    if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
    // Comes after the halt check, so a bus that stopped answering is reported as such and not
    // polled until the deadline.
    if (!target.frame.empty() || std::chrono::steady_clock::now() >= deadline) break;
    if (pauseStopped(stops, kEnablePoll)) return interrupted;
  }
  if (target.frame.empty()) return failureWithMessage("app_not_accessible", kPublishHint);
  return target;
}

// The bounds are the client rectangle that findTarget settled on, not the window's outer bounds.
// An unknown title is written as "" and an unknown pid as 0, so the keys are present either way.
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
