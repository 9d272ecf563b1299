/*
 * Decodes a capture object while holding it to its own fields, finds a window's ancestor just
 * below the root, and keeps a window on screen that changes its gray level all the time. The last
 * two open X connections of their own, so they don't touch a test's connection. GrayAnimation
 * passes its window id from the painter thread to the constructor through two atomics, and its
 * destructor ends that thread through stop_.
 */
#include "tests/capture/shot_check.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace zivra::testing {

std::optional<Decoded> decodeShot(const Json& screenshot) {
  if (!screenshot.is_object() || !screenshot["data"].is_string() || !screenshot["width"].is_number_integer() ||
      !screenshot["height"].is_number_integer()) {
    // Cut to 300 characters, since the base64 data of a whole capture would swamp the log.
    ADD_FAILURE() << "not a capture object: " << screenshot.dump().substr(0, 300);
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes = fromBase64(screenshot["data"].get<std::string>());
  if (!bytes) {
    ADD_FAILURE() << "data is not standard base64";
    return std::nullopt;
  }
  const bool png = screenshot["media_type"] == "image/png";
  if (!png && screenshot["media_type"] != "image/jpeg") {
    ADD_FAILURE() << "media type " << screenshot["media_type"];
    return std::nullopt;
  }
  std::optional<Decoded> decoded = png ? decodePng(*bytes) : decodeJpeg(*bytes);
  if (!decoded) {
    ADD_FAILURE() << "data does not decode as " << screenshot["media_type"];
    return std::nullopt;
  }
  if (decoded->width != screenshot["width"] || decoded->height != screenshot["height"] || decoded->components != 3) {
    ADD_FAILURE() << "decoded " << decoded->width << "x" << decoded->height << "x" << decoded->components
                  << ", object says " << screenshot["width"] << "x" << screenshot["height"];
    return std::nullopt;
  }
  return decoded;
}

std::optional<WindowId> topLevelOf(const std::string& display, WindowId window) {
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for,
  // and the failed object still needs xcb_disconnect.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(display.c_str(), nullptr),
                                                                  xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return std::nullopt;
  // Each round climbs one level. For a framed client the first reply names the frame as parent and
  // the second names the root, so the frame is returned. The root itself has parent 0, whose query
  // fails, giving none. The bound of 16 ends the climb on a deeper tree.
  for (int level = 0; level < 16; ++level) {
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), window), nullptr);
    if (reply == nullptr) return std::nullopt;
    WindowId parent = reply->parent;
    WindowId root = reply->root;
    std::free(reply);
    if (parent == root) return window;
    window = parent;
  }
  return std::nullopt;
}

GrayAnimation::GrayAnimation(const std::string& display, PixelRect rect) {
  // The thread holds references to these two locals. That works because the constructor stays
  // until ready is set, and the thread doesn't touch them after setting it.
  std::atomic<WindowId> made{0};
  std::atomic<bool> ready{false};
  painter_ = std::thread([this, display, rect, &made, &ready] {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      // Set on failure too, or the constructor would wait forever; made stays 0.
      ready = true;
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    // The values must stand in the order of their mask bits: back pixel before override-redirect.
    uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(rect.x),
                      static_cast<int16_t>(rect.y), static_cast<uint16_t>(rect.width),
                      static_cast<uint16_t>(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_map_window(c, window);
    // The reply comes only after the server has handled the requests before it, so the window
    // exists and is mapped before its id is handed out.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    made = window;
    ready = true;
    xcb_rectangle_t whole{0, 0, static_cast<uint16_t>(rect.width), static_cast<uint16_t>(rect.height)};
    for (uint32_t frame = 0; !stop_; ++frame) {
      // Frame 11 gives 253 and frame 12 wraps from 276 to 20.
      uint32_t gray = (frame * 23u) % 256u;
      uint32_t pixel = gray << 16 | gray << 8 | gray;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
      xcb_poly_fill_rectangle(c, window, gc, 1, &whole);
      xcb_flush(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    xcb_destroy_window(c, window);
    // This round trip sends the destroy request and waits until the server has handled it; after
    // the join the window is gone.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  window_ = made;
}

GrayAnimation::~GrayAnimation() {
  // The painter sees this after its current sleep, about 33 ms at most. The join has to come
  // before the members go, as destroying a joinable std::thread ends the program.
  stop_ = true;
  painter_.join();
}

}  // namespace zivra::testing
