// One connection to a Wayland compositor: the registry read once, the globals the platform layer
// uses bound once, and the outputs with their layout geometry (xdg-output). Part code sees no
// Wayland type here; the protocol objects are handed out as opaque pointers to the layer's own
// files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wlroots/outputs.h"

struct wl_display;
struct wl_shm;
struct wl_seat;
struct wl_output;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace zivra::platform::wlroots {

// The protocol versions this layer binds at most (those its protocol files describe).
inline constexpr uint32_t kScreencopyVersion = 3;
inline constexpr uint32_t kToplevelVersion = 3;

class WaylandConnection {
 public:
  // Connects to `display`: a socket name under XDG_RUNTIME_DIR or an absolute socket path; empty
  // means WAYLAND_DISPLAY (else "wayland-0"). Reads the registry, binds shm, the first seat, the
  // outputs and the wlroots managers the compositor offers, and reads each output's geometry:
  // two round trips. None when no compositor answers, or it offers no wl_shm.
  static std::unique_ptr<WaylandConnection> open(const std::string& display = {});
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Sends what is queued and waits until the compositor has handled it, dispatching every event
  // that arrives meanwhile. False once the connection has broken.
  bool roundtrip();
  // Sends what is queued without waiting.
  void flush();
  // Dispatches the events that arrive until `done()` holds (checked first, then after each
  // dispatch) or `deadline` passes. False when the connection broke or time ran out first.
  bool dispatchUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  // Reads whatever events have arrived, without waiting, and dispatches them. False once the
  // connection has broken.
  bool dispatchAvailable();
  // True once a protocol error or a lost socket has ended the connection.
  bool failed() const;

  // The outputs in registry order, with the geometry read at open().
  const std::vector<OutputInfo>& outputs() const { return outputs_; }
  // The protocol object of the output with that id (its registry name); null when none.
  wl_output* outputObject(uint32_t id) const;

  // The seat's capabilities as the compositor announced them (wl_seat.capability bits: pointer 1,
  // keyboard 2, touch 4); updated by every dispatch.
  uint32_t seatCapabilities() const;

  wl_display* display() const;
  wl_shm* shm() const;
  wl_seat* seat() const;  // null when the compositor offers none
  // The managers, null when the compositor does not offer them.
  zwlr_screencopy_manager_v1* screencopyManager() const;
  uint32_t screencopyVersion() const;
  zwlr_virtual_pointer_manager_v1* virtualPointerManager() const;
  zwp_virtual_keyboard_manager_v1* virtualKeyboardManager() const;
  // A new binding of the toplevel manager, owned by the caller (destroy it before the
  // connection); null when the compositor does not offer it. Bound only on demand, since binding
  // makes the compositor describe every toplevel.
  zwlr_foreign_toplevel_manager_v1* bindToplevelManager();

  // The connection's objects; defined where the listeners live.
  struct State;

 private:
  explicit WaylandConnection(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  std::vector<OutputInfo> outputs_;
};

}  // namespace zivra::platform::wlroots
