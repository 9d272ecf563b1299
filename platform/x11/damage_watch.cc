#include "platform/x11/damage_watch.h"

#include <poll.h>
#include <xcb/damage.h>

#include <algorithm>
#include <cerrno>

#include "platform/x11/capture_reader.h"
#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {

std::unique_ptr<X11DamageWatch> X11DamageWatch::start(XConnection* x) {
  // Without DAMAGE there is nothing to watch; the caller falls back to a fixed pause.
  if (x == nullptr || x->failed() || !x->capabilities().damage) return nullptr;
  xcb_connection_t* c = x->raw();
  // The reply the capability was read from, cached by the connection: for the event number.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_damage_id);
  // The server refuses DAMAGE requests before the version is agreed; the reply is not needed,
  // since requests are served in order.
  xcb_discard_reply(c, xcb_damage_query_version(c, 1, 1).sequence);
  const uint32_t damage = xcb_generate_id(c);
  // Raw rectangles: every drawing is reported with its area, so changes outside the part being
  // watched can be told apart, and no request is needed to re-arm the report.
  const xcb_void_cookie_t created = xcb_damage_create(c, damage, x->root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  // Windows appearing at the top level. No other part of a run selects events on the root window,
  // so this mask replaces nothing.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, x->root(), XCB_CW_EVENT_MASK, &mask);
  // Later reports carry this request's sequence number, not the creation's.
  xcb_discard_reply(c, xcb_get_input_focus(c).sequence);
  // Not flushed here: the requests leave ahead of the op's own, in order, or with the first look.
  const uint8_t notify = static_cast<uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY);
  return std::unique_ptr<X11DamageWatch>(new X11DamageWatch(*x, damage, notify, created.sequence));
}

X11DamageWatch::X11DamageWatch(XConnection& x, uint32_t damage, uint8_t notifyEvent, uint32_t createdAt)
    : x_(x), damage_(damage), notifyEvent_(notifyEvent), createdAt_(createdAt) {}

X11DamageWatch::~X11DamageWatch() {
  XConnection* x = &x_;
  if (x->failed()) return;
  // Leaves with the run's next request; the server drops the watch at disconnection in any case.
  xcb_damage_destroy(x->raw(), damage_);
  const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(x->raw(), x->root(), XCB_CW_EVENT_MASK, &none);
}

DamageWatch::Seen X11DamageWatch::sinceLastLook(const Rect& area) {
  XConnection* x = &x_;
  xcb_flush(x->raw());
  Seen seen;
  while (xcb_generic_event_t* event = xcb_poll_for_event(x->raw())) {
    // Nothing else reads this connection's events; other kinds (errors of requests whose
    // outcome nobody checks, the rest of the root's structure events) are dropped.
    const uint8_t type = event->response_type & 0x7f;
    if (type == notifyEvent_ && event->full_sequence != createdAt_) {
      const auto* report = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
      const Rect drawn{static_cast<double>(report->area.x), static_cast<double>(report->area.y),
                       static_cast<double>(report->area.width), static_cast<double>(report->area.height)};
      std::optional<Rect> overlap = intersection(drawn, area);
      if (report->damage == damage_ && overlap && overlap->width > 0 && overlap->height > 0) {
        seen.thickest = std::max(seen.thickest, std::min<int>(report->area.width, report->area.height));
      }
    } else if (type == XCB_CREATE_NOTIFY) {
      const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
      if (!ignoredWindow(created->window)) {
        if (!created->override_redirect) seen.window = true;
        seen.layout = true;
      }
    } else if (type == XCB_MAP_NOTIFY) {
      const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      if (!ignoredWindow(mapped->window)) {
        // Only the root's own children are reported here; one that bypasses the window manager
        // (a menu) is drawing like any other.
        if (!mapped->override_redirect) seen.window = true;
        seen.layout = true;
      }
    } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY || type == XCB_CONFIGURE_NOTIFY ||
               type == XCB_REPARENT_NOTIFY || type == XCB_CIRCULATE_NOTIFY) {
      // These events all carry the window they concern in the same place.
      const auto* changed = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
      if (!ignoredWindow(changed->window)) seen.layout = true;
    }
    std::free(event);
  }
  return seen;
}

void X11DamageWatch::ignoreWindowsMadeBy(const ScreenReader& reader) {
  const auto* x11Reader = dynamic_cast<const X11ScreenReader*>(&reader);
  if (x11Reader == nullptr) return;
  const X11ScreenReader::IdRange range = x11Reader->ownWindowIds();
  if (std::find(ignored_.begin(), ignored_.end(), range) != ignored_.end()) return;
  // A few are kept: the readers of a long run come and go, reusing one connection mostly.
  if (ignored_.size() == 8) ignored_.erase(ignored_.begin());
  ignored_.push_back(range);
}

bool X11DamageWatch::ignoredWindow(uint32_t window) const {
  for (const X11ScreenReader::IdRange& range : ignored_) {
    if ((window & ~range.mask) == range.base) return true;
  }
  return false;
}

int X11DamageWatch::descriptor() const { return x_.failed() ? -1 : xcb_get_file_descriptor(x_.raw()); }

std::optional<DamageWatch::Change> X11DamageWatch::nextChange(const Rect& area, Clock::time_point deadline) {
  XConnection* x = &x_;
  while (!x->failed()) {
    if (Seen seen = sinceLastLook(area)) return Change{Clock::now(), seen};
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd socket{xcb_get_file_descriptor(x->raw()), POLLIN, 0};
    // A signal that interrupts the poll is a stop request taking its usual course, or one that
    // is ignored; either way the loop looks again.
    if (poll(&socket, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zivra::platform::x11
