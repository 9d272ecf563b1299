// sway's IPC (JSON over the unix socket named by SWAYSOCK): the views of its layout tree with
// what no Wayland protocol tells a client, their position and process, and its commands. Other
// wlroots compositors have no such socket; callers then go without.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/json.h"

namespace zivra::platform::wlroots {

// One view (a toplevel window) of sway's tree.
struct SwayView {
  int64_t id = 0;                 // the container id: stable while the window lives
  std::string title;              // "name"
  std::string appId;              // "app_id"; for an X window, its WM_CLASS class
  std::optional<int64_t> pid;
  Rect rect;                      // the container, borders and title bar included (layout)
  Rect content;                   // the window's own surface, in layout coordinates
  bool focused = false;
  bool visible = false;           // shown on an output now (its workspace and tab are showing)
  bool floating = false;
  bool operator==(const SwayView&) const = default;
};

// The views of a get_tree reply, front-most first: the focused view, then floating views (the
// later a floating view is listed, the higher it lies), then tiled ones in tree order. Nodes
// without a pid (outputs, workspaces, split containers) are not views.
std::vector<SwayView> viewsFromTree(const Json& tree);

class SwayIpc {
 public:
  // Connects to `socketPath`, or to $SWAYSOCK when empty. None when the variable is unset or no
  // one answers there.
  static std::optional<SwayIpc> connect(const std::string& socketPath = {});
  SwayIpc(SwayIpc&& other) noexcept;
  SwayIpc& operator=(SwayIpc&& other) noexcept;
  ~SwayIpc();

  // One request of message type `type` (0 run_command, 4 get_tree, ...) and its reply, parsed;
  // none when the socket fails or the reply is not JSON. Waits at most 3 s.
  std::optional<Json> request(uint32_t type, const std::string& payload = {});
  // The views of the layout tree; none on failure.
  std::optional<std::vector<SwayView>> views();
  // Runs sway commands (as swaymsg does); true iff every one succeeded.
  bool command(const std::string& commands);

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zivra::platform::wlroots
