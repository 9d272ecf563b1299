#include "elements/ops.h"

#include <chrono>
#include <cmath>

#include "app/globals.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "base/text.h"
#include "elements/node.h"
#include "elements/target.h"
#include "elements/tree.h"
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

// An integer field within [low, high]; `fallback` when missing or not numeric.
double boundedField(std::string_view key, double fallback, double low, double high) {
  std::optional<double> value = app::number(app::field(app::request, key));
  if (!value || std::isnan(*value)) return fallback;
  return std::clamp(std::trunc(*value), low, high);
}

bool flag(std::string_view key) {
  const Json* value = app::field(app::request, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::string stringField(std::string_view key) {
  const Json* value = app::field(app::request, key);
  if (value == nullptr) return "";
  if (!value->is_string()) app::fail("bad_request: " + std::string(key) + " must be a string");
  return value->get<std::string>();
}

[[noreturn]] void failInterrupted() { app::fail("interrupted", Json{{"op", app::op}}); }

// "elements" and "element_at" observe: they pause first only when the request asks. A stop
// request during the pause ends the run with its one line.
void settleIfAsked(platform::StopSignals& stops) {
  std::optional<double> ms = app::number(app::field(app::request, "settle_ms"));
  if (!ms || !(*ms > 0)) return;
  auto pause = std::chrono::duration<double, std::milli>(std::min(*ms, 1000 * app::kMaxSettleSeconds));
  if (stops.sleepUntil(platform::StopSignals::Clock::now() +
                       std::chrono::duration_cast<platform::StopSignals::Clock::duration>(pause))) {
    failInterrupted();
  }
}

Json listJson(const std::vector<Listed>& nodes) {
  Json list = Json::array();
  for (const Listed& listed : nodes) list.push_back(nodeJson(listed.node, listed.parent, listed.bounds));
  return list;
}

// The snapshot with the window and its listed elements. With `cuts`, "truncated" and, when
// elements were left out, "truncated_by" with the reasons.
[[noreturn]] void emitElements(const Target& target, const std::vector<Listed>& nodes,
                               std::optional<unsigned> cuts) {
  Json answer = app::state(true);
  answer["window"] = windowJson(target);
  answer["elements"] = listJson(nodes);
  answer["count"] = nodes.size();
  if (cuts) {
    answer["truncated"] = *cuts != 0;
    if (*cuts != 0) answer["truncated_by"] = cutNames(*cuts);
  }
  app::emit(std::move(answer));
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
// `cuts` gains what the search left out.
A11yRef refineHit(A11yBus& bus, const A11yRef& at, const Rect& window, Point p, unsigned& cuts) {
  Tree tree = walk(bus, at, window, WalkLimits{.maxNodes = kMaxHitCandidates, .maxDepth = kMaxHitDepth},
                   kMaxHitCandidates);
  failIfHalted(bus);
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

// The element and its ancestors up to the window's element, root first.
std::vector<Listed> chainOf(A11yBus& bus, const A11yRef& element, const Target& target) {
  std::vector<A11yNode> chain;
  A11yRef at = element;
  const platform::A11yFields fields{.parent = true, .details = true, .wantsText = carriesText};
  for (int depth = 0; depth < kMaxHitDepth && !at.empty(); ++depth) {
    std::vector<A11yNode> read = bus.read({at}, fields);
    failIfHalted(bus);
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

// The element's top-level element: the child of its application's root on the way up.
A11yRef topLevelOf(A11yBus& bus, const A11yRef& element) {
  A11yRef at = element;
  for (int depth = 0; depth < kMaxHitDepth; ++depth) {
    std::vector<A11yNode> read = bus.read({at}, {.parent = true});
    failIfHalted(bus);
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
bool focusIsOn(A11yBus& bus, const A11yRef& element, const A11yRef& topLevel, const A11yRef& application,
               int64_t pid) {
  std::optional<uint32_t> focused = platform::focusedWindow();
  if (!focused) return false;
  std::optional<platform::WindowInfo> window;
  for (platform::WindowInfo& info : platform::onScreenWindows({.names = true})) {
    if (info.window == *focused) window = std::move(info);
  }
  if (!window || window->ownerPid.value_or(0) != pid) return false;
  Rect client = platform::clientRect(window->window).value_or(window->bounds.value_or(Rect{}));
  if (frameOf(bus, application, *window, client) != topLevel) return false;
  std::vector<A11yNode> read = bus.read({element}, {.wanted = [](const A11yNode&) { return false; }});
  failIfHalted(bus);
  return !read.empty() && read[0].has(A11yState::kFocused);
}

// Asks the element to take the keyboard focus and waits, up to kFocusWait, until keys sent would
// reach it: its window has the X focus and it has the focus within the window. False when that
// never came.
bool focusElement(A11yBus& bus, const A11yRef& element, platform::StopSignals& stops) {
  const A11yRef topLevel = topLevelOf(bus, element);
  std::optional<platform::A11yApplication> application;
  for (platform::A11yApplication& candidate : bus.applications()) {
    if (candidate.root.bus == element.bus) application = std::move(candidate);
  }
  failIfHalted(bus);
  if (topLevel.empty() || !application || application->pid <= 0) return false;
  bus.grabFocus(element);
  failIfHalted(bus);
  const auto deadline = platform::StopSignals::Clock::now() + kFocusWait;
  while (!focusIsOn(bus, element, topLevel, application->root, application->pid)) {
    const auto now = platform::StopSignals::Clock::now();
    if (now >= deadline) return false;
    if (stops.sleepUntil(std::min(deadline, now + kFocusPoll))) failInterrupted();
  }
  return true;
}

// Waits, up to kReadBackWait, until the element's text reads `text`; false when it never does.
bool textReads(A11yBus& bus, const A11yRef& element, const std::string& text, platform::StopSignals& stops) {
  const platform::A11yFields fields{.details = true, .wantsText = [](const A11yNode&) { return true; }};
  const auto deadline = platform::StopSignals::Clock::now() + kReadBackWait;
  while (true) {
    std::vector<A11yNode> after = bus.read({element}, fields);
    failIfHalted(bus);
    if (!after.empty() && after[0].text == text) return true;
    const auto now = platform::StopSignals::Clock::now();
    if (now >= deadline) return false;
    if (stops.sleepUntil(std::min(deadline, now + kFocusPoll))) failInterrupted();
  }
}

[[noreturn]] void failAction(std::string_view message) {
  Json extra = app::state(false);
  extra["message"] = message;
  app::fail("action_failed", std::move(extra));
}

// Types the text over what the element holds, as a person would: select all, then type (or
// delete, for an empty text). Only once keys would reach the element, and read back after.
void typeOver(A11yBus& bus, const A11yRef& element, const std::string& text, platform::StopSignals& stops) {
  app::requireInput();
  if (input::secureInputOn()) app::fail("secure_input", app::state(false));
  if (!focusElement(bus, element, stops)) {
    failAction("the keyboard focus did not reach the element, so nothing was typed: bring its window "
               "to the front (activate) and ask again");
  }
  {
    std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
    input::pressCombo(*sink, "ctrl+a");
    if (text.empty()) {
      input::pressCombo(*sink, "delete");
    } else {
      input::typeText(*sink, text);
    }
    input::finishInput(*sink);
  }
  if (!textReads(bus, element, text, stops)) {
    failAction("the text was typed, but the element's text reads back otherwise");
  }
}

}  // namespace

void handleElements() {
  const std::string role = stringField("role");
  const std::string name = stringField("name");
  const WalkLimits limits{
      .maxNodes = static_cast<size_t>(boundedField("max_nodes", kDefaultMaxNodes, 1, kMaxMaxNodes)),
      .maxDepth = static_cast<int>(boundedField("max_depth", kDefaultMaxDepth, 0, 10000)),
      .all = flag("all")};
  platform::StopSignals stops;
  settleIfAsked(stops);
  std::unique_ptr<A11yBus> bus = connectOrFail(stops);
  Target target = targetOrFail(*bus, scopeWindowOrFail(), flag("enable"), stops);
  // With a filter the whole tree is read, since a match may lie past the first max_nodes.
  const bool filtering = !role.empty() || !name.empty();
  Tree tree = walk(*bus, target.frame, target.client, limits, filtering ? kMaxMaxNodes : limits.maxNodes);
  if (tree.interrupted || stops.takePending()) failInterrupted();
  // An application that stopped answering before its window was read has nothing to list.
  if (tree.nodes.empty()) failIfHalted(*bus);
  std::vector<Listed> nodes = filtered(std::move(tree.nodes), role, name);
  if (cut(nodes, limits.maxNodes)) tree.cuts |= kCutMaxNodes;
  stops.unblock();
  emitElements(target, nodes, tree.cuts);
}

void handleElementAt() {
  std::optional<Point> requested = app::point(app::request, "x", "y");
  if (!requested) app::fail("bad_request: x and y are required");
  const Point p = *requested;
  platform::StopSignals stops;
  settleIfAsked(stops);
  std::unique_ptr<A11yBus> bus = connectOrFail(stops);
  Target target = targetOrFail(*bus, windowAtOrFail(p), flag("enable"), stops);
  A11yRef hit = hitTest(*bus, target.frame, p);
  failIfHalted(*bus);
  unsigned cuts = 0;
  hit = refineHit(*bus, hit, target.client, p, cuts);
  std::vector<Listed> chain = chainOf(*bus, hit, target);
  if (stops.takePending()) failInterrupted();
  stops.unblock();
  emitElements(target, chain, cuts != 0 ? std::optional<unsigned>(cuts) : std::nullopt);
}

void handleElementAction() {
  const Json* refValue = app::field(app::request, "ref");
  if (refValue == nullptr || !refValue->is_string()) app::fail("bad_request: ref is required");
  std::optional<A11yRef> ref = parseRef(refValue->get_ref<const std::string&>());
  if (!ref) app::fail("bad_request: ref is not an element ref from \"elements\"");
  const Json* actionValue = app::field(app::request, "action");
  if (actionValue == nullptr || !actionValue->is_string() ||
      actionValue->get_ref<const std::string&>().empty()) {
    app::fail("bad_request: action is required");
  }
  const std::string action = actionValue->get<std::string>();
  const Json* textValue = app::field(app::request, "text");
  if (action == "set_text") {
    if (textValue == nullptr || !textValue->is_string()) app::fail("bad_request: set_text needs text");
    // The bus carries no NUL, and typed text would lose it: what arrived would never be the text.
    if (textValue->get_ref<const std::string&>().find('\0') != std::string::npos) {
      app::fail("bad_request: text must not hold NUL characters");
    }
  }
  app::refuseRegionOffDisplay();

  platform::StopSignals stops;
  std::unique_ptr<A11yBus> bus = connectOrFail(stops);
  std::vector<A11yNode> read = bus->read({*ref}, {.details = true});
  failIfHalted(*bus);
  if (read.empty() || read[0].gone || read[0].has(A11yState::kDefunct)) {
    app::fail("element_gone", Json{{"op", app::op}});
  }
  const A11yNode& node = read[0];
  if (action == "focus") {
    bool taken = bus->grabFocus(node.ref);
    failIfHalted(*bus);
    if (!taken) app::fail("bad_request: the element cannot take the focus");
  } else if (action == "set_text") {
    const std::string& text = textValue->get_ref<const std::string&>();
    if (!node.has(A11yState::kEditable)) app::fail("bad_request: the element is not editable");
    bool done = false;
    if (node.interfaces & platform::kA11yEditableText) {
      // Some toolkits answer success and change nothing: only the read-back tells.
      bus->setText(node.ref, text);
      std::vector<A11yNode> after =
          bus->read({node.ref}, {.details = true, .wantsText = [](const A11yNode&) { return true; }});
      failIfHalted(*bus);
      done = !after.empty() && after[0].text == text;
    }
    if (!done) typeOver(*bus, node.ref, text, stops);
  } else if (std::optional<int32_t> index = actionIndex(node, action)) {
    bool acted = bus->doAction(node.ref, *index);
    failIfHalted(*bus);
    if (!acted) {
      // The element may have gone with its own action (a button that closes its window).
      std::vector<A11yNode> after = bus->read({node.ref}, {});
      failIfHalted(*bus);
      if (after.empty() || after[0].gone) app::fail("element_gone", Json{{"op", app::op}});
      app::fail("action_failed", Json{{"op", app::op}});
    }
  } else {
    app::fail("bad_request: the element has no action \"" + action + "\" (its actions: " +
              actionList(node) + "; or \"focus\", \"set_text\")");
  }
  if (stops.takePending()) failInterrupted();
  stops.unblock();
  app::settleAndReport();
}

}  // namespace zivra::elements
