/*
 * Answers questions about monitors, the pointer, input and screen reading by asking the X server
 * through the caller's connection. Nothing is cached here, so two calls may give different answers
 * as the display changes. A null connection or a missing reply becomes an empty, false or
 * root-window result instead of an error. The monitor list also gets a main display and links
 * between monitors that show the same area.
 */
#include "platform/x11/screen.h"

#include <xcb/randr.h>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {
namespace {

constexpr uint32_t kRootMonitorId = 1;

Rect rootRect(const XConnection& x) {
  return Rect{0, 0, static_cast<double>(x.screen()->width_in_pixels),
              static_cast<double>(x.screen()->height_in_pixels)};
}

}  // namespace

MonitorList activeMonitors(XConnection* x) {
  MonitorList list;
  if (x == nullptr) return list;
  if (!x->capabilities().randr) {
    // No RandR: the root window is the one display.
    list.monitors.push_back(Monitor{kRootMonitorId, rootRect(*x), std::nullopt});
    list.mainId = kRootMonitorId;
    return list;
  }
  // Monitors need RandR 1.5; announcing the version costs nothing extra, the two requests go
  // out together.
  auto versionCookie = xcb_randr_query_version(x->raw(), 1, 5);
  auto monitorsCookie = xcb_randr_get_monitors(x->raw(), x->root(), /*get_active=*/1);
  // The version reply is collected but not examined: whether the server can list monitors shows in
  // the second reply.
  auto version = own(xcb_randr_query_version_reply(x->raw(), versionCookie, nullptr));
  auto reply = own(xcb_randr_get_monitors_reply(x->raw(), monitorsCookie, nullptr));
  if (!reply) {
    // A server older than RandR 1.5 knows no monitors: fall back to the root window.
    list.monitors.push_back(Monitor{kRootMonitorId, rootRect(*x), std::nullopt});
    list.mainId = kRootMonitorId;
    return list;
  }
  // For both candidates the first match in the server's order wins.
  std::optional<uint32_t> primary;
  std::optional<uint32_t> atOrigin;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    Monitor monitor{info->name,
                    Rect{static_cast<double>(info->x), static_cast<double>(info->y),
                         static_cast<double>(info->width), static_cast<double>(info->height)},
                    std::nullopt};
    if (info->primary && !primary) primary = monitor.id;
    if (info->x == 0 && info->y == 0 && !atOrigin) atOrigin = monitor.id;
    list.monitors.push_back(monitor);
  }
  if (list.monitors.empty()) return list;
  // The primary monitor is preferred, then the one at the origin, then the first listed. With no
  // primary, monitor 70 at (1920, 0) and monitor 71 at (0, 0), the main one is 71.
  list.mainId = primary.value_or(atOrigin.value_or(list.monitors.front().id));

  // Points into `list.monitors`, so the vector must not grow from here on.
  const Monitor* main = nullptr;
  for (const Monitor& m : list.monitors) {
    if (m.id == list.mainId) main = &m;
  }
  for (size_t i = 0; i < list.monitors.size(); ++i) {
    Monitor& m = list.monitors[i];
    if (m.id == list.mainId) continue;
    // Only earlier monitors are searched, so two equal ones don't name each other. Bounds must
    // match exactly; an overlap is no mirror.
    for (size_t j = 0; j < i; ++j) {
      if (list.monitors[j].bounds == m.bounds) {
        m.mirrors = list.monitors[j].id;
        break;
      }
    }
    // Covers a main monitor listed later: for equal monitors 5 and 7 with 7 as main, 5 finds no
    // earlier match and mirrors 7.
    if (!m.mirrors && main != nullptr && main->bounds == m.bounds) m.mirrors = main->id;
  }
  return list;
}

Monitor fallbackMainMonitor(XConnection* x) {
  if (x == nullptr) return Monitor{};
  return Monitor{0, rootRect(*x), std::nullopt};
}

std::optional<Point> pointerLocation(XConnection* x) {
  if (x == nullptr) return std::nullopt;
  auto reply = own(xcb_query_pointer_reply(x->raw(), xcb_query_pointer(x->raw(), x->root()), nullptr));
  if (!reply) return std::nullopt;
  return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

std::vector<MouseAction> releasesOfHeldButtons(XConnection* x) {
  static constexpr struct {
    uint16_t mask;
    MouseAction release;
  } kHoldable[] = {
      {XCB_BUTTON_MASK_1, MouseAction::kLeftUp},
      {XCB_BUTTON_MASK_2, MouseAction::kMiddleUp},
      {XCB_BUTTON_MASK_3, MouseAction::kRightUp},
  };
  std::vector<MouseAction> releases;
  if (x == nullptr) return releases;
  auto reply = own(xcb_query_pointer_reply(x->raw(), xcb_query_pointer(x->raw(), x->root()), nullptr));
  if (!reply) return releases;
  for (const auto& button : kHoldable) {
    // The mask also carries modifier keys, so each button's bit is tested alone. Mask 0x500
    // (buttons 1 and 3) gives left up, then right up.
    if ((reply->mask & button.mask) != 0) releases.push_back(button.release);
  }
  return releases;
}

bool inputTrusted(XConnection* x) {
  return x != nullptr && x->capabilities().xtest;
}

bool screenReadable(XConnection* x) {
  if (x == nullptr) return false;
  // `~0u` selects all planes. The pixel's value is ignored; only the reply's arrival counts.
  auto cookie = xcb_get_image(x->raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1, ~0u);
  return own(xcb_get_image_reply(x->raw(), cookie, nullptr)) != nullptr;
}

}  // namespace zivra::platform::x11
