// The wlroots platform: a Wayland compositor that offers the wlroots protocols (sway and its
// kin), reached through WAYLAND_DISPLAY. Outputs come from xdg-output, pictures and what was
// drawn from wlr-screencopy, input from a virtual pointer and keyboard of each run's own, windows
// from wlr-foreign-toplevel joined with sway's IPC where it answers (position, process, focus).
//
// What Wayland keeps from clients is said, not guessed: the pointer position is the last point
// zivra moved it to (pointer_record.h); whether another client holds the keyboard is unknown;
// no picture can leave windows out; without sway's IPC windows have no position and no process.
//
// Built into the module zivra-wlroots.so beside the helper and made through
// zivra_wlroots_platform() (module.cc), so that runs on X11 never load the Wayland libraries.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/wlroots/pointer_record.h"

namespace zivra::platform::wlroots {

class WaylandConnection;

class WlrootsPlatform final : public Platform {
 public:
  // Connects to the compositor `display` names (empty: WAYLAND_DISPLAY); without one every
  // question is answered empty or false.
  explicit WlrootsPlatform(const std::string& display = {});
  ~WlrootsPlatform() override;
  WlrootsPlatform(const WlrootsPlatform&) = delete;
  WlrootsPlatform& operator=(const WlrootsPlatform&) = delete;

  std::string_view name() const override { return "wlroots"; }
  bool connected() override { return connection_ != nullptr; }
  bool connectionLost() override;

  // Outputs in layout coordinates, with their size in pixels (a scaled output has more).
  MonitorList activeMonitors() override;
  Monitor fallbackMainMonitor() override;
  std::optional<Point> pointerLocation() override;
  PointerSource pointerSource() const override { return PointerSource::kLastSet; }

  // The compositor offers a seat and the virtual pointer and keyboard protocols.
  bool inputTrusted() override;
  // The compositor offers wlr-screencopy.
  bool screenReadable() override;

  std::unique_ptr<InputSink> inputSink() override;
  // Each run's devices go with it, and nothing tells a client which buttons are down: empty.
  std::vector<MouseAction> releasesOfHeldButtons() override;
  // Nothing stays held once a run's virtual devices are gone: empty.
  ReleasedInput releaseHeldInput() override;
  // Nothing tells a Wayland client whether another holds the keyboard: none.
  std::optional<bool> secureInput() override { return std::nullopt; }

  std::vector<WindowInfo> windows(const WindowQuery& query) override;
  std::optional<FrontmostOwner> frontmostOwner() override;
  std::optional<uint32_t> focusedWindow() override;
  // The window's own surface as sway places it; none without sway's IPC.
  std::optional<Rect> clientRect(uint32_t window) override;
  // Through wlr-foreign-toplevel's activate, else sway's focus command.
  bool activateWindow(uint32_t window) override;
  // Wayland toolkits report elements inside their window: its surface's corner, from sway.
  std::optional<Point> elementOrigin(uint32_t window) override;

  bool screenReaderAvailable() override;
  bool leavesWindowsOut() const override { return false; }
  // A reader with a connection of its own; none when `excluding` is not empty.
  std::unique_ptr<ScreenReader> openScreenReader(uint32_t monitorId, const std::vector<uint32_t>& excluding,
                                                 const std::optional<Rect>& within) override;
  std::unique_ptr<DamageWatch> watchDamage() override;

  // Wayland has no root window to publish the bus on: toolkits find it on the session bus.
  std::optional<std::string> publishedAccessibilityBus() override { return std::nullopt; }
  std::string_view accessibilityBusPlace() const override { return {}; }
  bool publishAccessibilityBus(const std::string&) override { return false; }

 private:
  std::string display_;
  std::unique_ptr<WaylandConnection> connection_;  // null when no compositor answers
  PointerRecord pointer_;
};

}  // namespace zivra::platform::wlroots
