#include "elements/ops.h"

#include <chrono>
#include <cmath>

#include "base/text.h"
#include "displays/region.h"
#include "elements/node.h"
#include "elements/target.h"
#include "elements/tree.h"
#include "input/gate.h"
#include "input/keyboard.h"
#include "input/pacing.h"
#include "platform/input_events.h"
#include "platform/input_signals.h"
#include "platform/windows.h"

namespace zivra::elements {
namespace {

using platform::A11yBus;
using platform::A11yNode;
using platform::A11yRef;
using platform::A11yState;

constexpr size_t kDefaultMaxNodes = 1000;
constexpr size_t kMaxMaxNodes = 20000;
constexpr int kDefaultMaxDepth = 64;
// A hit test's chain of ancestors and its descent are never this deep in a sane tree; the
// bound only stops a loop.
constexpr int kMaxHitDepth = 64;
// The showing descendants searched when a hit test stops at a container.
constexpr size_t kMaxHitCandidates = 5000;
// Before typing, how long the keyboard focus may take to reach the element after it was asked
// to take it, and how often that is looked at. A window manager moves the focus within tens of
// milliseconds; one that has not by then will not, and keys sent meanwhile go elsewhere.
constexpr std::chrono::milliseconds kFocusWait{3000};
constexpr std::chrono::milliseconds kFocusPoll{20};
// After typing, how long the element's text may take to show what was typed: the application
// takes the keys from its queue in its own time.
constexpr std::chrono::milliseconds kReadBackWait{3000};

// The longest pause "settle_ms" asks for.
constexpr double kMaxSettleMs = 5000;

// An integer field within [low, high]; `fallback` when missing or not numeric.
double boundedField(const Request& request, std::string_view key, double fallback, double low, double high) {
  std::optional<double> value = request.number(key);
  if (!value || std::isnan(*value)) return fallback;
  return std::clamp(std::trunc(*value), low, high);
}

bool flag(const Request& request, std::string_view key) {
  const Json* value = request.field(key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

OrFailure<std::string> stringField(const Request& request, std::string_view key) {
  const Json* value = request.field(key);
  if (value == nullptr) return std::string();
  if (!value->is_string()) return Outcome::failure("bad_request: " + std::string(key) + " must be a string");
  return value->get<std::string>();
}

Outcome interrupted(const Request& request) { return Outcome::failure("interrupted", Json{{"op", request.op}}); }

// True once calls on the bus go unanswered for good (a stop, an application that stopped
// answering, a lost connection): what is left to do would wait in vain.
bool haltedForGood(const A11yBus& bus) {
  platform::A11yHalt halt = bus.halt();
  return halt != platform::A11yHalt::kNone && halt != platform::A11yHalt::kTimeLimit;
}

// "elements" and "element_at" observe: they pause first only when the request asks. True when a
// stop request came during the pause.
bool settleIfAsked(const Request& request, platform::StopSignals& stops) {
  std::optional<double> ms = request.number("settle_ms");
  if (!ms || !(*ms > 0)) return false;
  auto pause = std::chrono::duration<double, std::milli>(std::min(*ms, kMaxSettleMs));
  return stops.sleepUntil(platform::StopSignals::Clock::now() +
                          std::chrono::duration_cast<platform::StopSignals::Clock::duration>(pause));
}

Json listJson(const std::vector<Listed>& nodes) {
  Json list = Json::array();
  for (const Listed& listed : nodes) list.push_back(nodeJson(listed.node, listed.parent, listed.bounds));
  return list;
}

// The snapshot (with a picture when asked for) with the window and its listed elements. With
// `cuts`, "truncated" and, when elements were left out, "truncated_by" with the reasons.
Outcome elementsAnswer(const Target& target, const std::vector<Listed>& nodes, std::optional<unsigned> cuts) {
  Json answer{{"window", windowJson(target)}, {"elements", listJson(nodes)}, {"count", nodes.size()}};
  if (cuts) {
    answer["truncated"] = *cuts != 0;
    if (*cuts != 0) answer["truncated_by"] = cutNames(*cuts);
  }
  return Outcome::snapshotWithPicture(std::move(answer));
}

// The element under the point below `start`: the toolkit's own answer, asked again from each
// answer for toolkits that descend one level per call.
A11yRef hitTest(A11yBus& bus, const A11yRef& start, Point p) {
  A11yRef at = start;
  for (int depth = 0; depth < kMaxHitDepth; ++depth) {
    std::optional<A11yRef> next = bus.childAtPoint(at, p);
    if (!next || next->empty() || *next == at) break;
    at = *next;
  }
  return at;
}

// Some toolkits stop at a container (a tab list, the window): among its showing descendants,
// the smallest whose bounds hold the point, the deepest on a tie; `at` itself when none does.
// `cuts` gains what the search left out. The caller looks at the bus's halt afterwards.
A11yRef refineHit(A11yBus& bus, const A11yRef& at, const Rect& window, Point p, unsigned& cuts) {
  Tree tree = walk(bus, at, window, WalkLimits{.maxNodes = kMaxHitCandidates, .maxDepth = kMaxHitDepth},
                   kMaxHitCandidates);
  // Candidates past the bounds only narrow the hit; the time limit is the only cut worth telling.
  cuts |= tree.cuts & kCutTimeLimit;
  A11yRef best = at;
  double bestArea = INFINITY;
  for (size_t i = 1; i < tree.nodes.size(); ++i) {
    const std::optional<Rect>& bounds = tree.nodes[i].bounds;
    if (!bounds || !contains(*bounds, p)) continue;
    double area = bounds->width * bounds->height;
    if (area <= bestArea) {
      bestArea = area;
      best = tree.nodes[i].node.ref;
    }
  }
  return best;
}

// Roles of plain containers: one that exactly covers its parent (a Qt viewport inside its
// editor) is not what a point is said to be on.
constexpr std::string_view kPlainContainers[] = {"filler", "panel", "unknown", "redundant object"};

bool coversParentOnly(const Listed& element, const Listed& parent) {
  for (std::string_view role : kPlainContainers) {
    if (element.node.role == role) return element.bounds == parent.bounds;
  }
  return false;
}

// The element and its ancestors up to the window's element, root first; those read before the
// bus halted, which the caller looks at afterwards.
std::vector<Listed> chainOf(A11yBus& bus, const A11yRef& element, const Target& target) {
  std::vector<A11yNode> chain;
  A11yRef at = element;
  const platform::A11yFields fields{.parent = true, .details = true, .wantsText = carriesText};
  for (int depth = 0; depth < kMaxHitDepth && !at.empty(); ++depth) {
    std::vector<A11yNode> read = bus.read({at}, fields);
    if (read.empty() || read[0].gone || read[0].unread) break;
    chain.push_back(std::move(read[0]));
    if (at == target.frame) break;
    at = chain.back().parent;
  }
  std::vector<Listed> nodes;
  for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
    int index = static_cast<int>(nodes.size());
    bool isWindow = node->ref == target.frame;
    std::optional<Rect> bounds = isWindow ? std::optional<Rect>(target.client)
                                          : screenBounds(node->extents, target.client);
    nodes.push_back(Listed{std::move(*node), index - 1, index, bounds});
  }
  while (nodes.size() > 1 && coversParentOnly(nodes.back(), nodes[nodes.size() - 2])) nodes.pop_back();
  return nodes;
}

// Case-insensitive index of the action; none when the element has no such action.
std::optional<int32_t> actionIndex(const A11yNode& node, std::string_view action) {
  const std::string wanted = text::lowercase(action);
  for (size_t i = 0; i < node.actions.size(); ++i) {
    if (text::lowercase(node.actions[i]) == wanted) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

std::string actionList(const A11yNode& node) {
  std::string list;
  for (const std::string& action : node.actions) {
    if (!list.empty()) list += ", ";
    list += "\"" + action + "\"";
  }
  return list.empty() ? "none" : list;
}

// The element's top-level element: the child of its application's root on the way up; an empty
// ref when the way up breaks off.
A11yRef topLevelOf(A11yBus& bus, const A11yRef& element) {
  A11yRef at = element;
  for (int depth = 0; depth < kMaxHitDepth; ++depth) {
    std::vector<A11yNode> read = bus.read({at}, {.parent = true});
    if (read.empty() || read[0].gone || read[0].parent.empty()) return {};
    const A11yRef& parent = read[0].parent;
    if (parent.bus == at.bus && parent.path == platform::kA11yRootPath) return at;
    at = parent;
  }
  return {};
}

// True iff the window that has the X focus stands for `topLevel` in its application (whose root
// is `application`, of process `pid`) and the element reports the keyboard focus: keys sent now
// reach the element.
bool focusIsOn(platform::Platform& platform, A11yBus& bus, const A11yRef& element, const A11yRef& topLevel,
               const A11yRef& application, int64_t pid) {
  std::optional<uint32_t> focused = platform.focusedWindow();
  if (!focused) return false;
  std::optional<platform::WindowInfo> window;
  for (platform::WindowInfo& info : platform.windows({.names = true})) {
    if (info.window == *focused) window = std::move(info);
  }
  if (!window || window->ownerPid.value_or(0) != pid) return false;
  Rect client = platform.clientRect(window->window).value_or(window->bounds.value_or(Rect{}));
  if (frameOf(bus, application, *window, client) != topLevel) return false;
  std::vector<A11yNode> read = bus.read({element}, {.wanted = [](const A11yNode&) { return false; }});
  return !read.empty() && read[0].has(A11yState::kFocused);
}

// How a wait for the element ended.
enum class Waited { kCame, kTimedOut, kStopped, kHalted };

// Asks the element to take the keyboard focus and waits, up to kFocusWait, until keys sent would
// reach it: its window has the focus and it has the focus within the window.
Waited focusElement(platform::Platform& platform, A11yBus& bus, const A11yRef& element,
                    platform::StopSignals& stops) {
  const A11yRef topLevel = topLevelOf(bus, element);
  std::optional<platform::A11yApplication> application;
  for (platform::A11yApplication& candidate : bus.applications()) {
    if (candidate.root.bus == element.bus) application = std::move(candidate);
  }
  if (haltedForGood(bus)) return Waited::kHalted;
  if (topLevel.empty() || !application || application->pid <= 0) return Waited::kTimedOut;
  bus.grabFocus(element);
  const auto deadline = platform::StopSignals::Clock::now() + kFocusWait;
  while (!focusIsOn(platform, bus, element, topLevel, application->root, application->pid)) {
    if (haltedForGood(bus)) return Waited::kHalted;
    const auto now = platform::StopSignals::Clock::now();
    if (now >= deadline) return Waited::kTimedOut;
    if (stops.sleepUntil(std::min(deadline, now + kFocusPoll))) return Waited::kStopped;
  }
  return Waited::kCame;
}

// Waits, up to kReadBackWait, until the element's text reads `text`.
Waited textReads(A11yBus& bus, const A11yRef& element, const std::string& text, platform::StopSignals& stops) {
  const platform::A11yFields fields{.details = true, .wantsText = [](const A11yNode&) { return true; }};
  const auto deadline = platform::StopSignals::Clock::now() + kReadBackWait;
  while (true) {
    std::vector<A11yNode> after = bus.read({element}, fields);
    if (haltedForGood(bus)) return Waited::kHalted;
    if (!after.empty() && after[0].text == text) return Waited::kCame;
    const auto now = platform::StopSignals::Clock::now();
    if (now >= deadline) return Waited::kTimedOut;
    if (stops.sleepUntil(std::min(deadline, now + kFocusPoll))) return Waited::kStopped;
  }
}

Outcome actionFailed(std::string_view message) {
  return Outcome::failureWithSnapshot("action_failed", Json{{"message", message}});
}

// The failure of a wait that did not come to its end; none when it came.
std::optional<Outcome> waitFailure(const Request& request, const A11yBus& bus, Waited waited,
                                   std::string_view timedOut) {
  switch (waited) {
    case Waited::kCame:
      return std::nullopt;
    case Waited::kTimedOut:
      return actionFailed(timedOut);
    case Waited::kStopped:
      return interrupted(request);
    case Waited::kHalted:
      break;
  }
  return haltedOutcome(request, bus);
}

// Types the text over what the element holds, as a person would: select all, then type (or
// delete, for an empty text). Only once keys would reach the element, and read back after. The
// failure of the input gate, of the focus or of the read-back; none when the text arrived.
std::optional<Outcome> typeOver(const Request& request, displays::Desktop& desktop, A11yBus& bus,
                                const A11yRef& element, const std::string& text, platform::StopSignals& stops) {
  if (auto refused = input::refuseUntrustedInput(desktop)) return refused;
  if (input::secureInputOn(desktop.platform).value_or(false)) return Outcome::failureWithSnapshot("secure_input");
  if (auto failed = waitFailure(request, bus, focusElement(desktop.platform, bus, element, stops),
                                "the keyboard focus did not reach the element, so nothing was typed: bring "
                                "its window to the front (activate) and ask again")) {
    return failed;
  }
  {
    std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
    input::pressCombo(*sink, "ctrl+a");
    if (text.empty()) {
      input::pressCombo(*sink, "delete");
    } else {
      input::typeText(*sink, text);
    }
    if (std::optional<Outcome> stopped = input::finishInput(request, *sink)) return stopped;
  }
  return waitFailure(request, bus, textReads(bus, element, text, stops),
                     "the text was typed, but the element's text reads back otherwise");
}

}  // namespace

Outcome handleElements(const Request& request, displays::Desktop& desktop) {
  OrFailure<std::string> role = stringField(request, "role");
  if (!role) return role.failure();
  OrFailure<std::string> name = stringField(request, "name");
  if (!name) return name.failure();
  const WalkLimits limits{
      .maxNodes = static_cast<size_t>(boundedField(request, "max_nodes", kDefaultMaxNodes, 1, kMaxMaxNodes)),
      .maxDepth = static_cast<int>(boundedField(request, "max_depth", kDefaultMaxDepth, 0, 10000)),
      .all = flag(request, "all")};
  platform::StopSignals stops;
  if (settleIfAsked(request, stops)) return interrupted(request);
  OrFailure<std::unique_ptr<A11yBus>> bus = connectBus(desktop.platform, stops);
  if (!bus) return bus.failure();
  OrFailure<platform::WindowInfo> window = scopeWindow(request, desktop.platform);
  if (!window) return window.failure();
  OrFailure<Target> target = findTarget(request, desktop.platform, **bus, *window, flag(request, "enable"), stops);
  if (!target) return target.failure();
  // With a filter the whole tree is read, since a match may lie past the first max_nodes.
  const bool filtering = !role->empty() || !name->empty();
  Tree tree = walk(**bus, target->frame, target->client, limits, filtering ? kMaxMaxNodes : limits.maxNodes);
  if (tree.interrupted || stops.takePending()) return interrupted(request);
  // An application that stopped answering before its window was read has nothing to list.
  if (tree.nodes.empty()) {
    if (std::optional<Outcome> halted = haltedOutcome(request, **bus)) return std::move(*halted);
  }
  std::vector<Listed> nodes = filtered(std::move(tree.nodes), *role, *name);
  if (cut(nodes, limits.maxNodes)) tree.cuts |= kCutMaxNodes;
  stops.unblock();
  return elementsAnswer(*target, nodes, tree.cuts);
}

Outcome handleElementAt(const Request& request, displays::Desktop& desktop) {
  std::optional<Point> requested = request.point("x", "y");
  if (!requested) return Outcome::failure("bad_request: x and y are required");
  const Point p = *requested;
  platform::StopSignals stops;
  if (settleIfAsked(request, stops)) return interrupted(request);
  OrFailure<std::unique_ptr<A11yBus>> connected = connectBus(desktop.platform, stops);
  if (!connected) return connected.failure();
  A11yBus& bus = **connected;
  OrFailure<platform::WindowInfo> window = windowAt(desktop.platform, p);
  if (!window) return window.failure();
  OrFailure<Target> target = findTarget(request, desktop.platform, bus, *window, flag(request, "enable"), stops);
  if (!target) return target.failure();
  A11yRef hit = hitTest(bus, target->frame, p);
  if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
  unsigned cuts = 0;
  hit = refineHit(bus, hit, target->client, p, cuts);
  if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
  std::vector<Listed> chain = chainOf(bus, hit, *target);
  if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
  if (stops.takePending()) return interrupted(request);
  stops.unblock();
  return elementsAnswer(*target, chain, cuts != 0 ? std::optional<unsigned>(cuts) : std::nullopt);
}

Outcome handleElementAction(const Request& request, displays::Desktop& desktop) {
  const Json* refValue = request.field("ref");
  if (refValue == nullptr || !refValue->is_string()) return Outcome::failure("bad_request: ref is required");
  std::optional<A11yRef> ref = parseRef(refValue->get_ref<const std::string&>());
  if (!ref) return Outcome::failure("bad_request: ref is not an element ref from \"elements\"");
  const Json* actionValue = request.field("action");
  if (actionValue == nullptr || !actionValue->is_string() ||
      actionValue->get_ref<const std::string&>().empty()) {
    return Outcome::failure("bad_request: action is required");
  }
  const std::string action = actionValue->get<std::string>();
  const Json* textValue = request.field("text");
  if (action == "set_text") {
    if (textValue == nullptr || !textValue->is_string()) return Outcome::failure("bad_request: set_text needs text");
    // The bus carries no NUL, and typed text would lose it: what arrived would never be the text.
    if (textValue->get_ref<const std::string&>().find('\0') != std::string::npos) {
      return Outcome::failure("bad_request: text must not hold NUL characters");
    }
  }
  if (auto refused = displays::refuseRegionOffDisplay(request, desktop.displays)) return std::move(*refused);

  platform::StopSignals stops;
  OrFailure<std::unique_ptr<A11yBus>> connected = connectBus(desktop.platform, stops);
  if (!connected) return connected.failure();
  A11yBus& bus = **connected;
  const Outcome gone = Outcome::failure("element_gone", Json{{"op", request.op}});
  std::vector<A11yNode> read = bus.read({*ref}, {.details = true});
  if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
  if (read.empty() || read[0].gone || read[0].has(A11yState::kDefunct)) return gone;
  const A11yNode& node = read[0];
  if (action == "focus") {
    bool taken = bus.grabFocus(node.ref);
    if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
    if (!taken) return Outcome::failure("bad_request: the element cannot take the focus");
  } else if (action == "set_text") {
    const std::string& text = textValue->get_ref<const std::string&>();
    if (!node.has(A11yState::kEditable)) return Outcome::failure("bad_request: the element is not editable");
    bool done = false;
    if (node.interfaces & platform::kA11yEditableText) {
      // Some toolkits answer success and change nothing: only the read-back tells.
      bus.setText(node.ref, text);
      std::vector<A11yNode> after =
          bus.read({node.ref}, {.details = true, .wantsText = [](const A11yNode&) { return true; }});
      if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
      done = !after.empty() && after[0].text == text;
    }
    if (!done) {
      if (std::optional<Outcome> failed = typeOver(request, desktop, bus, node.ref, text, stops)) {
        return std::move(*failed);
      }
    }
  } else if (std::optional<int32_t> index = actionIndex(node, action)) {
    bool acted = bus.doAction(node.ref, *index);
    if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
    if (!acted) {
      // The element may have gone with its own action (a button that closes its window).
      std::vector<A11yNode> after = bus.read({node.ref}, {});
      if (std::optional<Outcome> halted = haltedOutcome(request, bus)) return std::move(*halted);
      if (after.empty() || after[0].gone) return gone;
      return Outcome::failure("action_failed", Json{{"op", request.op}});
    }
  } else {
    return Outcome::failure("bad_request: the element has no action \"" + action + "\" (its actions: " +
                            actionList(node) + "; or \"focus\", \"set_text\")");
  }
  if (stops.takePending()) return interrupted(request);
  stops.unblock();
  return Outcome::settled();
}

}  // namespace zivra::elements
