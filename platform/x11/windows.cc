#include "platform/x11/windows.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "platform/process.h"
#include "platform/x11/windows_rules.h"
#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {
namespace {

// Property lengths are asked in 32-bit units: a stacking list of 65536 windows, titles of up to
// 64 KiB. Anything longer is cut there, not refused.
constexpr uint32_t kMaxListUnits = 1 << 16;
constexpr uint32_t kMaxTextUnits = 1 << 14;
// WM_CLASS and the published application id: names, 1 KiB each at most.
constexpr uint32_t kMaxNameUnits = 256;
// A window names a handful of types at most.
constexpr uint32_t kMaxTypeUnits = 16;
// No sane tree nests a client this deep below its frame; the bound only stops a loop.
constexpr int kMaxDepth = 32;

// Collects a reply; an error (the window vanished, say) empties this one query and nothing else.
template <typename Reply, typename Cookie>
x11::Reply<Reply> collect(xcb_connection_t* c, Cookie cookie,
                               Reply* (*replyFn)(xcb_connection_t*, Cookie,
                                                 xcb_generic_error_t**)) {
  xcb_generic_error_t* error = nullptr;
  Reply* reply = replyFn(c, cookie, &error);
  std::free(error);
  return own(reply);
}

using PropertyReply = x11::Reply<xcb_get_property_reply_t>;

PropertyReply collectProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  return collect(c, cookie, &xcb_get_property_reply);
}

