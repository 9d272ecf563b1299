#include "platform/a11y_bus.h"

#include <xcb/xcb.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string_view>

#include "platform/sd_bus_library.h"
#include "platform/x_connection.h"

namespace zivra::platform {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// What a browser's bridge lists for every action instead of its name: an empty key binding.
constexpr const char* kGarbledActionName = ";;";
// A busy application answers within milliseconds; one that takes longer than this is hung or
// gone, and waiting longer would only delay the answer.
constexpr uint64_t kCallTimeoutUsec = 3'000'000;
// Screen coordinates, for extents and hit tests.
constexpr uint32_t kScreenCoordinates = 0;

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

// Method calls sent together; each reply goes to its handler as it arrives (null for an error or
// a timeout). wait() returns once every call has had its reply. Each call's slot is owned here, so
// a call still unanswered when the batch goes (the connection broke) is cancelled rather than left
// to reply into freed memory during a later batch on the same bus.
class Batch {
 public:
  using Handler = std::function<void(sd_bus_message* reply)>;
  using Builder = std::function<int(sd_bus_message* call)>;

  explicit Batch(sd_bus* bus) : bus_(bus) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void call(const std::string& bus, const std::string& path, const char* interface,
            const char* member, const Builder& build, Handler handler) {
    sd_bus_message* raw = nullptr;
    if (sd().sd_bus_message_new_method_call(bus_, &raw, bus.c_str(), path.c_str(), interface, member) <
        0) {
      handler(nullptr);
      return;
    }
    MessageOwner message(raw);
    if (build && build(raw) < 0) {
      handler(nullptr);
      return;
    }
    Pending& pending = pending_.emplace_back(Pending{this, std::move(handler)});
    sd_bus_slot* slot = nullptr;
    if (sd().sd_bus_call_async(bus_, &slot, raw, &Batch::onReply, &pending, kCallTimeoutUsec) < 0) {
      pending.done = true;  // wait() must not hand it nothing a second time
      pending.handler(nullptr);
      return;
    }
    pending.slot.reset(slot);
    ++outstanding_;
  }

  // A property of the element, read with the Properties interface.
  void property(const A11yRef& ref, const char* interface, const char* name, Handler handler) {
    call(ref.bus, ref.path, kProperties, "Get",
         [interface, name](sd_bus_message* m) { return sd().sd_bus_message_append(m, "ss", interface, name); },
         std::move(handler));
  }

  void wait() {
    while (outstanding_ > 0) {
      int r = sd().sd_bus_process(bus_, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      if (sd().sd_bus_wait(bus_, kCallTimeoutUsec) < 0) break;
    }
    // A broken connection leaves calls unanswered: their handlers see nothing.
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (!pending_[i].done) {
        pending_[i].done = true;
        pending_[i].handler(nullptr);
      }
    }
  }

 private:
  struct Pending {
    Batch* batch;
    Handler handler;
    bool done = false;
    SlotOwner slot{};
  };

  static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    if (pending->done) return 0;
    pending->done = true;
    --pending->batch->outstanding_;
    pending->handler(sd().sd_bus_message_is_method_error(reply, nullptr) ? nullptr : reply);
    return 0;
  }

  sd_bus* bus_;
  std::deque<Pending> pending_;  // stable addresses for the callbacks
  int outstanding_ = 0;
};

