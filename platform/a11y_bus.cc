#include "platform/a11y_bus.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "platform/sd_bus_library.h"

namespace zivra::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";
// Screen coordinates, for extents and hit tests.
constexpr uint32_t kScreenCoordinates = 0;
// The bus refuses a connection more than 50,000 calls awaiting replies, and an application
// answers one call at a time anyway: this many in flight keep it busy without nearing the limit.
constexpr size_t kMaxCallsInFlight = 1024;
// A busy application answers within milliseconds; one that has let calls wait this long without
// answering any is stopped or hung.
constexpr A11yBus::Clock::duration kSilenceLimit = 3s;
// How often a stop request and the deadline are looked at while replies are awaited.
constexpr A11yBus::Clock::duration kCheckInterval = 50ms;
// sd-bus's own bound on a call, past every bound of ours, so that it never decides how a call
// ended: the silence limit, the deadline or a stop always comes first.
constexpr uint64_t kCallTimeoutUsec = 600'000'000;
// The session bus's calls: starting the bus launcher takes a moment; one that has not answered
// by then never will.
constexpr uint64_t kSessionCallTimeoutUsec = 3'000'000;

struct InterfaceName {
  std::string_view name;
  uint32_t bit;
};
constexpr InterfaceName kInterfaceNames[] = {
    {kComponent, kA11yComponent}, {kAction, kA11yAction},
    {kText, kA11yText},           {kEditableText, kA11yEditableText},
    {kValue, kA11yValue},         {kCollection, kA11yCollection},
};

// Every call below runs on a connection that sessionBus() or A11yBus::connect() made, and those
// make none unless the library loaded.
const SdBusLibrary& sd() { return *sdBusLibrary(); }

struct BusUnref {
  void operator()(sd_bus* bus) const { sd().sd_bus_flush_close_unref(bus); }
};
using BusOwner = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd().sd_bus_message_unref(m); }
};
using MessageOwner = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd().sd_bus_slot_unref(slot); }
};
using SlotOwner = std::unique_ptr<sd_bus_slot, SlotUnref>;

// A D-Bus error owned for the length of a scope.
struct ScopedError {
  // Zeroed as SD_BUS_ERROR_NULL would make it; that macro is a C compound literal, which ISO C++
  // refuses (clang says so under -Wpedantic even inside a system header's macro).
  sd_bus_error error{};
  ScopedError() = default;
  ScopedError(const ScopedError&) = delete;
  ScopedError& operator=(const ScopedError&) = delete;
  ~ScopedError() { sd().sd_bus_error_free(&error); }
};

}  // namespace

// How a call ended.
enum class CallEnd {
  kAnswered,
  kAbsent,      // the element does not offer what was asked (an interface, a property)
  kGone,        // the element, or its application, is no more
  kFailed,      // refused for another reason (the bus's limits, the application's own error)
  kUnanswered,  // no reply came before a halt (see A11yHalt)
};

namespace {

struct ErrorEnd {
  std::string_view name;
  CallEnd end;
};
constexpr ErrorEnd kErrorEnds[] = {
    {"org.freedesktop.DBus.Error.UnknownObject", CallEnd::kGone},
    {"org.freedesktop.DBus.Error.ServiceUnknown", CallEnd::kGone},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", CallEnd::kGone},
    // The bus's answer when the application left it before replying (sd-bus's own timeout,
    // which says the same, never comes first: see kCallTimeoutUsec).
    {"org.freedesktop.DBus.Error.NoReply", CallEnd::kGone},
    {"org.freedesktop.DBus.Error.UnknownMethod", CallEnd::kAbsent},
    {"org.freedesktop.DBus.Error.UnknownInterface", CallEnd::kAbsent},
    {"org.freedesktop.DBus.Error.UnknownProperty", CallEnd::kAbsent},
    {"org.freedesktop.DBus.Error.InvalidArgs", CallEnd::kAbsent},
    {"org.freedesktop.DBus.Error.NotSupported", CallEnd::kAbsent},
};

CallEnd endOfError(sd_bus_message* reply) {
  const sd_bus_error* error = sd().sd_bus_message_get_error(reply);
  if (error == nullptr || error->name == nullptr) return CallEnd::kFailed;
  for (const ErrorEnd& known : kErrorEnds) {
    if (known.name == error->name) return known.end;
  }
  return CallEnd::kFailed;
}

bool lasting(A11yHalt halt) { return halt != A11yHalt::kNone && halt != A11yHalt::kTimeLimit; }

}  // namespace