std::string_view propertyBytes(const PropertyReply& reply) {
  if (!reply || reply->format != 8) return {};
  return std::string_view(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<uint32_t> propertyCardinals(const PropertyReply& reply) {
  if (!reply || reply->format != 32) return {};
  const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

bool propertyPresent(const PropertyReply& reply) { return reply && reply->type != XCB_ATOM_NONE; }

WindowType typeOf(const XConnection& x, xcb_atom_t atom) {
  static constexpr std::pair<Atom, WindowType> kTypes[] = {
      {Atom::_NET_WM_WINDOW_TYPE_NORMAL, WindowType::kNormal},
      {Atom::_NET_WM_WINDOW_TYPE_DIALOG, WindowType::kDialog},
      {Atom::_NET_WM_WINDOW_TYPE_DESKTOP, WindowType::kDesktop},
      {Atom::_NET_WM_WINDOW_TYPE_DOCK, WindowType::kDock},
      {Atom::_NET_WM_WINDOW_TYPE_TOOLBAR, WindowType::kToolbar},
      {Atom::_NET_WM_WINDOW_TYPE_MENU, WindowType::kMenu},
      {Atom::_NET_WM_WINDOW_TYPE_UTILITY, WindowType::kUtility},
      {Atom::_NET_WM_WINDOW_TYPE_SPLASH, WindowType::kSplash},
      {Atom::_NET_WM_WINDOW_TYPE_DROPDOWN_MENU, WindowType::kDropdownMenu},
      {Atom::_NET_WM_WINDOW_TYPE_POPUP_MENU, WindowType::kPopupMenu},
      {Atom::_NET_WM_WINDOW_TYPE_TOOLTIP, WindowType::kTooltip},
      {Atom::_NET_WM_WINDOW_TYPE_NOTIFICATION, WindowType::kNotification},
      {Atom::_NET_WM_WINDOW_TYPE_COMBO, WindowType::kCombo},
      {Atom::_NET_WM_WINDOW_TYPE_DND, WindowType::kDnd},
  };
  for (const auto& [name, type] : kTypes) {
    if (atom != XCB_ATOM_NONE && x.atom(name) == atom) return type;
  }
  return WindowType::kUnknown;
}

// A title property as UTF-8; none when it is unset or of a type that carries no text.
std::optional<std::string> titleText(const XConnection& x, const PropertyReply& reply) {
  if (!propertyPresent(reply) || reply->format != 8) return std::nullopt;
  std::string_view bytes = propertyBytes(reply);
  if (reply->type == x.atom(Atom::UTF8_STRING)) return decodeWindowText(TextEncoding::kUtf8, bytes);
  if (reply->type == XCB_ATOM_STRING) return decodeWindowText(TextEncoding::kLatin1, bytes);
  if (reply->type == x.atom(Atom::COMPOUND_TEXT)) {
    return decodeWindowText(TextEncoding::kCompoundText, bytes);
  }
  return std::nullopt;
}

// The two properties through which a window names its application, asked together.
struct ApplicationIdCookies {
  xcb_get_property_cookie_t gtk{}, kde{};
};

ApplicationIdCookies askApplicationId(const XConnection& x, xcb_window_t window) {
  xcb_connection_t* c = x.raw();
  return {xcb_get_property(c, 0, window, x.atom(Atom::_GTK_APPLICATION_ID),
                           XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxNameUnits),
          xcb_get_property(c, 0, window, x.atom(Atom::_KDE_NET_WM_DESKTOP_FILE),
                           XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxNameUnits)};
}

// The GTK id when set, else the KDE one; either is a byte string of format 8 in practice.
std::optional<std::string> collectApplicationId(xcb_connection_t* c,
                                                const ApplicationIdCookies& cookies) {
  PropertyReply gtk = collectProperty(c, cookies.gtk);
  PropertyReply kde = collectProperty(c, cookies.kde);
  for (const PropertyReply* reply : {&gtk, &kde}) {
    std::string_view bytes = propertyBytes(*reply);
    // Some toolkits count a terminating NUL into the property.
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    if (!bytes.empty()) return std::string(bytes);
  }
  return std::nullopt;
}

// The requests that describe one window, sent together so a whole list costs one round trip.
struct WindowRequests {
  xcb_get_property_cookie_t type{}, state{}, pid{}, netName{}, wmName{}, wmClass{}, opacity{};
  ApplicationIdCookies applicationId{};
  xcb_res_query_client_ids_cookie_t resource{};
  xcb_get_geometry_cookie_t geometry{};
  bool askedResource = false;
  bool askedNames = false;
  bool askedClass = false;
  bool askedOpacity = false;
};

WindowRequests sendWindowRequests(const XConnection& x, xcb_window_t window, xcb_window_t frame,
                                  const WindowQuery& query) {
  xcb_connection_t* c = x.raw();
  auto property = [&](Atom name, xcb_atom_t type, uint32_t units) {
    return xcb_get_property(c, 0, window, x.atom(name), type, 0, units);
  };
  WindowRequests r;
  r.geometry = xcb_get_geometry(c, frame);
  r.type = property(Atom::_NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 64);
  r.state = property(Atom::_NET_WM_STATE, XCB_ATOM_ATOM, 64);
  // Both owner sources go out at once: the fallback costs no extra round trip.
  if (x.capabilities().xres) {
    // Asked of the client window: asked of a frame it would name the window manager.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    r.resource = xcb_res_query_client_ids(c, 1, &spec);
    r.askedResource = true;
  }
  r.pid = property(Atom::_NET_WM_PID, XCB_ATOM_CARDINAL, 1);
  if (query.names) {
    r.netName = property(Atom::_NET_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxTextUnits);
    r.wmName = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                kMaxTextUnits);
    r.askedNames = true;
  }
  if (query.classes || query.ownerNames) {
    r.wmClass =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxNameUnits);
    r.askedClass = true;
  }
  if (query.classes) r.applicationId = askApplicationId(x, window);
  if (query.alphas) {
    r.opacity = property(Atom::_NET_WM_WINDOW_OPACITY, XCB_ATOM_CARDINAL, 1);
    r.askedOpacity = true;
  }
  return r;
}

std::optional<int64_t> resourcePid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie) {
  auto reply = collect(c, cookie, &xcb_res_query_client_ids_reply);
  if (!reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
        it.data->length != 4) {
      continue;
    }
    uint32_t pid = *xcb_res_client_id_value_value(it.data);
    // A client connected over the network has no local pid: the server says -1.
    if (pid != 0 && pid != UINT32_MAX) return static_cast<int64_t>(pid);
  }
  return std::nullopt;
}

