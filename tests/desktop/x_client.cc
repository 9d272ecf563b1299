/*
 * Talks to an X server over xcb so that desktop tests can read its state and send it input. A
 * typical query checks the connection, sends a request, blocks for the reply and copies the result
 * into a plain value, with an empty value standing for failure. Atoms are looked up by name and
 * cached, and the property readers build on that lookup. Faked input goes through one XTEST helper
 * that ends in a round trip, so the server has handled it before the call returns. Reactions of
 * the window manager are awaited by polling such queries until a deadline.
 */
#include "tests/desktop/x_client.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zivra::testing {
namespace {

// xcb allocates replies, errors and events with malloc, so they have to be released with free and
// not with delete.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Returns a connection that the caller must close with xcb_disconnect, or null, in which case
// `root` is left untouched.
xcb_connection_t* connect(const std::string& display, xcb_window_t* root) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screenNumber);
  // xcb_connect signals failure through the connection's error state and not through a null
  // pointer, and a failed connection still has to go through xcb_disconnect to be released.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  // The display string may select a screen; xcb_connect reports its number, and the iterator has
  // to be stepped that many times to reach it.
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  *root = it.data->root;
  return c;
}

xcb_screen_t* firstScreen(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

// The result supplies the colour masks that image() decodes with. It points into the connection's
// setup data, so it must not be freed and is valid only until the connection is closed.
xcb_visualtype_t* rootVisual(xcb_connection_t* c) {
  xcb_screen_t* screen = firstScreen(c);
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) return v.data;
    }
  }
  return nullptr;
}

// Scales the bits of `value` selected by `mask` to 0..255.
std::uint32_t channel(std::uint32_t value, std::uint32_t mask) {
  // __builtin_ctz is undefined for 0, and the division below would have a zero divisor.
  if (mask == 0) return 0;
  int shift = __builtin_ctz(mask);
  std::uint32_t max = mask >> shift;
  // With mask 0xF800 the shift is 11 and max is 31, so a field of 31 becomes 255 and a field of 16
  // becomes 16 * 255 / 31 = 131. An 8-bit mask has max 255 and leaves the field as it is.
  return ((value & mask) >> shift) * 255u / max;
}

}  // namespace

// Searches column by column, so a keycode that gives the keysym in an earlier column wins over a
// lower keycode that has it in a later one.
std::optional<int> Keymap::keycodeOf(std::uint32_t keysym) const {
  if (keysymsPerKeycode <= 0) return std::nullopt;
  size_t per = static_cast<size_t>(keysymsPerKeycode);
  for (size_t column = 0; column < per; ++column) {
    // Stepping by `per` stays in one column. With minKeycode 8 and two columns holding {a, A, b,
    // B}, B is found at i = 3, and 3 / 2 = 1 gives keycode 9.
    for (size_t i = column; i < keysyms.size(); i += per) {
      if (keysyms[i] == keysym) return minKeycode + static_cast<int>(i / per);
    }
  }
  return std::nullopt;
}

// On failure connection_ stays null and root_ stays 0. The display name is kept because
// grabKeyboard() opens a second connection with it.
XClient::XClient(const std::string& display) : display_(display) {
  connection_ = connect(display, &root_);
}

XClient::~XClient() {
  if (connection_) xcb_disconnect(connection_);
}

// Covers both a connection that was never made (null) and one that broke later, which xcb records
// as a lasting error.
bool XClient::connected() const { return connection_ && !xcb_connection_has_error(connection_); }

// Needs a non-null connection. Polling does not block, and each event is owned by the caller;
// undrained events would pile up in xcb's queue.
void XClient::discardEvents() {
  // The server sends every client MappingNotify and the like; nobody here reads them.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
}

// The server handles the requests of one connection in order, so a reply to this cheap query
// proves that the earlier ones are done. Waiting for it also flushes the output buffer.
bool XClient::sync() {
  if (!connected()) return false;
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  // Runs after the reply, so that events which arrived ahead of it are dropped too.
  discardEvents();
  return reply != nullptr;
}

