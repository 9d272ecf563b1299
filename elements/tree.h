// The elements of one window as a flat list in tree order: the walk over the accessibility bus,
// the role and name filters, and the cut at the size limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
  // The whole walk's bound: what was read by then is the answer.
  std::chrono::milliseconds timeLimit{10'000};
};

// Why a list leaves elements out, as bits: the limits asked for, the walk's time limit, an
// application that stopped answering, and elements that could not be read (a call about them
// failed for another reason than their going away).
enum Cut : unsigned {
  kCutMaxNodes = 1,
  kCutMaxDepth = 2,
  kCutTimeLimit = 4,
  kCutNotResponding = 8,
  kCutUnread = 16,
};

// The names of the cuts that are set, in the order of the bits: "max_nodes", "max_depth",
// "time_limit", "not_responding", "unread".
std::vector<std::string_view> cutNames(unsigned cuts);

struct Tree {
  std::vector<Listed> nodes;  // tree order: every parent before its children
  unsigned cuts = 0;          // Cut bits: why elements were left out; none when all are listed
  bool interrupted = false;   // a stop request ended the walk
};

// Whether an element's text is worth reading as its value: editable elements and the roles
// whose text is their content.
bool carriesText(const A11yNode& node);

// Walks the tree below `root`, which is listed first, one level per round of calls. Without
// `all`, elements that are not showing are left out and nothing more of them is asked for. At
// most `fetchLimit` elements are read, and no longer than the time limit; an element that could
// not be read whole is left out. `window` clips the bounds; the root's bounds are the window
// itself. The bus's stop request ends the walk as interrupted.
Tree walk(A11yBus& bus, const A11yRef& root, const Rect& window, const WalkLimits& limits,
          size_t fetchLimit);

// Keeps the elements whose role and name hold the filters (case-insensitive substrings; an empty
// filter holds everywhere) and the ancestors of each, with parents renumbered.
std::vector<Listed> filtered(std::vector<Listed> nodes, const std::string& role,
                             const std::string& name);

// The first `maxNodes` elements; true iff some were cut.
bool cut(std::vector<Listed>& nodes, size_t maxNodes);

}  // namespace zivra::elements
