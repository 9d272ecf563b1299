// The X connection as the platform layer sees it. Only files in platform/x11/ include this header.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace zivra::platform::x11 {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// Owner of a reply or any other block that XCB hands out for free(); empty by default.
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

template <typename T>
Reply<T> own(T* reply) {
  return Reply<T>(reply);
}

// Every atom the platform layer uses, interned in one batch on first use.
#define ZIVRA_ATOMS(X)                                                                       \
  X(_NET_ACTIVE_WINDOW) X(_NET_CLIENT_LIST_STACKING) X(_NET_SUPPORTING_WM_CHECK)            \
  X(_NET_WM_NAME) X(_NET_WM_VISIBLE_NAME) X(_NET_WM_PID) X(_NET_WM_STATE)                   \
  X(_NET_WM_STATE_ABOVE) X(_NET_WM_STATE_HIDDEN) X(_NET_WM_WINDOW_TYPE)                     \
  X(_NET_WM_WINDOW_TYPE_DESKTOP) X(_NET_WM_WINDOW_TYPE_DOCK) X(_NET_WM_WINDOW_TYPE_TOOLBAR) \
  X(_NET_WM_WINDOW_TYPE_MENU) X(_NET_WM_WINDOW_TYPE_UTILITY) X(_NET_WM_WINDOW_TYPE_SPLASH)  \
  X(_NET_WM_WINDOW_TYPE_DIALOG) X(_NET_WM_WINDOW_TYPE_DROPDOWN_MENU)                        \
  X(_NET_WM_WINDOW_TYPE_POPUP_MENU) X(_NET_WM_WINDOW_TYPE_TOOLTIP)                          \
  X(_NET_WM_WINDOW_TYPE_NOTIFICATION) X(_NET_WM_WINDOW_TYPE_COMBO) X(_NET_WM_WINDOW_TYPE_DND) \
  X(_NET_WM_WINDOW_TYPE_NORMAL) X(_NET_WM_WINDOW_OPACITY) X(_NET_FRAME_EXTENTS)             \
  X(_XROOTPMAP_ID) X(WM_STATE) X(WM_CLASS) X(WM_NAME) X(UTF8_STRING) X(COMPOUND_TEXT)       \
  X(_GTK_APPLICATION_ID) X(_KDE_NET_WM_DESKTOP_FILE)

enum class Atom {
#define ZIVRA_ATOM_ENUM(name) name,
  ZIVRA_ATOMS(ZIVRA_ATOM_ENUM)
#undef ZIVRA_ATOM_ENUM
      kCount
};

// Which extensions the server offers; probed once, in one round trip.
struct Capabilities {
  bool randr = false;
  bool xtest = false;
  bool composite = false;
  bool render = false;
  bool shm = false;
  bool xfixes = false;
  bool damage = false;
  bool xres = false;
};

class XConnection {
 public:
  // Connects to the server named by DISPLAY; null when none is reachable.
  static std::unique_ptr<XConnection> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* raw() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  const Capabilities& capabilities() const;
  xcb_atom_t atom(Atom atom) const;
  // True once the connection has broken (server gone, protocol failure).
  bool failed() const { return xcb_connection_has_error(connection_) != 0; }

 private:
  XConnection(xcb_connection_t* connection, xcb_screen_t* screen);

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  mutable bool probed_ = false;
  mutable Capabilities capabilities_;
  mutable bool interned_ = false;
  mutable std::array<xcb_atom_t, static_cast<size_t>(Atom::kCount)> atoms_{};
};

}  // namespace zivra::platform::x11