bool XClient::hasExtension(const std::string& name) {
  if (!connected()) return false;
  Reply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
      connection_,
      xcb_query_extension(connection_, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply && reply->present;
}

// The second argument 0 of xcb_intern_atom creates a missing atom, so 0 from here means a failed
// request and not an unknown name. Failures are not cached, so a later call asks again.
std::uint32_t XClient::atom(const std::string& name) {
  if (!connected()) return 0;
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  if (!reply) return 0;
  atoms_[name] = reply->atom;
  return reply->atom;
}

std::optional<PointerState> XClient::pointer() {
  if (!connected()) return std::nullopt;
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!reply) return std::nullopt;
  return PointerState{reply->root_x, reply->root_y, reply->mask, reply->child};
}

std::vector<int> XClient::buttonsDown() {
  std::vector<int> down;
  if (auto p = pointer()) {
    for (int button = 1; button <= 5; ++button) {
      // The masks for buttons 1 to 5 are adjacent bits: button 3 tests 256 << 2 = 1024.
      if (p->mask & (XCB_BUTTON_MASK_1 << (button - 1))) down.push_back(button);
    }
  }
  return down;
}

std::vector<int> XClient::keysDown() {
  std::vector<int> down;
  if (!connected()) return down;
  Reply<xcb_query_keymap_reply_t> reply(
      xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
  if (!reply) return down;
  for (int keycode = 0; keycode < 256; ++keycode) {
    // The reply is a bit vector of 32 bytes with the lowest keycode in the lowest bit: keycode 38
    // is bit 6 of byte 4.
    if (reply->keys[keycode / 8] & (1 << (keycode % 8))) down.push_back(keycode);
  }
  return down;
}

std::optional<Keymap> XClient::keymap() {
  if (!connected()) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  // Both ends are included: keycodes 8 to 255 give 248. The protocol allows no keycode below 8, so
  // the count fits the 8-bit request field.
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto keysCookie =
      xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count));
  // Both requests go out before either reply is awaited, which costs one round trip instead of
  // two.
  auto modifiersCookie = xcb_get_modifier_mapping(connection_);
  Reply<xcb_get_keyboard_mapping_reply_t> keys(
      xcb_get_keyboard_mapping_reply(connection_, keysCookie, nullptr));
  Reply<xcb_get_modifier_mapping_reply_t> modifiers(
      xcb_get_modifier_mapping_reply(connection_, modifiersCookie, nullptr));
  if (!keys || !modifiers) return std::nullopt;
  Keymap map;
  map.minKeycode = setup->min_keycode;
  map.keysymsPerKeycode = keys->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys.get());
  // The keysyms lie inside the reply, which is freed on return, so they have to be copied.
  map.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keys.get()));
  map.keycodesPerModifier = modifiers->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  map.modifiers.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(modifiers.get()));
  return map;
}

std::vector<std::uint32_t> XClient::cardinals(WindowId window, const std::string& property) {
  std::vector<std::uint32_t> values;
  std::uint32_t name = atom(property);
  // atom() also returns 0 without a connection, so this check covers that case as well.
  if (!name) return values;
  // Any property type is accepted. The length limit counts 32-bit units, so at most 4096 values
  // are read and a longer list is cut there.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
  // A property that does not exist is reported with format 0, and 8-bit or 16-bit data must not be
  // read as 32-bit values.
  if (!reply || reply->format != 32) return values;
  auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes: 12 bytes are 3 values.
  values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
  return values;
}

std::optional<WindowId> XClient::activeWindow() {
  std::vector<std::uint32_t> values = cardinals(root_, "_NET_ACTIVE_WINDOW");
  if (values.empty() || values[0] == 0) return std::nullopt;
  return values[0];
}

std::optional<WindowId> XClient::inputFocus() {
  if (!connected()) return std::nullopt;
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  // None (0) and PointerRoot (1) are special focus values and not window ids.
  if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
    return std::nullopt;
  }
  return reply->focus;
}

std::vector<WindowId> XClient::clientStacking() {
  return cardinals(root_, "_NET_CLIENT_LIST_STACKING");
}