// Collects the replies into `info`. False when the window is a desktop element (or vanished
// before its type could be read), which is then not listed.
bool collectWindow(const XConnection& x, WindowRequests& r, bool overrideRedirect,
                   const WindowQuery& query, WindowInfo& info) {
  xcb_connection_t* c = x.raw();
  auto geometry = collect(c, r.geometry, &xcb_get_geometry_reply);
  PropertyReply typeReply = collectProperty(c, r.type);
  PropertyReply stateReply = collectProperty(c, r.state);
  std::optional<int64_t> resourceOwner;
  if (r.askedResource) resourceOwner = resourcePid(c, r.resource);
  PropertyReply pidReply = collectProperty(c, r.pid);
  PropertyReply netName, wmName, wmClass, opacity;
  if (r.askedNames) {
    netName = collectProperty(c, r.netName);
    wmName = collectProperty(c, r.wmName);
  }
  if (r.askedClass) wmClass = collectProperty(c, r.wmClass);
  if (query.classes) info.applicationId = collectApplicationId(c, r.applicationId);
  if (r.askedOpacity) opacity = collectProperty(c, r.opacity);

  std::vector<WindowType> types;
  for (uint32_t atom : propertyCardinals(typeReply)) types.push_back(typeOf(x, atom));
  if (isDesktopWindow(types)) return false;
  bool above = false;
  for (uint32_t atom : propertyCardinals(stateReply)) {
    if (atom == x.atom(Atom::_NET_WM_STATE_ABOVE)) above = true;
    if (atom == x.atom(Atom::_NET_WM_STATE_HIDDEN)) info.minimized = true;
  }
  info.layer = windowLayer(types, above, overrideRedirect);
  if (geometry) {
    double border = 2.0 * geometry->border_width;
    info.bounds = Rect{static_cast<double>(geometry->x), static_cast<double>(geometry->y),
                       geometry->width + border, geometry->height + border};
  }
  info.ownerPid = resourceOwner;
  if (!info.ownerPid) {
    std::vector<uint32_t> pid = propertyCardinals(pidReply);
    if (!pid.empty() && pid[0] != 0) info.ownerPid = static_cast<int64_t>(pid[0]);
  }
  if (r.askedNames) {
    // _NET_WM_NAME is the UTF-8 title; classic programs (xterm among them) set only WM_NAME.
    info.name = titleText(x, netName);
    if (!info.name) info.name = titleText(x, wmName);
  }
  std::optional<WindowClass> windowClass;
  if (r.askedClass && propertyPresent(wmClass))
    windowClass = parseWindowClass(propertyBytes(wmClass));
  if (query.classes) info.windowClass = windowClass;
  if (query.ownerNames) {
    if (info.ownerPid && *info.ownerPid <= INT32_MAX) {
      std::optional<std::string> command = liveProcessName(static_cast<int32_t>(*info.ownerPid));
      if (command) info.ownerName = text::repairUtf8(*command);
    }
    if (!info.ownerName && windowClass) info.ownerName = text::repairUtf8(windowClass->className);
  }
  if (r.askedOpacity) {
    std::vector<uint32_t> value = propertyCardinals(opacity);
    if (!value.empty()) info.alpha = static_cast<double>(value[0]) / 0xFFFFFFFFu;
  }
  return true;
}

struct Attributes {
  bool viewable = false;
  bool overrideRedirect = false;
  bool inputOutput = false;
};

std::optional<Attributes> collectAttributes(xcb_connection_t* c,
                                            xcb_get_window_attributes_cookie_t cookie) {
  auto reply = collect(c, cookie, &xcb_get_window_attributes_reply);
  if (!reply) return std::nullopt;
  return Attributes{reply->map_state == XCB_MAP_STATE_VIEWABLE, reply->override_redirect != 0,
                    reply->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT};
}

// A window to describe: its client and the root child that holds it.
struct Listed {
  xcb_window_t window;
  xcb_window_t frame;
  bool overrideRedirect;
};

// Finds, for each window, the child of the root that holds it by walking up parents, one
// pipelined batch of QueryTree requests per level. `parents` are the windows' known parents.
// An element is XCB_NONE when its window vanished on the way.
std::vector<xcb_window_t> framesOf(xcb_connection_t* c, xcb_window_t root,
                                   const std::vector<xcb_window_t>& windows,
                                   std::vector<xcb_window_t> parents) {
  std::vector<xcb_window_t> frames(windows.size(), XCB_NONE);
  std::vector<xcb_window_t> current = windows;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    std::vector<size_t> open;
    for (size_t i = 0; i < windows.size(); ++i) {
      if (frames[i] != XCB_NONE || parents[i] == XCB_NONE) continue;
      if (parents[i] == root) {
        frames[i] = current[i];
      } else {
        open.push_back(i);
      }
    }
    if (open.empty()) break;
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (size_t i : open) cookies.push_back(xcb_query_tree(c, parents[i]));
    for (size_t k = 0; k < open.size(); ++k) {
      size_t i = open[k];
      auto reply = collect(c, cookies[k], &xcb_query_tree_reply);
      current[i] = parents[i];
      parents[i] = reply ? reply->parent : XCB_NONE;
    }
  }
  return frames;
}

