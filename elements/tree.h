// The elements of one window as a flat list in tree order: the walk over the accessibility bus,
// the role and name filters, and the cut at the size limits.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/a11y_bus.h"

namespace zivra::elements {

using platform::A11yBus;
using platform::A11yNode;
using platform::A11yRef;

// One listed element: the node, the index of its parent in the list (-1 for the root), its depth
// below the root (the root is 0) and its true screen bounds (see screenBounds).
struct Listed {
  A11yNode node;
  int parent = -1;
  int depth = 0;
  std::optional<Rect> bounds;
};

struct WalkLimits {
  size_t maxNodes = 1000;
  int maxDepth = 64;
  bool all = false;  // also elements that are not showing, and their descendants
};

struct Tree {
  std::vector<Listed> nodes;  // tree order: every parent before its children
  bool truncated = false;     // the limits left elements out
  bool interrupted = false;   // `stop` asked to end the walk
};

// Whether an element's text is worth reading as its value: editable elements and the roles
// whose text is their content.
bool carriesText(const A11yNode& node);

// Walks the tree below `root`, which is listed first. Without `all`, the children of elements
// that are not showing are not asked for, and those elements are left out. At most `fetchLimit`
// elements are read. `window` clips the bounds; the root's bounds are the window itself.
// `stop` is asked between rounds of requests.
Tree walk(A11yBus& bus, const A11yRef& root, const Rect& window, const WalkLimits& limits,
          size_t fetchLimit, const std::function<bool()>& stop);

// Keeps the elements whose role and name hold the filters (case-insensitive substrings; an empty
// filter holds everywhere) and the ancestors of each, with parents renumbered.
std::vector<Listed> filtered(std::vector<Listed> nodes, const std::string& role,
                             const std::string& name);

// The first `maxNodes` elements; true iff some were cut.
bool cut(std::vector<Listed>& nodes, size_t maxNodes);

}  // namespace zivra::elements
