/*
 * Reads the server's key and button state into two lists, then fakes a release for each entry; the
 * returned lists name what was down before the releases.
 */
#include "platform/x11/input_release.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {
namespace {

constexpr uint8_t kFirstButton = 1;
constexpr uint8_t kLastCoreButton = 5;  // the core state mask has bits for buttons 1 to 5 only

// xcb allocates replies with malloc, so they need free, not delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

}  // namespace

ReleasedInput releaseHeldInput(XConnection* x) {
  ReleasedInput released;
  if (x == nullptr) return released;
  xcb_connection_t* c = x->raw();
  auto keymapCookie = xcb_query_keymap(c);
  auto pointerCookie = xcb_query_pointer(c, x->root());
  std::unique_ptr<xcb_query_keymap_reply_t, FreeReply> keymap(xcb_query_keymap_reply(c, keymapCookie, nullptr));
  std::unique_ptr<xcb_query_pointer_reply_t, FreeReply> pointer(xcb_query_pointer_reply(c, pointerCookie, nullptr));
  // A failed query leaves its own list empty; the other one is still acted on.
  if (keymap) {
    // One bit per keycode, and X keycodes start at 8: keycode 38 is bit 6 of byte 4.
    for (int code = 8; code < 256; ++code) {
      if (keymap->keys[code / 8] & (1u << (code % 8))) released.keycodes.push_back(static_cast<uint8_t>(code));
    }
  }
  if (pointer) {
    for (uint8_t button = kFirstButton; button <= kLastCoreButton; ++button) {
      // Button 3 shifts 0x100 left by 2, giving 0x400.
      if (pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1))) released.buttons.push_back(button);
    }
  }
  for (uint8_t code : released.keycodes) {
    // XTEST takes the time as a delay, and XCB_CURRENT_TIME is 0: no wait.
    xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
  }
  for (uint8_t button : released.buttons) {
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
  }
  // A round trip: the releases are processed before the run reports them.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return released;
}

}  // namespace zivra::platform::x11