std::optional<std::string> readString(sd_bus_message* m) {
  const char* s = nullptr;
  if (m == nullptr || sd().sd_bus_message_read(m, "s", &s) < 0 || s == nullptr) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> readStringVariant(sd_bus_message* m) {
  if (m == nullptr || sd().sd_bus_message_enter_container(m, 'v', "s") < 0) return std::nullopt;
  return readString(m);
}

std::optional<A11yRef> readRef(sd_bus_message* m) {
  const char* bus = nullptr;
  const char* path = nullptr;
  if (m == nullptr || sd().sd_bus_message_read(m, "(so)", &bus, &path) <= 0) return std::nullopt;
  if (std::strcmp(path, kNullPath) == 0) return A11yRef{};
  return A11yRef{bus, path};
}

std::vector<A11yRef> readRefs(sd_bus_message* m) {
  std::vector<A11yRef> refs;
  if (m == nullptr || sd().sd_bus_message_enter_container(m, 'a', "(so)") < 0) return refs;
  while (std::optional<A11yRef> ref = readRef(m)) {
    if (!ref->empty()) refs.push_back(std::move(*ref));
  }
  return refs;
}

// The first reply's boolean; false for an error.
bool readBool(sd_bus_message* m) {
  int value = 0;
  return m != nullptr && sd().sd_bus_message_read(m, "b", &value) >= 0 && value != 0;
}

// One blocking call returning a boolean.
bool callForBool(sd_bus* bus, const A11yRef& ref, const char* interface, const char* member,
                 const Batch::Builder& build) {
  bool result = false;
  Batch batch(bus);
  batch.call(ref.bus, ref.path, interface, member, build,
             [&](sd_bus_message* m) { result = readBool(m); });
  batch.wait();
  return result;
}

std::optional<xcb_atom_t> atSpiBusAtom(xcb_connection_t* c) {
  constexpr std::string_view kName = "AT_SPI_BUS";
  auto reply = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(kName.size()), kName.data()), nullptr));
  if (!reply) return std::nullopt;
  return reply->atom;
}

std::optional<std::string> rootAddress() {
  XConnection* x = mainConnection();
  if (x == nullptr) return std::nullopt;
  xcb_connection_t* c = x->raw();
  std::optional<xcb_atom_t> atom = atSpiBusAtom(c);
  if (!atom) return std::nullopt;
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, x->root(), *atom, XCB_ATOM_ANY, 0, 1024), nullptr));
  if (!reply || reply->format != 8 || xcb_get_property_value_length(reply.get()) == 0) {
    return std::nullopt;
  }
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

BusOwner sessionBus() {
  if (sdBusLibrary() == nullptr) return nullptr;
  sd_bus* bus = nullptr;
  if (sd().sd_bus_open_user(&bus) < 0) return nullptr;
  BusOwner owner(bus);
  // Starting the bus launcher takes a moment; one that has not answered by then never will.
  sd().sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  return owner;
}

}  // namespace

std::variant<A11yAddress, std::string> accessibilityBusAddress() {
  // The session bus knows the launcher; without one, the launcher of another session may still
  // have published its bus on the display.
  if (BusOwner session = sessionBus()) {
    // Zeroed as SD_BUS_ERROR_NULL would make it; that macro is a C compound literal, which
    // ISO C++ refuses (clang says so under -Wpedantic even inside a system header's macro).
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    int r = sd().sd_bus_call_method(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                               "GetAddress", &error, &reply, "");
    sd().sd_bus_error_free(&error);
    MessageOwner owned(reply);
    if (r >= 0) {
      if (std::optional<std::string> address = readString(reply); address && !address->empty()) {
        return A11yAddress{*address};
      }
    }
  }
  if (std::optional<std::string> address = rootAddress()) return A11yAddress{*address};
  return std::string(
      "no accessibility bus: a session bus with at-spi2-core (org.a11y.Bus) is needed, or the "
      "AT_SPI_BUS property on the root window");
}

bool enableAccessibility() {
  BusOwner session = sessionBus();
  if (!session) return false;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without the compound literal (see above)
  int r = sd().sd_bus_set_property(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                              "IsEnabled", &error, "b", 1);
  sd().sd_bus_error_free(&error);
  return r >= 0;
}

bool publishAddressOnRoot(const std::string& address) {
  XConnection* x = mainConnection();
  if (x == nullptr) return false;
  if (rootAddress()) return true;
  xcb_connection_t* c = x->raw();
  std::optional<xcb_atom_t> atom = atSpiBusAtom(c);
  if (!atom) return false;
  xcb_void_cookie_t cookie =
      xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, x->root(), *atom, XCB_ATOM_STRING, 8,
                                  static_cast<uint32_t>(address.size()), address.data());
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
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