// The windows whose owner answers for the frontmost application, nearest first: the client the
// window manager publishes as active, else, without one, the window holding the input focus and
// its ancestors up to the root's child. Empty when no window is active.
std::vector<xcb_window_t> activeChain(const XConnection& x) {
  xcb_connection_t* c = x.raw();
  xcb_window_t root = x.root();
  auto activeCookie =
      xcb_get_property(c, 0, root, x.atom(Atom::_NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW, 0, 1);
  auto focusCookie = xcb_get_input_focus(c);
  PropertyReply active = collectProperty(c, activeCookie);
  auto focus = collect(c, focusCookie, &xcb_get_input_focus_reply);
  std::vector<xcb_window_t> chain;
  if (propertyPresent(active) && active->type == XCB_ATOM_WINDOW) {
    std::vector<uint32_t> value = propertyCardinals(active);
    if (!value.empty() && value[0] != XCB_NONE) chain.push_back(value[0]);
    return chain;
  }
  // No window manager publishes an active window: the focus decides.
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == root) {
    return chain;
  }
  xcb_window_t window = focus->focus;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    chain.push_back(window);
    auto reply = collect(c, xcb_query_tree(c, window), &xcb_query_tree_reply);
    if (!reply || reply->parent == root || reply->parent == XCB_NONE) break;
    window = reply->parent;
  }
  return chain;
}

}  // namespace

std::vector<WindowInfo> onScreenWindows(XConnection* x, const WindowQuery& query) {
  if (x == nullptr) return {};
  xcb_connection_t* c = x->raw();
  xcb_window_t root = x->root();

  auto stackingCookie = xcb_get_property(c, 0, root, x->atom(Atom::_NET_CLIENT_LIST_STACKING),
                                         XCB_ATOM_WINDOW, 0, kMaxListUnits);
  auto treeCookie = xcb_query_tree(c, root);
  PropertyReply stacking = collectProperty(c, stackingCookie);
  auto tree = collect(c, treeCookie, &xcb_query_tree_reply);
  if (!tree) return {};
  const xcb_window_t* childrenData = xcb_query_tree_children(tree.get());
  std::vector<xcb_window_t> rootChildren(childrenData,
                                         childrenData + xcb_query_tree_children_length(tree.get()));
  std::unordered_map<xcb_window_t, int> rootPosition;
  for (size_t i = 0; i < rootChildren.size(); ++i) {
    rootPosition[rootChildren[i]] = static_cast<int>(i);
  }
  // A window manager that speaks EWMH publishes its clients in stacking order; without one the
  // root's own children are the windows.
  bool managed = propertyPresent(stacking) && stacking->type == XCB_ATOM_WINDOW;
  std::vector<xcb_window_t> clients;
  if (managed) {
    for (uint32_t window : propertyCardinals(stacking)) clients.push_back(window);
  }
  std::unordered_set<xcb_window_t> clientSet(clients.begin(), clients.end());

  // Attributes of every client and root child, and each client's parent, in one batch.
  std::vector<xcb_get_window_attributes_cookie_t> clientAttributeCookies;
  std::vector<xcb_query_tree_cookie_t> clientTreeCookies;
  for (xcb_window_t client : clients) {
    clientAttributeCookies.push_back(xcb_get_window_attributes(c, client));
    clientTreeCookies.push_back(xcb_query_tree(c, client));
  }
  std::vector<xcb_get_window_attributes_cookie_t> childAttributeCookies;
  for (xcb_window_t child : rootChildren) {
    childAttributeCookies.push_back(xcb_get_window_attributes(c, child));
  }
  std::vector<xcb_window_t> keptClients;
  std::vector<xcb_window_t> keptParents;
  std::vector<bool> keptOverride;
  for (size_t i = 0; i < clients.size(); ++i) {
    std::optional<Attributes> attributes = collectAttributes(c, clientAttributeCookies[i]);
    auto treeReply = collect(c, clientTreeCookies[i], &xcb_query_tree_reply);
    if (!attributes || !treeReply || !attributes->inputOutput) continue;
    // A minimised window is unmapped along with its frame: not on screen.
    if (!attributes->viewable && !query.hidden) continue;
    keptClients.push_back(clients[i]);
    keptParents.push_back(treeReply->parent);
    keptOverride.push_back(attributes->overrideRedirect);
  }
  std::vector<std::optional<Attributes>> childAttributes;
  for (const auto& cookie : childAttributeCookies) {
    childAttributes.push_back(collectAttributes(c, cookie));
  }

  std::vector<xcb_window_t> frames = framesOf(c, root, keptClients, keptParents);
  std::unordered_set<xcb_window_t> frameSet(frames.begin(), frames.end());

  std::vector<Listed> listed;
  std::vector<StackedWindow> stackedClients;
  for (size_t i = 0; i < keptClients.size(); ++i) {
    if (frames[i] == XCB_NONE) continue;
    auto position = rootPosition.find(frames[i]);
    listed.push_back(Listed{keptClients[i], frames[i], keptOverride[i]});
    stackedClients.push_back(
        StackedWindow{keptClients[i], position == rootPosition.end() ? -1 : position->second});
  }
  // With a window manager only override-redirect windows (menus, tooltips) are outside its
  // list; without one every viewable child of the root is a window.
  std::vector<StackedWindow> overlays;
  for (size_t i = 0; i < rootChildren.size(); ++i) {
    const std::optional<Attributes>& attributes = childAttributes[i];
    xcb_window_t child = rootChildren[i];
    if (!attributes || !attributes->viewable || !attributes->inputOutput) continue;
    if (managed && (!attributes->overrideRedirect || frameSet.count(child) != 0 ||
                    clientSet.count(child) != 0)) {
      continue;
    }
    listed.push_back(Listed{child, child, attributes->overrideRedirect});
    overlays.push_back(StackedWindow{child, static_cast<int>(i)});
  }

  std::vector<WindowRequests> requests;
  for (const Listed& window : listed) {
    requests.push_back(sendWindowRequests(*x, window.window, window.frame, query));
  }
  std::unordered_map<xcb_window_t, WindowInfo> described;
  for (size_t i = 0; i < listed.size(); ++i) {
    WindowInfo info;
    info.window = listed[i].window;
    info.frame = listed[i].frame;
    if (collectWindow(*x, requests[i], listed[i].overrideRedirect, query, info)) {
      described.emplace(info.window, std::move(info));
    }
  }
  std::vector<WindowInfo> windows;
  for (uint32_t window : frontToBack(stackedClients, overlays)) {
    auto it = described.find(window);
    if (it != described.end()) windows.push_back(std::move(it->second));
  }
  return windows;
}

