// The accessibility bus (AT-SPI) as records of our own: the applications that publish, their
// elements' roles, names, states, screen extents and actions, and the few things an element can
// be asked to do. Calls for many elements go out together and their replies are collected as
// they come, so reading a level of the tree costs a few round trips, not one per call.
// Coordinates are root coordinates (pixels), exactly as the toolkit reports them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/geometry.h"
#include "platform/a11y_node.h"

struct sd_bus;

namespace zivra::platform {

class Platform;

// What to read for each element besides its states, interfaces and role, which are always read.
struct A11yFields {
  // Asked once the element's states, interfaces and role are read: whether to read the rest of
  // it (name, description, extents and the fields below). Null: always.
  std::function<bool(const A11yNode&)> wanted = nullptr;
  bool children = false;  // the child list
  bool parent = false;    // the parent
  bool details = false;   // action names, value (Value), and text as `wantsText` decides
  // Asked with the same three read: whether to read the element's text.
  std::function<bool(const A11yNode&)> wantsText = nullptr;
  // The most children kept of one element's list (see addChild).
  size_t maxChildren = SIZE_MAX;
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

// Why calls on the bus went unanswered: a stop request, the time limit, an application that
// stopped answering (calls waited a few seconds and nothing came back), or the connection's loss.
enum class A11yHalt { kNone, kStopRequested, kTimeLimit, kNotResponding, kConnectionLost };

// A connection to the accessibility bus. At most a bounded number of calls wait for replies at
// once (the bus refuses calls past its own limit); further calls go out as replies come in. An
// element its application says does not exist, or whose application has left the bus, counts as
// gone; any other failure leaves the element `unread`.
class A11yBus {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to the bus at `address`; none when it cannot be reached.
  static std::unique_ptr<A11yBus> connect(const std::string& address);
  ~A11yBus();
  A11yBus(const A11yBus&) = delete;
  A11yBus& operator=(const A11yBus&) = delete;

  // `stop` is asked between rounds of calls, and at least every 50 ms while replies are awaited;
  // once it answers true, the calls waiting and every later one go unanswered.
  void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }
  // From `deadline` on, calls go unanswered, until the deadline is lifted (none).
  void setDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // Why calls go unanswered; kNone while they are answered. A stop request, an application that
  // stopped answering and a lost connection hold for the rest of the connection's life; the time
  // limit while the deadline stands.
  A11yHalt halt() const;
  // The global point the toolkit's screen coordinates count from (Platform::elementOrigin):
  // extents read later are moved by it, and points asked about are moved back. None: the
  // coordinates mean nothing, extents are dropped and no point is asked about. (0, 0) at first.
  void setOrigin(std::optional<Point> origin) { origin_ = origin; }

  // The applications registered with the registry, with their process ids.
  std::vector<A11yApplication> applications();

  // Reads the elements; the result is in the order of `refs`.
  std::vector<A11yNode> read(const std::vector<A11yRef>& refs, const A11yFields& fields);

  // The child of `ref` under the screen point, which may be `ref` itself or a deeper
  // descendant; an empty ref when nothing is there, none when the element did not answer.
  std::optional<A11yRef> childAtPoint(const A11yRef& ref, Point p);

  // Runs the element's action number `index`; false when it did not answer or refused.
  bool doAction(const A11yRef& ref, int32_t index);
  // Gives the element the keyboard focus; false when it did not answer or refused.
  bool grabFocus(const A11yRef& ref);
  // Replaces the element's whole text, which holds no NUL; false when it did not answer or
  // refused.
  bool setText(const A11yRef& ref, const std::string& text);

 private:
  friend class A11yBatch;
  explicit A11yBus(sd_bus* bus) : bus_(bus) {}

  sd_bus* bus_;
  std::function<bool()> stop_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Point> origin_ = Point{0, 0};
  A11yHalt lasting_ = A11yHalt::kNone;  // the halts that hold for good
};

// The protocol's name for the root object of an application.
inline constexpr const char* kA11yRootPath = "/org/a11y/atspi/accessible/root";

}  // namespace zivra::platform