// Method calls made together; each reply goes to its handler as it arrives, with how the call
// ended (the reply only when it was answered). wait() returns once every call has ended. Calls
// beyond kMaxCallsInFlight wait here and go out as replies come in. Each call's slot is owned
// here, so a call still unanswered when the batch goes is cancelled rather than left to reply
// into freed memory during a later batch on the same bus. The names of a call's destination and
// object are kept as pointers: they must outlive wait().
class A11yBatch {
 public:
  using Handler = std::function<void(sd_bus_message* reply, CallEnd end)>;
  using Builder = std::function<int(sd_bus_message* call)>;

  explicit A11yBatch(A11yBus& owner) : owner_(owner) {}
  A11yBatch(const A11yBatch&) = delete;
  A11yBatch& operator=(const A11yBatch&) = delete;

  void call(const char* destination, const char* path, const char* interface, const char* member,
            Builder build, Handler handler) {
    if (owner_.halt() != A11yHalt::kNone) {
      handler(nullptr, CallEnd::kUnanswered);
      return;
    }
    calls_.push_back(Call{this, destination, path, interface, member, std::move(build), std::move(handler)});
  }
  void call(const A11yRef& ref, const char* interface, const char* member, Builder build, Handler handler) {
    call(ref.bus.c_str(), ref.path.c_str(), interface, member, std::move(build), std::move(handler));
  }

  // A property of the element, read with the Properties interface.
  void property(const A11yRef& ref, const char* interface, const char* name, Handler handler) {
    call(ref, kProperties, "Get",
         [interface, name](sd_bus_message* m) { return sd().sd_bus_message_append(m, "ss", interface, name); },
         std::move(handler));
  }

  void wait() {
    lastReply_ = A11yBus::Clock::now();
    A11yBus::Clock::time_point nextCheck = lastReply_;
    while (true) {
      pump();
      if (inFlight_ == 0 && unsent_ == calls_.size()) break;
      A11yBus::Clock::time_point now = A11yBus::Clock::now();
      if (now >= nextCheck) {
        if (A11yHalt halt = due(now); halt != A11yHalt::kNone) {
          stop(halt);
          break;
        }
        nextCheck = now + kCheckInterval;
      }
      int r = sd().sd_bus_process(owner_.bus_, nullptr);
      if (r < 0) {
        stop(A11yHalt::kConnectionLost);
        break;
      }
      if (r > 0) continue;
      A11yBus::Clock::time_point until = std::min(nextCheck, lastReply_ + kSilenceLimit);
      if (owner_.deadline_) until = std::min(until, *owner_.deadline_);
      auto usec = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
      if (sd().sd_bus_wait(owner_.bus_, static_cast<uint64_t>(std::max<int64_t>(usec, 0))) < 0) {
        stop(A11yHalt::kConnectionLost);
        break;
      }
    }
  }

 private:
  struct Call {
    A11yBatch* batch;
    const char* destination;
    const char* path;
    const char* interface;
    const char* member;
    Builder build;
    Handler handler;
    SlotOwner slot{};
    bool done = false;
  };

  // Sends the calls waiting here while fewer than the bound are in flight.
  void pump() {
    while (inFlight_ < kMaxCallsInFlight && unsent_ < calls_.size()) send(calls_[unsent_++]);
  }

  void send(Call& call) {
    if (owner_.halt() != A11yHalt::kNone) {
      finish(call, nullptr, CallEnd::kUnanswered);
      return;
    }
    sd_bus_message* raw = nullptr;
    if (sd().sd_bus_message_new_method_call(owner_.bus_, &raw, call.destination, call.path,
                                            call.interface, call.member) < 0) {
      finish(call, nullptr, CallEnd::kFailed);
      return;
    }
    MessageOwner message(raw);
    if (call.build && call.build(raw) < 0) {
      finish(call, nullptr, CallEnd::kFailed);
      return;
    }
    sd_bus_slot* slot = nullptr;
    if (sd().sd_bus_call_async(owner_.bus_, &slot, raw, &A11yBatch::onReply, &call, kCallTimeoutUsec) < 0) {
      finish(call, nullptr, CallEnd::kFailed);
      return;
    }
    call.slot.reset(slot);
    ++inFlight_;
  }

