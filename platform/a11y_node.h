// One element of the accessibility bus (AT-SPI) as a record of our own, and the decoding of what
// an application sends about it: role numbers into the protocol's role names, state words into
// a state set, (bus name, object path) pairs into refs, children lists bounded before they are
// stored. Pure functions: the bus reader and the fuzzing target share them, so everything an
// application can send passes through code that is fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"

namespace zivra::platform {

// An element: the bus name of its application and its object path. Stable while the
// application runs.
struct A11yRef {
  std::string bus;
  std::string path;
  bool operator==(const A11yRef&) const = default;
  bool empty() const { return bus.empty() || path.empty(); }
};

// The state bits an element reports (the bit numbers of the protocol's state set).
enum class A11yState : int {
  kActive = 1,
  kChecked = 4,
  kDefunct = 6,
  kEditable = 7,
  kEnabled = 8,
  kExpandable = 9,
  kExpanded = 10,
  kFocusable = 11,
  kFocused = 12,
  kModal = 16,
  kMultiLine = 17,
  kPressed = 20,
  kSelected = 23,
  kSensitive = 24,
  kShowing = 25,
  kVisible = 30,
};

// The interfaces an element offers, as bits.
enum A11yInterface : uint32_t {
  kA11yComponent = 1,
  kA11yAction = 2,
  kA11yText = 4,
  kA11yEditableText = 8,
  kA11yValue = 16,
  kA11yCollection = 32,
};

// One element as read. `gone` when the element did not exist any more (its application quit,
// or it was destroyed); the other fields are then empty.
struct A11yNode {
  A11yRef ref;
  std::string role;
  std::string name;
  std::string description;
  uint64_t states = 0;
  uint32_t interfaces = 0;
  std::optional<Rect> extents;  // screen extents as given, placeholders included
  std::vector<A11yRef> children;
  bool childrenCut = false;  // the application listed more children than were asked for
  A11yRef parent;
  std::vector<std::string> actions;
  std::optional<std::string> text;
  std::optional<double> value;
  bool gone = false;
  // Part of the element could not be read: a call about it failed for another reason than
  // the element's going away (the bus refused it, the application answered with an error), or
  // went unanswered. What was read is kept.
  bool unread = false;

  bool has(A11yState state) const { return (states >> static_cast<int>(state)) & 1; }
};

// The name the protocol's reference client library gives role number `role` ("push button",
// "spin button", "page tab list"); empty for "extended" and for numbers past the standard list,
// whose names only the application knows.
std::string_view a11yRoleName(uint32_t role);

// The state set of the words a state reply holds: the first holds bits 0-31, the second 32-63;
// missing words are empty and further words are ignored.
uint64_t a11yStates(std::span<const uint32_t> words);

// True iff `name` is a well-formed bus name (unique ":1.42" or well-known "org.a11y.Bus"), and
// `path` a well-formed object path ("/", or "/"-separated non-empty parts of [A-Za-z0-9_]).
bool validBusName(std::string_view name);
bool validObjectPath(std::string_view path);

// The protocol's null object, which stands for "no element" (no parent, nothing at a point).
inline constexpr std::string_view kA11yNullPath = "/org/a11y/atspi/null";

// What a reply's (bus name, object path) pair names: an element, an empty ref for the null
// object, or none when either part is malformed or the path is the root object "/".
std::optional<A11yRef> a11yRef(std::string_view bus, std::string_view path);

// Adds the child a children list names to `node`, keeping at most `limit` children: one past it
// sets childrenCut instead, and the answer is false, since reading the rest of the list is of no
// use. The null object and malformed pairs are skipped.
bool addChild(A11yNode& node, std::string_view bus, std::string_view path, size_t limit);

// The extents a reply gives, as a rectangle in root pixels.
Rect a11yExtents(int32_t x, int32_t y, int32_t width, int32_t height);

// What a browser's bridge lists for every action instead of its name: an empty key binding. When
// an action list holds it, the names are asked for one by one.
bool garbledActionName(std::string_view name);

}  // namespace zivra::platform