std::optional<PixelRect> XClient::windowRect(WindowId window) {
  if (!connected()) return std::nullopt;
  auto geometryCookie = xcb_get_geometry(connection_, window);
  // Geometry alone gives a position relative to the parent, which is the frame once a window
  // manager has reparented the window. Translating the window's own (0, 0) gives its place on the
  // root.
  auto originCookie = xcb_translate_coordinates(connection_, window, root_, 0, 0);
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, geometryCookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(connection_, originCookie, nullptr));
  if (!geometry || !origin) return std::nullopt;
  return PixelRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::optional<std::string> XClient::windowTitle(WindowId window) {
  std::uint32_t name = atom("_NET_WM_NAME");
  std::uint32_t utf8 = atom("UTF8_STRING");
  if (!name || !utf8) return std::nullopt;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, name, utf8, 0, 65536), nullptr));
  // If the property is missing or has another type, the server still replies, but without a value,
  // and `type` tells the difference. A title that is present but empty is returned as an empty
  // string.
  if (!reply || reply->type != utf8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

bool XClient::viewable(WindowId window) {
  if (!connected()) return false;
  Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Looks at direct children of the root only, since window managers do not reparent
// override-redirect windows. QueryTree lists them from bottom to top, and that order is kept.
std::vector<WindowId> XClient::openMenus() {
  std::vector<WindowId> menus;
  if (!connected()) return menus;
  const std::uint32_t menuTypes[] = {
      atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"), atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
      atom("_NET_WM_WINDOW_TYPE_MENU"), atom("_NET_WM_WINDOW_TYPE_COMBO")};
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return menus;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
    // A child may be destroyed after the tree was read; its attributes reply is then null and it
    // is skipped.
    if (!attributes || !attributes->override_redirect ||
        attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
      continue;
    }
    for (std::uint32_t type : cardinals(children[i], "_NET_WM_WINDOW_TYPE")) {
      if (std::find(std::begin(menuTypes), std::end(menuTypes), type) != std::end(menuTypes)) {
        menus.push_back(children[i]);
        // A window may list several types, and one that matches twice must still be added once.
        break;
      }
    }
  }
  return menus;
}

// The request is only a message to the window manager, so success is judged by the state that
// follows and not by the sending.
bool XClient::activate(WindowId window, std::chrono::milliseconds timeout) {
  std::uint32_t type = atom("_NET_ACTIVE_WINDOW");
  if (!type) return false;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = 2;  // source: a pager, which window managers obey without question
  message.data.data32[1] = XCB_CURRENT_TIME;
  // The event goes to the root with the substructure masks because a window manager selects those
  // there, and so receives it.
  xcb_send_event(connection_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
  return waitUntil([&] { return activeWindow() == window && inputFocus() == window; }, timeout);
}

// Framing is recognised by the probe's parent changing from the root to another window, so a
// window manager that does not reparent yields false once the timeout has passed.
bool XClient::windowManagerResponds(std::chrono::milliseconds timeout) {
  if (!connected()) return false;
  xcb_window_t probe = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  auto framed = [&] {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, probe), nullptr));
    // A failed query counts as not framed yet.
    return tree && tree->parent != root_;
  };
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    xcb_map_window(connection_, probe);
    xcb_flush(connection_);
    // Each wait is short so that the loop comes back to map the probe again. The deadline is
    // tested only between waits, so the call can overrun it by about one wait.
    done = waitUntil(framed, std::chrono::milliseconds(25));
  }
  xcb_destroy_window(connection_, probe);
  // The round trip makes the server process the destroy request before this returns, so later
  // queries do not see the probe.
  sync();
  return done;
}