  // Hands the call's end to its handler, once; the handler's captures go with it.
  void finish(Call& call, sd_bus_message* reply, CallEnd end) {
    if (call.done) return;
    call.done = true;
    Handler handler = std::move(call.handler);
    handler(reply, end);
  }

  static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& call = *static_cast<Call*>(userdata);
    A11yBatch& batch = *call.batch;
    if (call.done) return 0;
    --batch.inFlight_;
    batch.lastReply_ = A11yBus::Clock::now();
    const CallEnd end = sd().sd_bus_message_is_method_error(reply, nullptr) ? endOfError(reply) : CallEnd::kAnswered;
    batch.finish(call, end == CallEnd::kAnswered ? reply : nullptr, end);
    return 0;
  }

  // Why the wait must end now; kNone while it goes on.
  A11yHalt due(A11yBus::Clock::time_point now) const {
    if (owner_.lasting_ != A11yHalt::kNone) return owner_.lasting_;
    if (owner_.stop_ && owner_.stop_()) return A11yHalt::kStopRequested;
    if (owner_.deadline_ && now >= *owner_.deadline_) return A11yHalt::kTimeLimit;
    if (inFlight_ > 0 && now - lastReply_ >= kSilenceLimit) return A11yHalt::kNotResponding;
    return A11yHalt::kNone;
  }

  // Ends every call that has not ended as unanswered, cancelling those in flight.
  void stop(A11yHalt halt) {
    if (lasting(halt)) owner_.lasting_ = halt;
    for (Call& call : calls_) {
      if (call.done) continue;
      call.slot.reset();
      finish(call, nullptr, CallEnd::kUnanswered);
    }
    inFlight_ = 0;
    unsent_ = calls_.size();
  }

  A11yBus& owner_;
  std::deque<Call> calls_;  // stable addresses for the callbacks
  size_t unsent_ = 0;       // calls_[unsent_] on have not been sent
  size_t inFlight_ = 0;
  A11yBus::Clock::time_point lastReply_;
};

