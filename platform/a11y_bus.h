// The accessibility bus (AT-SPI) as records of our own: the applications that publish, their
// elements' roles, names, states, screen extents and actions, and the few things an element can
// be asked to do. Calls for many elements go out together and their replies are collected as
// they come, so reading a level of the tree costs about one round trip, not one per call.
// Coordinates are root coordinates (pixels), exactly as the toolkit reports them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/geometry.h"

struct sd_bus;

namespace zivra::platform {

class Platform;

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

struct A11yNode;

// What to read for each element besides role, name, description, states, interfaces and
// extents, which are always read.
struct A11yFields {
  bool children = false;  // the child list
  bool parent = false;    // the parent
  bool details = false;   // action names, value (Value), and text as `wantsText` decides
  // Asked with the node's role, states and interfaces read: whether to read its text.
  std::function<bool(const A11yNode&)> wantsText = nullptr;
};

// One element as read. `gone` when the element did not answer (its application quit, or it was
// destroyed); the other fields are then empty.
struct A11yNode {
  A11yRef ref;
  std::string role;
  std::string name;
  std::string description;
  uint64_t states = 0;
  uint32_t interfaces = 0;
  std::optional<Rect> extents;  // screen extents as given, placeholders included
  std::vector<A11yRef> children;
  A11yRef parent;
  std::vector<std::string> actions;
  std::optional<std::string> text;
  std::optional<double> value;
  bool gone = false;

  bool has(A11yState state) const { return (states >> static_cast<int>(state)) & 1; }
};

// An application that publishes: the root of its tree and its process id (0 when unknown).
struct A11yApplication {
  A11yRef root;
  pid_t pid = 0;
};

// Where the accessibility bus is, or why it cannot be found.
struct A11yAddress {
  std::string address;
};

// The accessibility bus's address: asked of org.a11y.Bus on the session bus (starting the bus
// launcher when the session bus can), else the one the desktop publishes (see Platform).
// Otherwise the text of what is missing.
std::variant<A11yAddress, std::string> accessibilityBusAddress(Platform& platform);

// Switches the session's accessibility on (org.a11y.Status.IsEnabled), which asks toolkits that
// publish only on demand to start. The launcher keeps the setting for the session. False when
// there is no session bus or the launcher refused.
bool enableAccessibility();

// A connection to the accessibility bus. Every call waits at most a few seconds for a reply; an
// element that does not answer in time counts as gone.
class A11yBus {
 public:
  // Connects to the bus at `address`; none when it cannot be reached.
  static std::unique_ptr<A11yBus> connect(const std::string& address);
  ~A11yBus();
  A11yBus(const A11yBus&) = delete;
  A11yBus& operator=(const A11yBus&) = delete;

  // The applications registered with the registry, with their process ids.
  std::vector<A11yApplication> applications();

  // Reads the elements, all requests in flight at once; the result is in the order of `refs`.
  std::vector<A11yNode> read(const std::vector<A11yRef>& refs, const A11yFields& fields);

  // The child of `ref` under the screen point, which may be `ref` itself or a deeper
  // descendant; an empty ref when nothing is there, none when the element did not answer.
  std::optional<A11yRef> childAtPoint(const A11yRef& ref, Point p);

  // Runs the element's action number `index`; false when it did not answer or refused.
  bool doAction(const A11yRef& ref, int32_t index);
  // Gives the element the keyboard focus; false when it did not answer or refused.
  bool grabFocus(const A11yRef& ref);
  // Replaces the element's whole text; false when it did not answer or refused.
  bool setText(const A11yRef& ref, const std::string& text);

 private:
  explicit A11yBus(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_;
};

// The protocol's name for the element's root object of an application.
inline constexpr const char* kA11yRootPath = "/org/a11y/atspi/accessible/root";

}  // namespace zivra::platform
