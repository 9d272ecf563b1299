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

// The snapshot (with a picture when asked for) with the window and its listed elements.
Outcome elementsAnswer(const Target& target, const std::vector<Listed>& nodes, std::optional<bool> truncated) {
  Json answer{{"window", windowJson(target)}, {"elements", listJson(nodes)}, {"count", nodes.size()}};
  if (truncated) answer["truncated"] = *truncated;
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
// None when `stop` ended the search.
std::optional<A11yRef> refineHit(A11yBus& bus, const A11yRef& at, const Rect& window, Point p,
                                 const std::function<bool()>& stop) {
  Tree tree = walk(bus, at, window, WalkLimits{.maxNodes = kMaxHitCandidates, .maxDepth = kMaxHitDepth},
                   kMaxHitCandidates, stop);
  if (tree.interrupted) return std::nullopt;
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
// then type (or delete, for an empty text). The failure of the input gate or of a stop; none
// when typed.
std::optional<Outcome> typeOver(const Request& request, displays::Desktop& desktop, const std::string& text) {
  if (auto refused = input::refuseUntrustedInput(desktop)) return refused;
  if (input::secureInputOn(desktop.platform).value_or(false)) return Outcome::failureWithSnapshot("secure_input");
  std::unique_ptr<platform::InputSink> sink = desktop.platform.inputSink();
  input::pressCombo(*sink, "ctrl+a");
  if (text.empty()) {
    input::pressCombo(*sink, "delete");
  } else {
    input::typeText(*sink, text);
  }
  return input::finishInput(request, *sink);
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
  OrFailure<std::unique_ptr<A11yBus>> bus = connectBus(desktop.platform);
  if (!bus) return bus.failure();
  OrFailure<platform::WindowInfo> window = scopeWindow(request, desktop.platform);
  if (!window) return window.failure();
  OrFailure<Target> target = findTarget(desktop.platform, **bus, *window, flag(request, "enable"));
  if (!target) return target.failure();
  // With a filter the whole tree is read, since a match may lie past the first max_nodes.
  const bool filtering = !role->empty() || !name->empty();
  Tree tree = walk(**bus, target->frame, target->client, limits,
                   filtering ? kMaxMaxNodes : limits.maxNodes, [&] { return stops.takePending(); });
  if (tree.interrupted || stops.takePending()) return interrupted(request);
  std::vector<Listed> nodes = filtered(std::move(tree.nodes), *role, *name);
  bool truncated = cut(nodes, limits.maxNodes) || tree.truncated;
  stops.unblock();
  return elementsAnswer(*target, nodes, truncated);
}

Outcome handleElementAt(const Request& request, displays::Desktop& desktop) {
  std::optional<Point> requested = request.point("x", "y");
  if (!requested) return Outcome::failure("bad_request: x and y are required");
  const Point p = *requested;
  platform::StopSignals stops;
  if (settleIfAsked(request, stops)) return interrupted(request);
  auto stop = [&] { return stops.takePending(); };
  OrFailure<std::unique_ptr<A11yBus>> bus = connectBus(desktop.platform);
  if (!bus) return bus.failure();
  OrFailure<platform::WindowInfo> window = windowAt(desktop.platform, p);
  if (!window) return window.failure();
  OrFailure<Target> target = findTarget(desktop.platform, **bus, *window, flag(request, "enable"));
  if (!target) return target.failure();
  A11yRef hit = hitTest(**bus, target->frame, p);
  std::optional<A11yRef> refined = refineHit(**bus, hit, target->client, p, stop);
  if (!refined) return interrupted(request);
  std::vector<Listed> chain = chainOf(**bus, *refined, *target);
  if (stop()) return interrupted(request);
  stops.unblock();
  return elementsAnswer(*target, chain, std::nullopt);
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
  if (action == "set_text" && (textValue == nullptr || !textValue->is_string())) {
    return Outcome::failure("bad_request: set_text needs text");
  }
  if (auto refused = displays::refuseRegionOffDisplay(request, desktop.displays)) return std::move(*refused);

  OrFailure<std::unique_ptr<A11yBus>> connected = connectBus(desktop.platform);
  if (!connected) return connected.failure();
  A11yBus& bus = **connected;
  const Outcome gone = Outcome::failure("element_gone", Json{{"op", request.op}});
  std::vector<A11yNode> read = bus.read({*ref}, {.details = true});
  if (read.empty() || read[0].gone || read[0].has(A11yState::kDefunct)) return gone;
  const A11yNode& node = read[0];
  if (action == "focus") {
    if (!bus.grabFocus(node.ref)) return Outcome::failure("bad_request: the element cannot take the focus");
  } else if (action == "set_text") {
    const std::string& text = textValue->get_ref<const std::string&>();
    if (!node.has(A11yState::kEditable)) return Outcome::failure("bad_request: the element is not editable");
    bool done = false;
    if (node.interfaces & platform::kA11yEditableText) {
      // Some toolkits answer success and change nothing: only the read-back tells.
      bus.setText(node.ref, text);
      std::vector<A11yNode> after =
          bus.read({node.ref}, {.details = true, .wantsText = [](const A11yNode&) { return true; }});
      done = !after.empty() && after[0].text == text;
    }
    if (!done) {
      bus.grabFocus(node.ref);
      if (std::optional<Outcome> failed = typeOver(request, desktop, text)) return std::move(*failed);
    }
  } else if (std::optional<int32_t> index = actionIndex(node, action)) {
    if (!bus.doAction(node.ref, *index)) {
      // The element may have gone with its own action (a button that closes its window).
      std::vector<A11yNode> after = bus.read({node.ref}, {});
      if (after.empty() || after[0].gone) return gone;
      return Outcome::failure("action_failed", Json{{"op", request.op}});
    }
  } else {
    return Outcome::failure("bad_request: the element has no action \"" + action + "\" (its actions: " +
                            actionList(node) + "; or \"focus\", \"set_text\")");
  }
  return Outcome::settled();
}

}  // namespace zivra::elements