namespace {

// How a call about `node` ended, marked on it; true iff it was answered.
bool answered(A11yNode& node, CallEnd end) {
  if (end == CallEnd::kGone) node.gone = true;
  if (end == CallEnd::kFailed || end == CallEnd::kUnanswered) node.unread = true;
  return end == CallEnd::kAnswered;
}

std::optional<std::string> readString(sd_bus_message* m) {
  const char* s = nullptr;
  if (m == nullptr || sd().sd_bus_message_read(m, "s", &s) <= 0 || s == nullptr) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> readStringVariant(sd_bus_message* m) {
  if (m == nullptr || sd().sd_bus_message_enter_container(m, 'v', "s") <= 0) return std::nullopt;
  return readString(m);
}

// A "(so)" pair: an element, an empty ref for the null object; none when it is not there or
// malformed.
std::optional<A11yRef> readRef(sd_bus_message* m) {
  const char* bus = nullptr;
  const char* path = nullptr;
  if (m == nullptr || sd().sd_bus_message_read(m, "(so)", &bus, &path) <= 0) return std::nullopt;
  return a11yRef(bus, path);
}

// The boolean of a reply; false for none.
bool readBool(sd_bus_message* m) {
  int value = 0;
  return m != nullptr && sd().sd_bus_message_read(m, "b", &value) > 0 && value != 0;
}

// One call returning a boolean.
bool callForBool(A11yBus& bus, const A11yRef& ref, const char* interface, const char* member,
                 const A11yBatch::Builder& build) {
  bool result = false;
  A11yBatch batch(bus);
  batch.call(ref, interface, member, build, [&](sd_bus_message* m, CallEnd) { result = readBool(m); });
  batch.wait();
  return result;
}

void readActionNames(A11yBatch& batch, A11yNode& node, sd_bus_message* m) {
  if (sd().sd_bus_message_enter_container(m, 'a', "(sss)") <= 0) return;
  const char *name = nullptr, *description = nullptr, *keys = nullptr;
  bool garbled = false;
  while (sd().sd_bus_message_read(m, "(sss)", &name, &description, &keys) > 0) {
    node.actions.emplace_back(name);
    garbled = garbled || garbledActionName(name);
  }
  if (!garbled) return;
  // The bridge some browsers use hands out the key bindings in every field of the list; the
  // names, asked one by one, are right.
  for (size_t i = 0; i < node.actions.size(); ++i) {
    batch.call(node.ref, kAction, "GetName",
               [i](sd_bus_message* call) { return sd().sd_bus_message_append(call, "i", static_cast<int32_t>(i)); },
               [&node, i](sd_bus_message* reply, CallEnd end) {
                 if (answered(node, end)) node.actions[i] = readString(reply).value_or("");
               });
  }
}

// The calls that need the interfaces: action names, text and value.
void readDetails(A11yBatch& batch, A11yNode& node, const A11yFields& fields) {
  if (node.interfaces & kA11yAction) {
    batch.call(node.ref, kAction, "GetActions", nullptr, [&batch, &node](sd_bus_message* m, CallEnd end) {
      if (answered(node, end)) readActionNames(batch, node, m);
    });
  }
  if ((node.interfaces & kA11yText) && fields.wantsText && fields.wantsText(node)) {
    batch.call(node.ref, kText, "GetText",
               [](sd_bus_message* m) { return sd().sd_bus_message_append(m, "ii", 0, -1); },
               [&node](sd_bus_message* m, CallEnd end) {
                 if (answered(node, end)) node.text = readString(m);
               });
  }
  if (node.interfaces & kA11yValue) {
    batch.property(node.ref, kValue, "CurrentValue", [&node](sd_bus_message* m, CallEnd end) {
      double value = 0;
      if (!answered(node, end) || sd().sd_bus_message_enter_container(m, 'v', "d") <= 0 ||
          sd().sd_bus_message_read(m, "d", &value) <= 0) {
        return;
      }
      node.value = value;
    });
  }
}

// What is read of the element once it is known to be wanted: name, description, extents, the
// children and parent asked for, and the details its interfaces offer.
void readRest(A11yBatch& batch, A11yNode& node, const A11yFields& fields) {
  const A11yRef& ref = node.ref;
  batch.property(ref, kAccessible, "Name", [&node](sd_bus_message* m, CallEnd end) {
    if (answered(node, end)) node.name = readStringVariant(m).value_or("");
  });
  batch.property(ref, kAccessible, "Description", [&node](sd_bus_message* m, CallEnd end) {
    if (answered(node, end)) node.description = readStringVariant(m).value_or("");
  });
  batch.call(ref, kComponent, "GetExtents",
             [](sd_bus_message* m) { return sd().sd_bus_message_append(m, "u", kScreenCoordinates); },
             [&node](sd_bus_message* m, CallEnd end) {
               int32_t x = 0, y = 0, w = 0, h = 0;
               if (!answered(node, end) || sd().sd_bus_message_read(m, "(iiii)", &x, &y, &w, &h) <= 0) return;
               node.extents = a11yExtents(x, y, w, h);
             });
  if (fields.children) {
    batch.call(ref, kAccessible, "GetChildren", nullptr, [&node, &fields](sd_bus_message* m, CallEnd end) {
      if (!answered(node, end) || sd().sd_bus_message_enter_container(m, 'a', "(so)") <= 0) return;
      const char* bus = nullptr;
      const char* path = nullptr;
      while (sd().sd_bus_message_read(m, "(so)", &bus, &path) > 0) {
        if (!addChild(node, bus, path, fields.maxChildren)) break;
      }
    });
  }
  if (fields.parent) {
    batch.property(ref, kAccessible, "Parent", [&node](sd_bus_message* m, CallEnd end) {
      if (!answered(node, end) || sd().sd_bus_message_enter_container(m, 'v', "(so)") <= 0) return;
      node.parent = readRef(m).value_or(A11yRef{});
    });
  }
  if (fields.details) readDetails(batch, node, fields);
}

// Reads the element: its states, interfaces and role first, and once those three have come, the
// rest if the element is wanted. An element whose first replies did not all come is not read
// further.
void readNode(A11yBatch& batch, A11yNode& node, const A11yFields& fields) {
  auto awaited = std::make_shared<int>(3);
  auto firstCame = [&batch, &node, &fields, awaited] {
    if (--*awaited > 0 || node.gone || node.unread) return;
    if (!fields.wanted || fields.wanted(node)) readRest(batch, node, fields);
  };
  batch.call(node.ref, kAccessible, "GetState", nullptr, [&node, firstCame](sd_bus_message* m, CallEnd end) {
    const void* data = nullptr;
    size_t size = 0;
    if (answered(node, end) && sd().sd_bus_message_read_array(m, 'u', &data, &size) >= 0) {
      node.states = a11yStates({static_cast<const uint32_t*>(data), size / sizeof(uint32_t)});
    }
    firstCame();
  });
  batch.call(node.ref, kAccessible, "GetInterfaces", nullptr, [&node, firstCame](sd_bus_message* m, CallEnd end) {
    if (answered(node, end) && sd().sd_bus_message_enter_container(m, 'a', "s") > 0) {
      while (std::optional<std::string> name = readString(m)) {
        for (const InterfaceName& known : kInterfaceNames) {
          if (known.name == *name) node.interfaces |= known.bit;
        }
      }
    }
    firstCame();
  });
  batch.call(node.ref, kAccessible, "GetRole", nullptr, [&batch, &node, firstCame](sd_bus_message* m, CallEnd end) {
    uint32_t role = 0;
    if (answered(node, end) && sd().sd_bus_message_read(m, "u", &role) > 0) {
      node.role = a11yRoleName(role);
      // A role outside the standard list: only the application knows its name.
      if (node.role.empty()) {
        batch.call(node.ref, kAccessible, "GetRoleName", nullptr, [&node](sd_bus_message* reply, CallEnd end) {
          if (answered(node, end)) node.role = readString(reply).value_or("");
        });
      }
    }
    firstCame();
  });
}

BusOwner sessionBus() {
  if (sdBusLibrary() == nullptr) return nullptr;
  sd_bus* bus = nullptr;
  if (sd().sd_bus_open_user(&bus) < 0) return nullptr;
  BusOwner owner(bus);
  // Starting the bus launcher takes a moment; one that has not answered by then never will.
  sd().sd_bus_set_method_call_timeout(bus, kSessionCallTimeoutUsec);
  return owner;
}

}  // namespace

std::variant<A11yAddress, std::string> accessibilityBusAddress(Platform& platform) {
  // The session bus knows the launcher; without one, the launcher of another session may still
  // have published its bus on the desktop.
  if (BusOwner session = sessionBus()) {
    ScopedError error;
    sd_bus_message* reply = nullptr;
    int r = sd().sd_bus_call_method(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", &error.error, &reply, "");
    MessageOwner owned(reply);
    if (r >= 0) {
      if (std::optional<std::string> address = readString(reply); address && !address->empty()) {
        return A11yAddress{*address};
      }
    }
  }
  if (std::optional<std::string> address = platform.publishedAccessibilityBus()) return A11yAddress{*address};
  std::string missing = "no accessibility bus: a session bus with at-spi2-core (org.a11y.Bus) is needed";
  if (!platform.accessibilityBusPlace().empty()) missing += ", or " + std::string(platform.accessibilityBusPlace());
  return missing;
}

bool enableAccessibility() {
  BusOwner session = sessionBus();
  if (!session) return false;
  ScopedError error;
  return sd().sd_bus_set_property(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                                  "IsEnabled", &error.error, "b", 1) >= 0;
}

std::unique_ptr<A11yBus> A11yBus::connect(const std::string& address) {
  if (sdBusLibrary() == nullptr) return nullptr;
  sd_bus* raw = nullptr;
  if (sd().sd_bus_new(&raw) < 0) return nullptr;
  BusOwner bus(raw);
  if (sd().sd_bus_set_address(raw, address.c_str()) < 0 || sd().sd_bus_set_bus_client(raw, 1) < 0 ||
      sd().sd_bus_start(raw) < 0) {
    return nullptr;
  }
  return std::unique_ptr<A11yBus>(new A11yBus(bus.release()));
}

A11yBus::~A11yBus() { BusUnref()(bus_); }

A11yHalt A11yBus::halt() const {
  if (lasting_ != A11yHalt::kNone) return lasting_;
  if (deadline_ && Clock::now() >= *deadline_) return A11yHalt::kTimeLimit;
  return A11yHalt::kNone;
}

std::vector<A11yApplication> A11yBus::applications() {
  std::vector<A11yApplication> apps;
  {
    A11yBatch batch(*this);
    batch.call(kRegistry, kA11yRootPath, kAccessible, "GetChildren", nullptr, [&](sd_bus_message* m, CallEnd) {
      if (m == nullptr || sd().sd_bus_message_enter_container(m, 'a', "(so)") <= 0) return;
      while (std::optional<A11yRef> ref = readRef(m)) {
        if (!ref->empty()) apps.push_back(A11yApplication{std::move(*ref), 0});
      }
    });
    batch.wait();
  }
  A11yBatch batch(*this);
  for (A11yApplication& app : apps) {
    batch.call(kBusDaemon, kBusDaemonPath, kBusDaemon, "GetConnectionUnixProcessID",
               [&app](sd_bus_message* m) { return sd().sd_bus_message_append(m, "s", app.root.bus.c_str()); },
               [&app](sd_bus_message* m, CallEnd) {
                 uint32_t pid = 0;
                 if (m != nullptr && sd().sd_bus_message_read(m, "u", &pid) > 0) app.pid = static_cast<pid_t>(pid);
               });
  }
  batch.wait();
  return apps;
}

std::vector<A11yNode> A11yBus::read(const std::vector<A11yRef>& refs, const A11yFields& fields) {
  std::vector<A11yNode> nodes(refs.size());
  A11yBatch batch(*this);
  for (size_t i = 0; i < refs.size(); ++i) {
    nodes[i].ref = refs[i];
    readNode(batch, nodes[i], fields);
  }
  batch.wait();
  for (A11yNode& node : nodes) {
    if (node.extents) {
      if (!origin_) {
        node.extents.reset();
      } else {
        node.extents->x += origin_->x;
        node.extents->y += origin_->y;
      }
    }
    if (!node.gone) continue;
    A11yNode gone;
    gone.ref = std::move(node.ref);
    gone.gone = true;
    node = std::move(gone);
  }
  return nodes;
}

std::optional<A11yRef> A11yBus::childAtPoint(const A11yRef& ref, Point global) {
  if (!origin_) return std::nullopt;
  const Point p{global.x - origin_->x, global.y - origin_->y};
  std::optional<A11yRef> result;
  A11yBatch batch(*this);
  batch.call(ref, kComponent, "GetAccessibleAtPoint",
             [p](sd_bus_message* m) {
               return sd().sd_bus_message_append(m, "iiu", static_cast<int32_t>(p.x), static_cast<int32_t>(p.y),
                                                 kScreenCoordinates);
             },
             [&result](sd_bus_message* m, CallEnd) { result = readRef(m); });
  batch.wait();
  return result;
}

bool A11yBus::doAction(const A11yRef& ref, int32_t index) {
  return callForBool(*this, ref, kAction, "DoAction",
                     [index](sd_bus_message* m) { return sd().sd_bus_message_append(m, "i", index); });
}

bool A11yBus::grabFocus(const A11yRef& ref) { return callForBool(*this, ref, kComponent, "GrabFocus", nullptr); }

bool A11yBus::setText(const A11yRef& ref, const std::string& text) {
  return callForBool(*this, ref, kEditableText, "SetTextContents", [&text](sd_bus_message* m) {
    return sd().sd_bus_message_append(m, "s", text.c_str());
  });
}

}  // namespace zivra::platform
