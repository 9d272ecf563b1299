/*
 * Opens a client connection to a Wayland compositor and keeps the objects bound on it. open()
 * connects, attaches the registry listener and makes two round trips; between them it asks for the
 * xdg-output objects, which need both the manager and the outputs. The listeners are plain
 * functions that write through their data pointer into the heap-held State or one of its Output
 * entries, so those addresses must stay fixed while the proxies live. Events reach the listeners
 * only while one of the dispatching methods runs, and the layout that open() finally copies into
 * outputs_ is not changed by later events.
 */
#include "platform/wlroots/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/wlroots/wayland_objects.h"

namespace zivra::platform::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

// A compositor that answers no round trip within this time is taken as gone: every run must
// end in its one response line.
constexpr std::chrono::milliseconds kRoundtripTimeout{3000};

// These are ceilings, not requirements: bind() lowers them to what the compositor offers. An
// output offered at version 3 is still bound, but then sends no name event of its own.
constexpr uint32_t kOutputVersion = 4;  // name and description
constexpr uint32_t kXdgOutputVersion = 3;
constexpr uint32_t kSeatVersion = 5;
constexpr uint32_t kVirtualPointerVersion = 1;
constexpr uint32_t kVirtualKeyboardVersion = 1;

// The listeners of both proxies write into info. Members are destroyed in reverse order, so xdg
// goes before the wl_output it was made from.
struct Output {
  OutputInfo info;
  OutputPtr object;
  XdgOutputPtr xdg;
};

}  // namespace

// The address of this object is the data pointer of the registry and seat listeners. It may change
// owner, as it does when open() hands it to the connection, but must not be moved or copied
// itself.
struct WaylandConnection::State {
  DisplayPtr display;
  RegistryPtr registry;
  ShmPtr shm;
  SeatPtr seat;
  // Stays 0 until the seat's first capabilities event has been dispatched, and also when there is
  // no seat.
  uint32_t seatCapabilities = 0;
  XdgOutputManagerPtr xdgOutputManager;
  ScreencopyManagerPtr screencopy;
  uint32_t screencopyVersion = 0;
  VirtualPointerManagerPtr virtualPointer;
  VirtualKeyboardManagerPtr virtualKeyboard;
  std::optional<std::pair<uint32_t, uint32_t>> toplevelGlobal;  // name, version
  // Each output keeps its place: listeners hold pointers to the entries.
  std::vector<std::unique_ptr<Output>> outputs;
};

namespace {

// Binds at the lower of the two versions, because asking for more than the compositor advertised
// is a protocol error that ends the connection. Offered 3 and wanted 4 binds 3; offered 6 and
// wanted 5 binds 5. T must be the type that the interface describes, since the cast is unchecked.
template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t offered,
        uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

void onSeatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  static_cast<WaylandConnection::State*>(data)->seatCapabilities = capabilities;
}
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {onSeatCapabilities, onSeatName};

void onOutputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t,
                      const char*, const char*, int32_t transform) {
  static_cast<Output*>(data)->info.transform = transform;
}
void onOutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // A compositor may announce several modes for an output; only the current one gives the pixel
  // size.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->info.pixelWidth = width;
  output->info.pixelHeight = height;
}
// The done event marks a complete set of properties. Nothing needs applying here, because open()
// reads the fields only after a whole round trip.
void onOutputDone(void*, wl_output*) {}
void onOutputScale(void* data, wl_output*, int32_t factor) {
  static_cast<Output*>(data)->info.scale = factor;
}
void onOutputName(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->info.name = name;
}
void onOutputDescription(void*, wl_output*, const char*) {}
// The entries follow the event order of the protocol. Those with nothing to do still need a
// function, because libwayland aborts when an event arrives for a null entry.
const wl_output_listener kOutputListener = {onOutputGeometry, onOutputMode, onOutputDone,
                                            onOutputScale,    onOutputName, onOutputDescription};

void onLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* output = static_cast<Output*>(data);
  output->info.logical.x = x;
  output->info.logical.y = y;
}
void onLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto* output = static_cast<Output*>(data);
  output->info.logical.width = width;
  output->info.logical.height = height;
}
void onXdgOutputDone(void*, zxdg_output_v1*) {}
void onXdgOutputName(void* data, zxdg_output_v1*, const char* name) {
  // wl_output v4 names the output too; this serves compositors that only offer wl_output v3.
  auto* output = static_cast<Output*>(data);
  // The name from wl_output wins whichever event comes first: this one fills only an empty name,
  // while onOutputName overwrites.
  if (output->info.name.empty()) output->info.name = name;
}
void onXdgOutputDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {onLogicalPosition, onLogicalSize,
                                                    onXdgOutputDone, onXdgOutputName,
                                                    onXdgOutputDescription};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  // Runs once for each global during the first round trip, and again should one appear later.
  // Globals come in no guaranteed order, so no branch may count on another having run.
  auto* state = static_cast<WaylandConnection::State*>(data);
  const std::string_view kind = interface;
  if (kind == wl_shm_interface.name && !state->shm) {
    state->shm.reset(bind<wl_shm>(registry, name, &wl_shm_interface, version, 1));
  } else if (kind == wl_seat_interface.name && !state->seat) {
    // The first seat: a compositor with several puts the virtual devices on the one named, and
    // sway has one ("seat0") unless configured otherwise.
    state->seat.reset(bind<wl_seat>(registry, name, &wl_seat_interface, version, kSeatVersion));
    wl_seat_add_listener(state->seat.get(), &kSeatListener, state);
  } else if (kind == wl_output_interface.name) {
    auto output = std::make_unique<Output>();
    // The registry name doubles as the output's id, which is what outputObject() searches for.
    output->info.id = name;
    output->object.reset(
        bind<wl_output>(registry, name, &wl_output_interface, version, kOutputVersion));
    // The listener keeps the raw pointer. It survives both the move into the vector and the
    // vector's growth, as only the owning pointer moves.
    wl_output_add_listener(output->object.get(), &kOutputListener, output.get());
    state->outputs.push_back(std::move(output));
  } else if (kind == zxdg_output_manager_v1_interface.name) {
    state->xdgOutputManager.reset(bind<zxdg_output_manager_v1>(
        registry, name, &zxdg_output_manager_v1_interface, version, kXdgOutputVersion));
  } else if (kind == zwlr_screencopy_manager_v1_interface.name) {
    // Recorded with the same minimum that bind() uses, so callers can tell which requests and
    // events the bound manager supports.
    state->screencopyVersion = std::min(version, kScreencopyVersion);
    state->screencopy.reset(bind<zwlr_screencopy_manager_v1>(
        registry, name, &zwlr_screencopy_manager_v1_interface, version, kScreencopyVersion));
  } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name) {
    state->virtualPointer.reset(bind<zwlr_virtual_pointer_manager_v1>(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, version,
        kVirtualPointerVersion));
  } else if (kind == zwp_virtual_keyboard_manager_v1_interface.name) {
    state->virtualKeyboard.reset(bind<zwp_virtual_keyboard_manager_v1>(
        registry, name, &zwp_virtual_keyboard_manager_v1_interface, version,
        kVirtualKeyboardVersion));
  } else if (kind == zwlr_foreign_toplevel_manager_v1_interface.name) {
    // Only noted, not bound; bindToplevelManager() uses the pair later.
    state->toplevelGlobal = {name, std::min(version, kToplevelVersion)};
  }
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {
  // A run is short: an output unplugged meanwhile makes its captures fail, which is reported.
}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

void onSyncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

// libwayland reports protocol errors and lost connections on standard error; a run writes
// nothing there. The failure itself shows in failed().
void silence(const char*, va_list) {}
const wl_callback_listener kSyncListener = {onSyncDone};

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(const std::string& display) {
  // The handler is global to the process, and is set before connecting so that it covers messages
  // from the connection attempt too.
  wl_log_set_handler_client(silence);
  auto state = std::make_unique<State>();
  state->display.reset(wl_display_connect(display.empty() ? nullptr : display.c_str()));
  if (!state->display) return nullptr;
  state->registry.reset(wl_display_get_registry(state->display.get()));
  wl_registry_add_listener(state->registry.get(), &kRegistryListener, state.get());
  // From here on, every early return destroys the connection, whose destructor releases the
  // objects in the right order.
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(std::move(state)));
  // The first round trip lists the globals (and binds them); the second brings the outputs'
  // and the seat's descriptions, asked for by the binds.
  if (!connection->roundtrip()) return nullptr;
  State& s = *connection->state_;
  if (!s.shm) return nullptr;
  // Done only now because an output may be announced before the xdg-output manager; after the
  // first round trip both are known.
  if (s.xdgOutputManager) {
    for (auto& output : s.outputs) {
      output->xdg.reset(
          zxdg_output_manager_v1_get_xdg_output(s.xdgOutputManager.get(), output->object.get()));
      zxdg_output_v1_add_listener(output->xdg.get(), &kXdgOutputListener, output.get());
    }
  }
  if (!connection->roundtrip()) return nullptr;
  for (auto& output : s.outputs) {
    // Without xdg-output the layout position is unknown: the compositor's own output stands at
    // the origin with its mode divided by its integer scale, as a single-output desktop is.
    if (!output->xdg) {
      // Odd transform values are the quarter turns, plain or flipped, which swap width and height.
      // A 1920x1080 mode with transform 1 and scale 2 becomes 540x960.
      const bool turned = output->info.transform % 2 == 1;
      // Keeps the divisor at 1 or more even when no scale event has set it.
      const int32_t scale = std::max(output->info.scale, 1);
      output->info.logical.width = (turned ? output->info.pixelHeight : output->info.pixelWidth) / scale;
      output->info.logical.height = (turned ? output->info.pixelWidth : output->info.pixelHeight) / scale;
    }
    connection->outputs_.push_back(output->info);
  }
  return connection;
}

