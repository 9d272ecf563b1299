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

// The snapshot with the window and its listed elements.
[[noreturn]] void emitElements(const Target& target, const std::vector<Listed>& nodes,
                               std::optional<bool> truncated) {
  Json answer = app::state(true);
  answer["window"] = windowJson(target);
  answer["elements"] = listJson(nodes);
  answer["count"] = nodes.size();
  if (truncated) answer["truncated"] = *truncated;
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
A11yRef refineHit(A11yBus& bus, const A11yRef& at, const Rect& window, Point p,
                  const std::function<bool()>& stop) {
  Tree tree = walk(bus, at, window, WalkLimits{.maxNodes = kMaxHitCandidates, .maxDepth = kMaxHitDepth},
                   kMaxHitCandidates, stop);
  if (tree.interrupted) failInterrupted();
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
    if (read.empty() || read[0].gone) break;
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

// Types the text into the focused element over what it holds, as a person would: select all,
// then type (or delete, for an empty text).
void typeOver(const std::string& text) {
  app::requireInput();
  if (input::secureInputOn()) app::fail("secure_input", app::state(false));
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  input::pressCombo(*sink, "ctrl+a");
  if (text.empty()) {
    input::pressCombo(*sink, "delete");
  } else {
    input::typeText(*sink, text);
  }
  input::finishInput(*sink);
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
  std::unique_ptr<A11yBus> bus = connectOrFail();
  Target target = targetOrFail(*bus, scopeWindowOrFail(), flag("enable"));
  // With a filter the whole tree is read, since a match may lie past the first max_nodes.
  const bool filtering = !role.empty() || !name.empty();
  Tree tree = walk(*bus, target.frame, target.client, limits,
                   filtering ? kMaxMaxNodes : limits.maxNodes, [&] { return stops.takePending(); });
  if (tree.interrupted || stops.takePending()) failInterrupted();
  std::vector<Listed> nodes = filtered(std::move(tree.nodes), role, name);
  bool truncated = cut(nodes, limits.maxNodes) || tree.truncated;
  stops.unblock();
  emitElements(target, nodes, truncated);
}

void handleElementAt() {
  std::optional<Point> requested = app::point(app::request, "x", "y");
  if (!requested) app::fail("bad_request: x and y are required");
  const Point p = *requested;
  platform::StopSignals stops;
  settleIfAsked(stops);
  auto stop = [&] { return stops.takePending(); };
  std::unique_ptr<A11yBus> bus = connectOrFail();
  Target target = targetOrFail(*bus, windowAtOrFail(p), flag("enable"));
  A11yRef hit = hitTest(*bus, target.frame, p);
  hit = refineHit(*bus, hit, target.client, p, stop);
  std::vector<Listed> chain = chainOf(*bus, hit, target);
  if (stop()) failInterrupted();
  stops.unblock();
  emitElements(target, chain, std::nullopt);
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
  if (action == "set_text" && (textValue == nullptr || !textValue->is_string())) {
    app::fail("bad_request: set_text needs text");
  }
  app::refuseRegionOffDisplay();

  std::unique_ptr<A11yBus> bus = connectOrFail();
  std::vector<A11yNode> read = bus->read({*ref}, {.details = true});
  if (read.empty() || read[0].gone || read[0].has(A11yState::kDefunct)) {
    app::fail("element_gone", Json{{"op", app::op}});
  }
  const A11yNode& node = read[0];
  if (action == "focus") {
    if (!bus->grabFocus(node.ref)) app::fail("bad_request: the element cannot take the focus");
  } else if (action == "set_text") {
    const std::string& text = textValue->get_ref<const std::string&>();
    if (!node.has(A11yState::kEditable)) app::fail("bad_request: the element is not editable");
    bool done = false;
    if (node.interfaces & platform::kA11yEditableText) {
      // Some toolkits answer success and change nothing: only the read-back tells.
      bus->setText(node.ref, text);
      std::vector<A11yNode> after =
          bus->read({node.ref}, {.details = true, .wantsText = [](const A11yNode&) { return true; }});
      done = !after.empty() && after[0].text == text;
    }
    if (!done) {
      bus->grabFocus(node.ref);
      typeOver(text);
    }
  } else if (std::optional<int32_t> index = actionIndex(node, action)) {
    if (!bus->doAction(node.ref, *index)) {
      // The element may have gone with its own action (a button that closes its window).
      std::vector<A11yNode> after = bus->read({node.ref}, {});
      if (after.empty() || after[0].gone) app::fail("element_gone", Json{{"op", app::op}});
      app::fail("action_failed", Json{{"op", app::op}});
    }
  } else {
    app::fail("bad_request: the element has no action \"" + action + "\" (its actions: " +
              actionList(node) + "; or \"focus\", \"set_text\")");
  }
  app::settleAndReport();
}

}  // namespace zivra::elements
