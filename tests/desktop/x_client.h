// The test's own connection to a test desktop's X server, for setting up and checking state
// independently of the helper under test. All coordinates are root-window pixels; window ids are
// X resource ids. A query that fails (server gone, window destroyed) comes back empty.
// Use from one thread at a time; not copyable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace zivra::testing {

using WindowId = std::uint32_t;

struct PointerState {
  int x = 0;
  int y = 0;
  std::uint16_t mask = 0;  // X modifier and button mask (Button1Mask is 1 << 8)
  WindowId child = 0;      // the root's child under the pointer (a frame under a WM), 0 if none
};

// A rectangle in root pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The full keyboard and modifier mapping, comparable so a test can check it was restored.
struct Keymap {
  int minKeycode = 0;
  int keysymsPerKeycode = 0;
  std::vector<std::uint32_t> keysyms;  // keysymsPerKeycode entries per keycode from minKeycode
  int keycodesPerModifier = 0;
  std::vector<std::uint8_t> modifiers;  // 8 rows of keycodesPerModifier keycodes
  bool operator==(const Keymap&) const = default;

  // The first keycode whose first column is `keysym`, then any column; none if unmapped.
  std::optional<int> keycodeOf(std::uint32_t keysym) const;
};

// Pixels of a root rectangle as 0xRRGGBB, row by row.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

class KeyboardGrab;

class XClient {
 public:
  // Connects to `display` (":N"). connected() tells whether that worked.
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool connected() const;
  // True iff the server offers the extension (e.g. "XTEST", "Composite", "RANDR").
  bool hasExtension(const std::string& name);

  std::optional<PointerState> pointer();
  // Buttons 1 to 5 currently held, from the pointer mask.
  std::vector<int> buttonsDown();
  // Keycodes currently held (XQueryKeymap); empty when none or on failure.
  std::vector<int> keysDown();
  std::optional<Keymap> keymap();

  // _NET_ACTIVE_WINDOW as the window manager published it; none if unset or 0.
  std::optional<WindowId> activeWindow();
  // The input focus window; none for None/PointerRoot.
  std::optional<WindowId> inputFocus();
  // _NET_CLIENT_LIST_STACKING, bottom to top.
  std::vector<WindowId> clientStacking();
  // The window's inside (without border and frame) in root coordinates.
  std::optional<PixelRect> windowRect(WindowId window);
  // _NET_WM_NAME (UTF-8) of the window; none if it has none.
  std::optional<std::string> windowTitle(WindowId window);
  // True iff the window is mapped and all its ancestors are (IsViewable).
  bool viewable(WindowId window);
  // The viewable override-redirect children of the root whose _NET_WM_WINDOW_TYPE names a menu
  // (popup, drop-down, menu or combo), bottom to top: the menus that are open.
  std::vector<WindowId> openMenus();
  // A 32-bit CARDINAL or WINDOW property's values; empty if absent.
  std::vector<std::uint32_t> cardinals(WindowId window, const std::string& property);
  WindowId root() const { return root_; }

  // Maps a throwaway window and waits until the window manager has framed it (mapping again
  // every 25 ms, since a map request can go unanswered while a window manager starts up), then
  // destroys it. True iff the window manager framed it within `timeout`.
  bool windowManagerResponds(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Asks the window manager to activate `window` and waits up to `timeout` until it is both
  // _NET_ACTIVE_WINDOW and the input focus. False on timeout. Raising may complete a moment later.
  bool activate(WindowId window, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Colour of one root pixel as 0xRRGGBB (what is on the screen, windows included).
  std::optional<std::uint32_t> pixel(int x, int y);
  std::optional<RgbImage> image(const PixelRect& rect);

  // Input through XTEST (false without XTEST or on failure); each call is flushed and synced.
  bool fakeMotion(int x, int y);
  bool fakeButton(int button, bool press);
  bool fakeClick(int x, int y, int button = 1);
  bool fakeKey(int keycode, bool press);
  // Moves the pointer without XTEST (WarpPointer).
  bool warpPointer(int x, int y);

  // Holds a keyboard grab on the root window through a connection of its own until the returned
  // object is destroyed; empty if the grab failed (another client already grabs).
  std::unique_ptr<KeyboardGrab> grabKeyboard();

  // The atom for `name`, interned once per client; 0 on failure.
  std::uint32_t atom(const std::string& name);
  // Round trip: every request sent so far has been processed by the server.
  bool sync();

 private:
  bool xtestInput(std::uint8_t type, std::uint8_t detail, int x, int y);
  void discardEvents();

  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  WindowId root_ = 0;
  std::map<std::string, std::uint32_t> atoms_;
};

// An active keyboard grab owned by a separate connection (another client, as far as the server
// is concerned). Destroying it releases the grab.
class KeyboardGrab {
 public:
  ~KeyboardGrab();
  KeyboardGrab(const KeyboardGrab&) = delete;
  KeyboardGrab& operator=(const KeyboardGrab&) = delete;

 private:
  friend class XClient;
  explicit KeyboardGrab(xcb_connection_t* connection) : connection_(connection) {}
  xcb_connection_t* connection_;
};

// Polls `condition` every few milliseconds until it holds or `timeout` passes; returns its last
// value. For waits that are the behaviour itself (a window manager reacting), not for timing.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zivra::testing