std::optional<RgbImage> XClient::image(const PixelRect& rect) {
  if (!connected() || rect.width <= 0 || rect.height <= 0) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_visualtype_t* visual = rootVisual(connection_);
  if (!visual) return std::nullopt;
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(rect.x),
                    static_cast<int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                    static_cast<std::uint16_t>(rect.height), ~0u),
      nullptr));
  if (!reply) return std::nullopt;
  // Only the 32-bits-per-pixel layout that Xvfb uses for depth 24 is read here.
  size_t rowBytes = static_cast<size_t>(rect.width) * 4;
  size_t length = static_cast<size_t>(xcb_get_image_data_length(reply.get()));
  // Any other depth or row padding gives a different length and is refused. A rectangle of 2 by 3
  // must give 8 * 3 = 24 bytes.
  if (length != rowBytes * static_cast<size_t>(rect.height)) return std::nullopt;
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  RgbImage out{rect.width, rect.height, {}};
  out.pixels.reserve(length / 4);
  for (size_t i = 0; i < length; i += 4) {
    // With the low byte first, the bytes 33 22 11 00 (hex) make 0x00112233. The byte shifted by 24
    // is made unsigned first, since as an int it could reach the sign bit.
    std::uint32_t value =
        lsbFirst
            ? (data[i] | data[i + 1] << 8 | data[i + 2] << 16 | std::uint32_t(data[i + 3]) << 24)
            : (std::uint32_t(data[i]) << 24 | data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3]);
    out.pixels.push_back(channel(value, visual->red_mask) << 16 |
                         channel(value, visual->green_mask) << 8 |
                         channel(value, visual->blue_mask));
  }
  return out;
}

// Costs a full round trip per pixel; for an area, one image() call is cheaper and shows a single
// moment.
std::optional<std::uint32_t> XClient::pixel(int x, int y) {
  std::optional<RgbImage> one = image({x, y, 1, 1});
  if (!one) return std::nullopt;
  return one->pixels[0];
}

// `x` and `y` matter only for motion; button and key events happen wherever the pointer is.
bool XClient::xtestInput(std::uint8_t type, std::uint8_t detail, int x, int y) {
  // A request of a missing extension would close the whole connection, so ask first.
  if (!connected() || !xcb_get_extension_data(connection_, &xcb_test_id)->present) return false;
  // The checked form hands an error to xcb_request_check. Unchecked, it would arrive as an event
  // and be dropped by discardEvents().
  xcb_void_cookie_t cookie =
      xcb_test_fake_input_checked(connection_, type, detail, XCB_CURRENT_TIME, root_,
                                  static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
  Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
  return !error && sync();
}

// Detail 0 makes the coordinates absolute; 1 would make them relative to the pointer.
bool XClient::fakeMotion(int x, int y) { return xtestInput(XCB_MOTION_NOTIFY, 0, x, y); }

bool XClient::fakeButton(int button, bool press) {
  return xtestInput(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                    static_cast<std::uint8_t>(button), 0, 0);
}

// Stops at the first step that fails, so the button is not pressed unless the motion succeeded.
bool XClient::fakeClick(int x, int y, int button) {
  return fakeMotion(x, y) && fakeButton(button, true) && fakeButton(button, false);
}

bool XClient::fakeKey(int keycode, bool press) {
  return xtestInput(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(keycode), 0,
                    0);
}

bool XClient::warpPointer(int x, int y) {
  if (!connected()) return false;
  // Without a source window the move is unconditional, and with the root as destination the
  // coordinates are absolute.
  xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x),
                   static_cast<int16_t>(y));
  return sync();
}

std::unique_ptr<KeyboardGrab> XClient::grabKeyboard() {
  xcb_window_t root = 0;
  xcb_connection_t* c = connect(display_, &root);
  if (!c) return nullptr;
  Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr));
  // A refused grab still gets a reply, so the status has to be checked too. No KeyboardGrab owns
  // the connection yet, so it is closed here.
  if (!reply || reply->status != XCB_GRAB_STATUS_SUCCESS) {
    xcb_disconnect(c);
    return nullptr;
  }
  // The constructor is private and open to XClient as a friend, which rules out std::make_unique.
  return std::unique_ptr<KeyboardGrab>(new KeyboardGrab(c));
}

KeyboardGrab::~KeyboardGrab() {
  xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
  // The reply itself is not used. Waiting for it ensures that the server has released the grab
  // before the destructor returns, so a test can go on at once.
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  xcb_disconnect(connection_);
}

// The condition is checked before the deadline, so it runs at least once, even with a zero
// timeout, and once more after the last sleep. A slow condition is not interrupted and can overrun
// the timeout.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace zivra::testing
