#include "platform/x11/input_grab.h"

#include "platform/x11/windows.h"
#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {

bool keyboardGrabbedElsewhere(XConnection* x) {
  if (x == nullptr) return false;
  auto cookie = xcb_grab_keyboard(x->raw(), /*owner_events=*/0, x->root(), XCB_CURRENT_TIME,
                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  auto reply = own(xcb_grab_keyboard_reply(x->raw(), cookie, nullptr));
  if (!reply) return false;
  switch (reply->status) {
    case XCB_GRAB_STATUS_SUCCESS:
      // Our probe must not keep the keyboard from anybody.
      xcb_ungrab_keyboard(x->raw(), XCB_CURRENT_TIME);
      xcb_flush(x->raw());
      return false;
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
    case XCB_GRAB_STATUS_FROZEN:
      return true;
    default:
      // NotViewable or InvalidTime: nobody else's grab is in the way.
      return false;
  }
}

bool secureInputGrab(XConnection* x) { return keyboardGrabbedElsewhere(x) && !menuOnScreen(x); }

}  // namespace zivra::platform::x11
