// The entry of the module zivra-wlroots.so: the one symbol it exports, looked up by
// choosePlatform() (platform/platform.cc) when a run is to drive a wlroots compositor.
#include "platform/wlroots/wlroots_platform.h"

// A new platform on the compositor `display` names (null or empty: WAYLAND_DISPLAY), owned by
// the caller; null only when memory ran out.
extern "C" __attribute__((visibility("default"))) zivra::platform::Platform* zivra_wlroots_platform(
    const char* display) noexcept {
  try {
    return new zivra::platform::wlroots::WlrootsPlatform(display == nullptr ? "" : display);
  } catch (...) {
    return nullptr;
  }
}
