// What zivra needs of a window system, in our own types: its monitors and pointer, synthesised
// input, its windows, pictures of the screen and what is drawn there, and where it publishes the
// accessibility bus. One implementation per window system (platform/x11/, platform/wlroots/),
// chosen once at start by choosePlatform(); everything above platform/ asks the Platform it was
// given and never sees a type of the window system. Members are called on the thread that made
// the platform, unless their comment says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "platform/capture_reader.h"
#include "platform/damage_watch.h"
#include "platform/input_events.h"
#include "platform/input_release.h"
#include "platform/screen.h"
#include "platform/windows.h"

namespace zivra::platform {

// Where Platform::pointerLocation() has the pointer's position from.
enum class PointerSource {
  kAsked,    // the window system told where the pointer is now
  kLastSet,  // the last point zivra moved it to, kept between runs: the window system tells no
             // client where the pointer is, and a person's hand may have moved it since
};

class Platform {
 public:
  virtual ~Platform() = default;

  // "x11" or "wlroots".
  virtual std::string_view name() const = 0;

  // True when the window system was reached at start.
  virtual bool connected() = 0;
  // True when the connection to the window system was open at start and has broken since: what
  // the run read from it can no longer be trusted.
  virtual bool connectionLost() = 0;

  // --- Monitors and the pointer. Coordinates are global: one unit is one pixel.

  // The active monitors; an empty list without a window system.
  virtual MonitorList activeMonitors() = 0;
  // Stands in for the main display when the monitor list is empty: the whole screen with id 0,
  // or an empty rectangle without a window system.
  virtual Monitor fallbackMainMonitor() = 0;
  // The pointer position; none when it cannot be known.
  virtual std::optional<Point> pointerLocation() = 0;
  // Where pointerLocation() has it from.
  virtual PointerSource pointerSource() const = 0;

  // --- Permissions.

  // Input can be synthesised.
  virtual bool inputTrusted() = 0;
  // The screen can be read.
  virtual bool screenReadable() = 0;

  // --- Input.

  // A sink whose events are made and delivered as real input. Stop signals are held back while
  // it lives (see input_signals.h).
  virtual std::unique_ptr<InputSink> inputSink() = 0;
  // The release actions of the left, middle and right buttons that are down now (the buttons
  // whose hold turns a click into a drag); empty when none is, or when that cannot be known.
  virtual std::vector<MouseAction> releasesOfHeldButtons() = 0;
  // Lets go of every key and pointer button the window system holds down, and names them.
  virtual ReleasedInput releaseHeldInput() = 0;
  // True while the keyboard is held as a password prompt or a screen locker holds it, so that
  // keys must not be sent; none where the window system cannot tell.
  virtual std::optional<bool> secureInput() = 0;

  // --- Windows (windows.h).

  // The top-level windows, front-most first, with the fields `query` asks for beside those
  // always read. Empty without a window system.
  virtual std::vector<WindowInfo> windows(const WindowQuery& query) = 0;
  // The owner of the frontmost window; none when no window is in front or its owner is unknown.
  virtual std::optional<FrontmostOwner> frontmostOwner() = 0;
  // The window that has the focus, as a window number of WindowInfo (its `window` or `frame`).
  virtual std::optional<uint32_t> focusedWindow() = 0;
  // The window's own rectangle, without the window manager's frame; none when it does not exist.
  virtual std::optional<Rect> clientRect(uint32_t window) = 0;
  // Brings the window to the front; true iff the window system took the request.
  virtual bool activateWindow(uint32_t window) = 0;
  // The global point that the accessibility bus's coordinates for the elements of the window are
  // relative to: (0, 0) where toolkits know where their windows are (X11); the window's own
  // top-left corner where they report coordinates inside the window (Wayland); none where that
  // corner cannot be known, and with it no element's place.
  virtual std::optional<Point> elementOrigin(uint32_t window) = 0;

  // --- Pictures.

  // True iff monitors are read in-process, and with windows left out when asked (see
  // leavesWindowsOut()).
  virtual bool screenReaderAvailable() = 0;
  // False where no picture can leave windows out (a compositor copying its composed output):
  // a picture asked for without some windows is then refused rather than taken with them.
  virtual bool leavesWindowsOut() const = 0;
  // Opens a reader of the monitor whose id is `monitorId` (see MonitorList), or of its part
  // inside `within` (global coordinates, whole pixels), with the windows `excluding` names (by
  // `window` or `frame` of WindowInfo) left out. None when the monitor is not there, the part is
  // empty, or the picture cannot be had. Thread-safe: the reader keeps a connection of its own,
  // so it may be made and used on any thread.
  virtual std::unique_ptr<ScreenReader> openScreenReader(uint32_t monitorId, const std::vector<uint32_t>& excluding,
                                                         const std::optional<Rect>& within) = 0;
  // Starts watching what is drawn; none when the window system cannot report it.
  virtual std::unique_ptr<DamageWatch> watchDamage() = 0;

  // --- The accessibility bus as the desktop publishes it for toolkits without a session bus.

  // The address the desktop publishes; none when it publishes none.
  virtual std::optional<std::string> publishedAccessibilityBus() = 0;
  // Where publishedAccessibilityBus() looks, as a phrase for messages ("the AT_SPI_BUS property
  // on the root window"); empty when the desktop has no such place.
  virtual std::string_view accessibilityBusPlace() const = 0;
  // Publishes the address there unless one is published already. False when it cannot.
  virtual bool publishAccessibilityBus(const std::string& address) = 0;
};

// The platform of this run, chosen once at start: as ZIVRA_PLATFORM says ("x11" or "wlroots"),
// else X11 when DISPLAY is set, else wlroots when WAYLAND_DISPLAY is set, else X11 (which reaches
// no server and answers every question empty). Each platform reaches the display its variable
// names; a wlroots platform whose module cannot be loaded, or whose compositor does not answer,
// answers every question empty too. Never null.
std::unique_ptr<Platform> choosePlatform();

}  // namespace zivra::platform
