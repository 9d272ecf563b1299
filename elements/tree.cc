#include "elements/tree.h"

#include <array>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "elements/node.h"

namespace zivra::elements {
namespace {

using platform::A11yHalt;
using platform::A11yState;

constexpr std::array<std::string_view, 5> kCutNames = {"max_nodes", "max_depth", "time_limit",
                                                       "not_responding", "unread"};

// The cut a halt of the bus makes; none for a stop request, which is no cut but the end.
unsigned cutOf(A11yHalt halt) {
  switch (halt) {
    case A11yHalt::kTimeLimit:
      return kCutTimeLimit;
    case A11yHalt::kNotResponding:
      return kCutNotResponding;
    case A11yHalt::kConnectionLost:
      return kCutUnread;
    case A11yHalt::kNone:
    case A11yHalt::kStopRequested:
      break;
  }
  return 0;
}

// Roles whose text is what they hold, beside anything editable.
constexpr std::string_view kTextRoles[] = {"text", "entry", "password text", "terminal",
                                           "document text"};

// An element read in the breadth-first walk: `parent` indexes the walk's own list.
struct Fetched {
  A11yNode node;
  int parent = -1;
  int depth = 0;
};

struct Pending {
  A11yRef ref;
  int parent = -1;
  int depth = 0;
};

}  // namespace

bool carriesText(const A11yNode& node) {
  if (node.has(A11yState::kEditable)) return true;
  for (std::string_view role : kTextRoles) {
    if (node.role == role) return true;
  }
  return false;
}

std::vector<std::string_view> cutNames(unsigned cuts) {
  std::vector<std::string_view> names;
  for (size_t bit = 0; bit < kCutNames.size(); ++bit) {
    if (cuts & (1u << bit)) names.push_back(kCutNames[bit]);
  }
  return names;
}

Tree walk(A11yBus& bus, const A11yRef& root, const Rect& window, const WalkLimits& limits,
          size_t fetchLimit) {
  Tree tree;
  std::vector<Fetched> fetched;
  std::unordered_set<std::string> seen{refText(root)};
  const platform::A11yFields fields{
      .wanted = [&](const A11yNode& node) { return limits.all || node.has(A11yState::kShowing) || node.ref == root; },
      .children = true,
      .details = true,
      .wantsText = carriesText,
      .maxChildren = fetchLimit};
  bus.setDeadline(A11yBus::Clock::now() + limits.timeLimit);
  // Breadth first, one round of requests per level: every element of a level is asked at once.
  std::vector<Pending> level{{root, -1, 0}};
  while (!level.empty()) {
    if (level.size() > fetchLimit - fetched.size()) {
      level.resize(fetchLimit - fetched.size());
      tree.cuts |= kCutMaxNodes;
    }
    std::vector<A11yRef> refs;
    refs.reserve(level.size());
    for (const Pending& pending : level) refs.push_back(pending.ref);
    std::vector<A11yNode> nodes = bus.read(refs, fields);
    const A11yHalt halt = bus.halt();
    if (halt == A11yHalt::kStopRequested) {
      tree.interrupted = true;
      break;
    }
    std::vector<Pending> next;
    for (size_t i = 0; i < nodes.size(); ++i) {
      A11yNode& node = nodes[i];
      const Pending& pending = level[i];
      bool isRoot = pending.parent < 0;
      if (node.gone) continue;
      if (node.unread) {
        // Unanswered for a halt, which is the cut then, or refused for a reason of its own.
        if (halt == A11yHalt::kNone) tree.cuts |= kCutUnread;
        continue;
      }
      if (!isRoot && !limits.all && !node.has(A11yState::kShowing)) continue;
      if (node.childrenCut) tree.cuts |= kCutMaxNodes;
      int index = static_cast<int>(fetched.size());
      for (A11yRef& child : node.children) {
        if (!seen.insert(refText(child)).second) continue;  // a tree that loops back on itself
        if (pending.depth + 1 > limits.maxDepth) {
          tree.cuts |= kCutMaxDepth;
          break;
        }
        next.push_back(Pending{std::move(child), index, pending.depth + 1});
      }
      node.children.clear();
      fetched.push_back(Fetched{std::move(node), pending.parent, pending.depth});
    }
    if (halt != A11yHalt::kNone) {
      tree.cuts |= cutOf(halt);
      break;
    }
    if (fetched.size() >= fetchLimit && !next.empty()) {
      tree.cuts |= kCutMaxNodes;
      break;
    }
    level = std::move(next);
  }
  bus.setDeadline(std::nullopt);
  if (tree.interrupted) return tree;
  if (fetched.empty()) return tree;

  // Tree order: depth first, children in the order the toolkit gave them (the walk's order).
  std::vector<std::vector<int>> children(fetched.size());
  for (size_t i = 1; i < fetched.size(); ++i) children[fetched[i].parent].push_back(static_cast<int>(i));
  std::vector<std::pair<int, int>> stack{{0, -1}};  // walk index, parent's list index
  while (!stack.empty()) {
    auto [index, parent] = stack.back();
    stack.pop_back();
    Fetched& f = fetched[index];
    std::optional<Rect> bounds = parent < 0 ? std::optional<Rect>(window)
                                            : screenBounds(f.node.extents, window);
    int listIndex = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back(Listed{std::move(f.node), parent, f.depth, bounds});
    for (auto child = children[index].rbegin(); child != children[index].rend(); ++child) {
      stack.emplace_back(*child, listIndex);
    }
  }
  return tree;
}

std::vector<Listed> filtered(std::vector<Listed> nodes, const std::string& role,
                             const std::string& name) {
  if (role.empty() && name.empty()) return nodes;
  const std::string roleNeedle = text::lowercase(role);
  const std::string nameNeedle = text::lowercase(name);
  std::vector<bool> keep(nodes.size(), false);
  for (size_t i = 0; i < nodes.size(); ++i) {
    bool matches = text::lowercase(nodes[i].node.role).find(roleNeedle) != std::string::npos &&
                   text::lowercase(nodes[i].node.name).find(nameNeedle) != std::string::npos;
    if (!matches) continue;
    // Its ancestors too, so the kept list is still a tree.
    for (int at = static_cast<int>(i); at >= 0 && !keep[at]; at = nodes[at].parent) keep[at] = true;
  }
  std::vector<int> renumbered(nodes.size(), -1);
  std::vector<Listed> kept;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!keep[i]) continue;
    renumbered[i] = static_cast<int>(kept.size());
    Listed& listed = nodes[i];
    listed.parent = listed.parent < 0 ? -1 : renumbered[listed.parent];
    kept.push_back(std::move(listed));
  }
  return kept;
}

bool cut(std::vector<Listed>& nodes, size_t maxNodes) {
  if (nodes.size() <= maxNodes) return false;
  nodes.resize(maxNodes);
  return true;
}

}  // namespace zivra::elements