bool menuOnScreen(XConnection* x) {
  if (x == nullptr) return false;
  xcb_connection_t* c = x->raw();
  auto tree = collect(c, xcb_query_tree(c, x->root()), &xcb_query_tree_reply);
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_get_property_cookie_t> typeCookies;
  for (int i = 0; i < count; ++i) {
    attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
    typeCookies.push_back(xcb_get_property(c, 0, children[i], x->atom(Atom::_NET_WM_WINDOW_TYPE),
                                           XCB_ATOM_ATOM, 0, kMaxTypeUnits));
  }
  bool found = false;
  // Every reply is collected, also after a menu was found, so none is left queued.
  for (int i = 0; i < count; ++i) {
    std::optional<Attributes> attributes = collectAttributes(c, attributeCookies[i]);
    PropertyReply typeReply = collectProperty(c, typeCookies[i]);
    if (found || !attributes || !attributes->viewable || !attributes->overrideRedirect) continue;
    std::vector<WindowType> types;
    for (uint32_t atom : propertyCardinals(typeReply)) types.push_back(typeOf(*x, atom));
    found = isMenuWindow(types);
  }
  return found;
}

std::optional<FrontmostOwner> frontmostOwner(XConnection* x) {
  if (x == nullptr) return std::nullopt;
  xcb_connection_t* c = x->raw();
  std::vector<xcb_window_t> chain = activeChain(*x);
  if (chain.empty()) return std::nullopt;
  // Only a window on screen makes its owner frontmost. A window manager that has not activated
  // anything yet keeps the focus on a hidden window of its own, and _NET_ACTIVE_WINDOW may still
  // name a window that is gone, whose id the server would attribute to whichever client now
  // holds that id range. The owner's requests go out with the check, in the same round trip,
  // and are dropped when the check fails.
  auto attributesCookie = xcb_get_window_attributes(c, chain.back());
  xcb_res_query_client_ids_cookie_t resourceCookie{};
  if (x->capabilities().xres) {
    xcb_res_client_id_spec_t spec{chain.front(), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    resourceCookie = xcb_res_query_client_ids(c, 1, &spec);
  }
  struct OwnerCookies {
    xcb_get_property_cookie_t pid, windowClass;
    ApplicationIdCookies applicationId;
  };
  std::vector<OwnerCookies> cookies;
  for (xcb_window_t window : chain) {
    cookies.push_back(OwnerCookies{
        xcb_get_property(c, 0, window, x->atom(Atom::_NET_WM_PID), XCB_ATOM_CARDINAL, 0, 1),
        xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxNameUnits),
        askApplicationId(*x, window)});
  }
  auto attributes = collect(c, attributesCookie, &xcb_get_window_attributes_reply);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
      attributes->override_redirect) {
    if (x->capabilities().xres) xcb_discard_reply(c, resourceCookie.sequence);
    for (const OwnerCookies& asked : cookies) {
      for (xcb_get_property_cookie_t cookie :
           {asked.pid, asked.windowClass, asked.applicationId.gtk, asked.applicationId.kde}) {
        xcb_discard_reply(c, cookie.sequence);
      }
    }
    return std::nullopt;
  }
  std::optional<int64_t> pid;
  if (x->capabilities().xres) pid = resourcePid(c, resourceCookie);
  FrontmostOwner owner;
  for (const OwnerCookies& asked : cookies) {
    PropertyReply pidReply = collectProperty(c, asked.pid);
    PropertyReply classReply = collectProperty(c, asked.windowClass);
    std::optional<std::string> applicationId = collectApplicationId(c, asked.applicationId);
    std::vector<uint32_t> value = propertyCardinals(pidReply);
    if (!pid && !value.empty() && value[0] != 0) pid = static_cast<int64_t>(value[0]);
    if (!owner.windowClass && propertyPresent(classReply)) {
      owner.windowClass = parseWindowClass(propertyBytes(classReply));
    }
    if (!owner.applicationId) owner.applicationId = std::move(applicationId);
  }
  if (!pid) return std::nullopt;
  owner.pid = *pid;
  return owner;
}

