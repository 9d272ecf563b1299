/*
 * Answers the platform interface by forwarding to the free functions of this directory, nearly
 * always with the one connection opened at construction. The object holds that connection for its
 * whole life and lends it out as a raw pointer, which is null when no server was reached. Only
 * connectionLost() looks at the connection itself; the other methods leave the null case to the
 * function they call.
 */
#include "platform/x11/x11_platform.h"

#include "platform/x11/accessibility_address.h"
#include "platform/x11/capture_reader.h"
#include "platform/x11/damage_watch.h"
#include "platform/x11/input_grab.h"
#include "platform/x11/input_release.h"
#include "platform/x11/input_xtest.h"
#include "platform/x11/screen.h"
#include "platform/x11/windows.h"
#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {

X11Platform::X11Platform() : connection_(XConnection::open()) {}

// Makes no attempt to connect, so `connection_` keeps its default value.
X11Platform::X11Platform(Unreachable) {}

// Defined here because x_connection.h is included, so XConnection is a complete type when
// `connection_` is destroyed.
X11Platform::~X11Platform() = default;

// A connection that was never made does not count as lost: the null test gives false and also
// guards the failed() call.
bool X11Platform::connectionLost() { return connection_ != nullptr && connection_->failed(); }

// The x11:: prefix is needed here and below: inside the class the bare name would find the member,
// which takes no connection.
MonitorList X11Platform::activeMonitors() { return x11::activeMonitors(connection_.get()); }

Monitor X11Platform::fallbackMainMonitor() { return x11::fallbackMainMonitor(connection_.get()); }

std::optional<Point> X11Platform::pointerLocation() { return x11::pointerLocation(connection_.get()); }

bool X11Platform::inputTrusted() { return x11::inputTrusted(connection_.get()); }

bool X11Platform::screenReadable() { return x11::screenReadable(connection_.get()); }

// The sink receives a borrowed pointer; ownership of the connection stays with this object.
std::unique_ptr<InputSink> X11Platform::inputSink() { return std::make_unique<XTestInput>(connection_.get()); }

std::vector<MouseAction> X11Platform::releasesOfHeldButtons() {
  return x11::releasesOfHeldButtons(connection_.get());
}

ReleasedInput X11Platform::releaseHeldInput() { return x11::releaseHeldInput(connection_.get()); }

std::optional<bool> X11Platform::secureInput() { return secureInputGrab(connection_.get()); }

std::vector<WindowInfo> X11Platform::windows(const WindowQuery& query) {
  return onScreenWindows(connection_.get(), query);
}

std::optional<FrontmostOwner> X11Platform::frontmostOwner() { return x11::frontmostOwner(connection_.get()); }

std::optional<uint32_t> X11Platform::focusedWindow() { return x11::focusedWindow(connection_.get()); }

std::optional<Rect> X11Platform::clientRect(uint32_t window) { return x11::clientRect(connection_.get(), window); }

bool X11Platform::activateWindow(uint32_t window) { return x11::activateWindow(connection_.get(), window); }

bool X11Platform::screenReaderAvailable() { return compositeCaptureAvailable(connection_.get()); }

// Unlike the availability check above, this passes no connection, so open() works without the one
// held here.
std::unique_ptr<ScreenReader> X11Platform::openScreenReader(uint32_t monitorId,
                                                            const std::vector<uint32_t>& excluding,
                                                            const std::optional<Rect>& within) {
  return X11ScreenReader::open(monitorId, excluding, within);
}

std::unique_ptr<DamageWatch> X11Platform::watchDamage() { return X11DamageWatch::start(connection_.get()); }

std::optional<std::string> X11Platform::publishedAccessibilityBus() {
  return rootAccessibilityAddress(connection_.get());
}

bool X11Platform::publishAccessibilityBus(const std::string& address) {
  return publishAccessibilityAddressOnRoot(connection_.get(), address);
}

}  // namespace zivra::platform::x11
