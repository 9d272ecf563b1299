// How the facts the X server gives about a window become the fields of a window record: the
// layer, the title text, WM_CLASS, and the front-to-back order of managed and override-redirect
// windows. Pure functions, no server involved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"

namespace zivra::platform::x11 {

// The EWMH window types and states that decide a layer.
enum class WindowType {
  kNormal,
  kDialog,
  kDesktop,
  kDock,
  kToolbar,
  kMenu,
  kUtility,
  kSplash,
  kDropdownMenu,
  kPopupMenu,
  kTooltip,
  kNotification,
  kCombo,
  kDnd,
  kUnknown
};

// The layer: 101 for override-redirect windows and for menus, tooltips, combo, drop-down and
// drag-and-drop windows; 25 for notifications; 20 for docks; 3 for utility and toolbar windows
// and for _NET_WM_STATE_ABOVE; 0 otherwise (normal, dialog, splash, no type). The first known
// type of the list decides, as EWMH orders them by preference; the above state only ever raises
// the layer.
int64_t windowLayer(const std::vector<WindowType>& types, bool above, bool overrideRedirect);

// True iff the first known type of the list is the desktop (a desktop element, never listed).
bool isDesktopWindow(const std::vector<WindowType>& types);

// True iff the first known type of the list is a menu: popup, drop-down, menu or combo.
bool isMenuWindow(const std::vector<WindowType>& types);

enum class TextEncoding { kUtf8, kLatin1, kCompoundText };

// A title property's bytes as UTF-8: UTF8_STRING repaired, STRING as ISO 8859-1, COMPOUND_TEXT
// decoded as far as its ASCII, Latin-1 and embedded UTF-8 segments go (characters of other
// character sets become U+FFFD). The text ends at the first NUL byte.
std::string decodeWindowText(TextEncoding encoding, std::string_view bytes);

// WM_CLASS's two NUL-terminated strings; none when the property holds no NUL-separated pair.
// Both names are kept as bytes (they are compared, not shown).
std::optional<WindowClass> parseWindowClass(std::string_view bytes);

// A top-level window in the two lists the order is made from.
struct StackedWindow {
  uint32_t window = 0;
  int rootPosition = -1;  // index among the root's children, bottom first; -1 when not a child
};

// Front-to-back order of the window manager's clients (`clients` bottom to top, as
// _NET_CLIENT_LIST_STACKING gives them, positioned by their frames) and the override-redirect
// windows (`overlays`, positioned as root children): the clients keep their order and each
// overlay goes right above the highest client whose frame lies below it in the root's order.
// Returns the window ids, front-most first.
std::vector<uint32_t> frontToBack(const std::vector<StackedWindow>& clients,
                                  const std::vector<StackedWindow>& overlays);

}  // namespace zivra::platform::x11