std::optional<uint32_t> focusedWindow(XConnection* x) {
  if (x == nullptr) return std::nullopt;
  std::vector<xcb_window_t> chain = activeChain(*x);
  if (chain.empty()) return std::nullopt;
  return chain.back();
}

std::optional<Rect> clientRect(XConnection* x, uint32_t window) {
  if (x == nullptr || window == XCB_NONE) return std::nullopt;
  xcb_connection_t* c = x->raw();
  xcb_get_geometry_cookie_t size = xcb_get_geometry(c, window);
  xcb_translate_coordinates_cookie_t origin = xcb_translate_coordinates(c, window, x->root(), 0, 0);
  auto geometry = collect(c, size, &xcb_get_geometry_reply);
  auto translated = collect(c, origin, &xcb_translate_coordinates_reply);
  if (!geometry || !translated) return std::nullopt;
  return Rect{static_cast<double>(translated->dst_x), static_cast<double>(translated->dst_y),
              static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

bool activateWindow(XConnection* x, uint32_t window) {
  if (x == nullptr || window == XCB_NONE) return false;
  xcb_connection_t* c = x->raw();
  xcb_window_t root = x->root();
  PropertyReply check = collectProperty(
      c,
      xcb_get_property(c, 0, root, x->atom(Atom::_NET_SUPPORTING_WM_CHECK), XCB_ATOM_WINDOW, 0, 1));
  bool managed = !propertyCardinals(check).empty();

  std::vector<xcb_void_cookie_t> cookies;
  if (managed) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x->atom(Atom::_NET_ACTIVE_WINDOW);
    event.data.data32[0] = 2;  // source indication: a pager, acting for the user
    event.data.data32[1] = XCB_CURRENT_TIME;
    cookies.push_back(xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event)));
  }
  // Under a window manager the raise reaches it as a configure request; without one it takes
  // effect directly and the focus has to be given by hand.
  const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  cookies.push_back(xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, above));
  if (!managed) {
    cookies.push_back(
        xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
  }
  bool ok = true;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      std::free(error);
      ok = false;
    }
  }
  return ok;
}

}  // namespace zivra::platform::x11