WaylandConnection::WaylandConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The proxies belong to the display, so it must be disconnected last. The outputs go first, taking
// their xdg-output objects with them before the manager is destroyed.
WaylandConnection::~WaylandConnection() {
  if (!state_) return;
  // Objects go before the display.
  state_->outputs.clear();
  state_->screencopy.reset();
  state_->virtualPointer.reset();
  state_->virtualKeyboard.reset();
  state_->xdgOutputManager.reset();
  state_->seat.reset();
  state_->shm.reset();
  state_->registry.reset();
  // The resets above only queue their destructor requests, and disconnecting does not send them.
  // On a failed connection there is nobody to send them to.
  if (!failed()) wl_display_flush(state_->display.get());
  state_->display.reset();
}

// A fatal display error is permanent in libwayland, so once this is true it stays true.
bool WaylandConnection::failed() const { return wl_display_get_error(state_->display.get()) != 0; }

void WaylandConnection::flush() {
  if (!failed()) wl_display_flush(state_->display.get());
}

// The compositor answers a sync only after handling the requests sent before it, so its done event
// shows that their replies have arrived. The flag is a local variable: the callback is destroyed
// on return, so a late answer cannot write to it. False also means that the timeout passed, in
// which case failed() may still be false.
bool WaylandConnection::roundtrip() {
  bool done = false;
  CallbackPtr callback(wl_display_sync(state_->display.get()));
  wl_callback_add_listener(callback.get(), &kSyncListener, &done);
  return dispatchUntil([&] { return done; }, Clock::now() + kRoundtripTimeout);
}

// Each turn dispatches what is queued, tests done(), then flushes and sleeps on the socket.
// Testing before sleeping matters, since the awaited event may already be queued and no further
// one might come.
bool WaylandConnection::dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  wl_display* display = state_->display.get();
  while (true) {
    if (wl_display_dispatch_pending(display) < 0) return false;
    if (done()) return true;
    if (failed()) return false;
    // Read what the socket holds, waiting at most until the deadline. prepare_read fails while
    // events are queued: they are dispatched first.
    if (wl_display_prepare_read(display) != 0) continue;
    // Requests must be out before waiting for their answers; a full socket buffer is sent later.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      // A successful prepare_read must be matched by a read or a cancel. A path that left without
      // either would block other readers of this display.
      wl_display_cancel_read(display);
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      wl_display_cancel_read(display);
      return false;
    }
    // Rounded up so that a remainder of 0.4 ms waits 1 ms. Rounded down it would be 0, and the
    // loop would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd socket{wl_display_get_fd(display), POLLIN, 0};
    const int ready = poll(&socket, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
      wl_display_cancel_read(display);
      // A timeout or an interrupting signal goes round again: done() gets one more look, and the
      // deadline test then decides whether to stop.
      if (ready < 0 && errno != EINTR) return false;
      continue;
    }
    // This only moves events from the socket to the queue; the next turn dispatches them.
    if (wl_display_read_events(display) != 0) return false;
  }
}

bool WaylandConnection::dispatchAvailable() {
  wl_display* display = state_->display.get();
  // Preparing fails while events are queued, so the queue is emptied first. The loop ends with a
  // read prepared, which the code below either performs or cancels.
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  wl_display_flush(display);
  pollfd socket{wl_display_get_fd(display), POLLIN, 0};
  // A zero timeout makes poll report the present state and return at once.
  if (poll(&socket, 1, 0) > 0) {
    if (wl_display_read_events(display) != 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  // Runs the listeners for whatever was just read; with nothing read it dispatches nothing and
  // succeeds.
  return wl_display_dispatch_pending(display) >= 0;
}

wl_output* WaylandConnection::outputObject(uint32_t id) const {
  for (const auto& output : state_->outputs) {
    if (output->info.id == id) return output->object.get();
  }
  return nullptr;
}

uint32_t WaylandConnection::seatCapabilities() const { return state_->seatCapabilities; }
wl_display* WaylandConnection::display() const { return state_->display.get(); }
wl_shm* WaylandConnection::shm() const { return state_->shm.get(); }
wl_seat* WaylandConnection::seat() const { return state_->seat.get(); }
zwlr_screencopy_manager_v1* WaylandConnection::screencopyManager() const {
  return state_->screencopy.get();
}
uint32_t WaylandConnection::screencopyVersion() const { return state_->screencopyVersion; }
zwlr_virtual_pointer_manager_v1* WaylandConnection::virtualPointerManager() const {
  return state_->virtualPointer.get();
}
zwp_virtual_keyboard_manager_v1* WaylandConnection::virtualKeyboardManager() const {
  return state_->virtualKeyboard.get();
}

// Each call makes a separate proxy that State does not keep, so the destructor here will not
// release it.
zwlr_foreign_toplevel_manager_v1* WaylandConnection::bindToplevelManager() {
  if (!state_->toplevelGlobal) return nullptr;
  const auto [name, version] = *state_->toplevelGlobal;
  return static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
      state_->registry.get(), name, &zwlr_foreign_toplevel_manager_v1_interface, version));
}

}  // namespace zivra::platform::wlroots
