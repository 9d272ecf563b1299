// The compositor's toplevel windows as wlr-foreign-toplevel-management lists them: title,
// application id and state, and a request to activate one. The protocol tells neither the
// position of a window nor its process (see sway_ipc.h for the compositor that does).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zivra::platform::wlroots {

class WaylandConnection;

struct ToplevelInfo {
  std::string title;
  std::string appId;
  bool maximized = false;
  bool minimized = false;
  bool activated = false;  // holds the keyboard focus
  bool fullscreen = false;
  std::vector<uint32_t> outputs;   // ids of the outputs it is shown on
  std::optional<size_t> parent;    // index of its parent toplevel (a dialog's window)
  bool operator==(const ToplevelInfo&) const = default;
};

class ToplevelList {
 public:
  // Binds the toplevel manager and reads the list: one round trip. None when the compositor
  // does not offer the protocol or does not answer. `connection` must outlive the list.
  static std::unique_ptr<ToplevelList> read(WaylandConnection& connection);
  ~ToplevelList();
  ToplevelList(const ToplevelList&) = delete;
  ToplevelList& operator=(const ToplevelList&) = delete;

  // Oldest first (the order in which they were made).
  const std::vector<ToplevelInfo>& toplevels() const { return infos_; }

  // Asks the compositor to activate (raise and focus) the toplevel at `index` on the seat: one
  // round trip. False when there is no such toplevel, no seat, or the connection broke; the
  // compositor may still decline.
  bool activate(size_t index);

  struct State;

 private:
  ToplevelList(WaylandConnection& connection, std::unique_ptr<State> state);
  WaylandConnection& connection_;
  std::unique_ptr<State> state_;
  std::vector<ToplevelInfo> infos_;
};

}  // namespace zivra::platform::wlroots
