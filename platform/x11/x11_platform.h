// The X11 platform: an X server reached through DISPLAY, with the extensions it offers (RandR for
// monitors, XTEST for input, Composite, Render and MIT-SHM for pictures, DAMAGE for drawing,
// X-Resource for window owners) and an EWMH window manager when one runs.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace zivra::platform::x11 {

class XConnection;

class X11Platform final : public Platform {
 public:
  // Connects to the server DISPLAY names; without one every question is answered empty or false.
  X11Platform();
  // A platform that reaches nothing: stands in when the platform chosen cannot be loaded.
  struct Unreachable {};
  static constexpr Unreachable kUnreachable{};
  explicit X11Platform(Unreachable);
  ~X11Platform() override;
  X11Platform(const X11Platform&) = delete;
  X11Platform& operator=(const X11Platform&) = delete;

  std::string_view name() const override { return "x11"; }
  bool connected() override { return connection_ != nullptr; }
  bool connectionLost() override;

  MonitorList activeMonitors() override;
  Monitor fallbackMainMonitor() override;
  std::optional<Point> pointerLocation() override;
  PointerSource pointerSource() const override { return PointerSource::kAsked; }

  bool inputTrusted() override;
  bool screenReadable() override;

  std::unique_ptr<InputSink> inputSink() override;
  std::vector<MouseAction> releasesOfHeldButtons() override;
  ReleasedInput releaseHeldInput() override;
  // Another client's keyboard grab while no menu is open: xterm's Secure Keyboard, a password
  // prompt or a screen locker. Always known.
  std::optional<bool> secureInput() override;

  std::vector<WindowInfo> windows(const WindowQuery& query) override;
  std::optional<FrontmostOwner> frontmostOwner() override;
  std::optional<uint32_t> focusedWindow() override;
  std::optional<Rect> clientRect(uint32_t window) override;
  bool activateWindow(uint32_t window) override;
  // Toolkits on X11 report elements in root coordinates.
  std::optional<Point> elementOrigin(uint32_t) override { return Point{0, 0}; }

  // Composite and Render are needed to read a monitor in-process; without them the screenshot
  // tool beside the helper stands in.
  bool screenReaderAvailable() override;
  bool leavesWindowsOut() const override { return true; }
  std::unique_ptr<ScreenReader> openScreenReader(uint32_t monitorId, const std::vector<uint32_t>& excluding,
                                                 const std::optional<Rect>& within) override;
  std::unique_ptr<DamageWatch> watchDamage() override;

  std::optional<std::string> publishedAccessibilityBus() override;
  std::string_view accessibilityBusPlace() const override { return "the AT_SPI_BUS property on the root window"; }
  bool publishAccessibilityBus(const std::string& address) override;

 private:
  std::unique_ptr<XConnection> connection_;  // null when no server is reachable
};

}  // namespace zivra::platform::x11