std::vector<A11yApplication> A11yBus::applications() {
  std::vector<A11yApplication> apps;
  {
    Batch batch(bus_);
    batch.call(kRegistry, kA11yRootPath, kAccessible, "GetChildren", nullptr,
               [&](sd_bus_message* m) {
                 for (A11yRef& ref : readRefs(m)) apps.push_back(A11yApplication{std::move(ref), 0});
               });
    batch.wait();
  }
  Batch batch(bus_);
  for (A11yApplication& app : apps) {
    batch.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetConnectionUnixProcessID",
               [&app](sd_bus_message* m) { return sd().sd_bus_message_append(m, "s", app.root.bus.c_str()); },
               [&app](sd_bus_message* m) {
                 uint32_t pid = 0;
                 if (m != nullptr && sd().sd_bus_message_read(m, "u", &pid) >= 0) {
                   app.pid = static_cast<pid_t>(pid);
                 }
               });
  }
  batch.wait();
  return apps;
}

std::vector<A11yNode> A11yBus::read(const std::vector<A11yRef>& refs, const A11yFields& fields) {
  std::vector<A11yNode> nodes(refs.size());
  // The calls that need the interfaces (actions, text, value) go out as soon as those are known,
  // in the same wait as the rest.
  Batch batch(bus_);
  for (size_t i = 0; i < refs.size(); ++i) {
    A11yNode& node = nodes[i];
    node.ref = refs[i];
    const A11yRef& ref = node.ref;
    auto lost = [&node](sd_bus_message* m) {
      if (m == nullptr) node.gone = true;
      return m == nullptr;
    };
    batch.call(ref.bus, ref.path, kAccessible, "GetRoleName", nullptr, [&node, lost](sd_bus_message* m) {
      if (lost(m)) return;
      node.role = readString(m).value_or("");
    });
    batch.property(ref, kAccessible, "Name", [&node](sd_bus_message* m) {
      node.name = readStringVariant(m).value_or("");
    });
    batch.property(ref, kAccessible, "Description", [&node](sd_bus_message* m) {
      node.description = readStringVariant(m).value_or("");
    });
    batch.call(ref.bus, ref.path, kAccessible, "GetState", nullptr, [&node](sd_bus_message* m) {
      const void* data = nullptr;
      size_t size = 0;
      if (m == nullptr || sd().sd_bus_message_read_array(m, 'u', &data, &size) < 0) return;
      const auto* words = static_cast<const uint32_t*>(data);
      if (size >= 4) node.states |= words[0];
      if (size >= 8) node.states |= static_cast<uint64_t>(words[1]) << 32;
    });
    batch.call(ref.bus, ref.path, kComponent, "GetExtents",
               [](sd_bus_message* m) { return sd().sd_bus_message_append(m, "u", kScreenCoordinates); },
               [&node](sd_bus_message* m) {
                 int32_t x = 0, y = 0, w = 0, h = 0;
                 if (m == nullptr || sd().sd_bus_message_read(m, "(iiii)", &x, &y, &w, &h) < 0) return;
                 node.extents = Rect{static_cast<double>(x), static_cast<double>(y),
                                     static_cast<double>(w), static_cast<double>(h)};
               });
    if (fields.children) {
      batch.call(ref.bus, ref.path, kAccessible, "GetChildren", nullptr,
                 [&node](sd_bus_message* m) { node.children = readRefs(m); });
    }
    if (fields.parent) {
      batch.property(ref, kAccessible, "Parent", [&node](sd_bus_message* m) {
        if (m == nullptr || sd().sd_bus_message_enter_container(m, 'v', "(so)") < 0) return;
        node.parent = readRef(m).value_or(A11yRef{});
      });
    }
    batch.call(ref.bus, ref.path, kAccessible, "GetInterfaces", nullptr,
               [&node, &batch, &fields](sd_bus_message* m) {
                 if (m == nullptr || sd().sd_bus_message_enter_container(m, 'a', "s") < 0) return;
                 while (std::optional<std::string> name = readString(m)) {
                   for (const InterfaceName& known : kInterfaceNames) {
                     if (known.name == *name) node.interfaces |= known.bit;
                   }
                 }
                 if (!fields.details) return;
                 const A11yRef& ref = node.ref;
                 if (node.interfaces & kA11yAction) {
                   batch.call(ref.bus, ref.path, kAction, "GetActions", nullptr,
                              [&node, &batch](sd_bus_message* m) {
                                if (m == nullptr || sd().sd_bus_message_enter_container(m, 'a', "(sss)") < 0) {
                                  return;
                                }
                                const char *name = nullptr, *description = nullptr, *keys = nullptr;
                                bool garbled = false;
                                while (sd().sd_bus_message_read(m, "(sss)", &name, &description, &keys) > 0) {
                                  node.actions.emplace_back(name);
                                  garbled = garbled || std::strcmp(name, kGarbledActionName) == 0;
                                }
                                if (!garbled) return;
                                // The bridge some browsers use hands out the key bindings in every
                                // field of the list; the names, asked one by one, are right.
                                for (size_t i = 0; i < node.actions.size(); ++i) {
                                  batch.call(node.ref.bus, node.ref.path, kAction, "GetName",
                                             [i](sd_bus_message* call) {
                                               return sd().sd_bus_message_append(call, "i", static_cast<int32_t>(i));
                                             },
                                             [&node, i](sd_bus_message* reply) {
                                               node.actions[i] = readString(reply).value_or("");
                                             });
                                }
                              });
                 }
                 if ((node.interfaces & kA11yText) && fields.wantsText && fields.wantsText(node)) {
                   batch.call(ref.bus, ref.path, kText, "GetText",
                              [](sd_bus_message* m) { return sd().sd_bus_message_append(m, "ii", 0, -1); },
                              [&node](sd_bus_message* m) { node.text = readString(m); });
                 }
                 if (node.interfaces & kA11yValue) {
                   batch.property(ref, kValue, "CurrentValue", [&node](sd_bus_message* m) {
                     double value = 0;
                     if (m == nullptr || sd().sd_bus_message_enter_container(m, 'v', "d") < 0 ||
                         sd().sd_bus_message_read(m, "d", &value) < 0) {
                       return;
                     }
                     node.value = value;
                   });
                 }
               });
  }
  batch.wait();
  for (A11yNode& node : nodes) {
    if (!node.gone) continue;
    A11yNode gone;
    gone.ref = std::move(node.ref);
    gone.gone = true;
    node = std::move(gone);
  }
  return nodes;
}

std::optional<A11yRef> A11yBus::childAtPoint(const A11yRef& ref, Point p) {
  std::optional<A11yRef> result;
  Batch batch(bus_);
  batch.call(ref.bus, ref.path, kComponent, "GetAccessibleAtPoint",
             [p](sd_bus_message* m) {
               return sd().sd_bus_message_append(m, "iiu", static_cast<int32_t>(p.x),
                                            static_cast<int32_t>(p.y), kScreenCoordinates);
             },
             [&result](sd_bus_message* m) { result = readRef(m); });
  batch.wait();
  return result;
}

bool A11yBus::doAction(const A11yRef& ref, int32_t index) {
  return callForBool(bus_, ref, kAction, "DoAction",
                     [index](sd_bus_message* m) { return sd().sd_bus_message_append(m, "i", index); });
}

bool A11yBus::grabFocus(const A11yRef& ref) {
  return callForBool(bus_, ref, kComponent, "GrabFocus", nullptr);
}

bool A11yBus::setText(const A11yRef& ref, const std::string& text) {
  return callForBool(bus_, ref, kEditableText, "SetTextContents", [&text](sd_bus_message* m) {
    return sd().sd_bus_message_append(m, "s", text.c_str());
  });
}

}  // namespace zivra::platform
