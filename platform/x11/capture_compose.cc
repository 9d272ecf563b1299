#include "platform/x11/capture_compose.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace zivra::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Programs repaint what the redirection uncovered within a millisecond or two when idle; a busy
// or stopped one may never, so the wait has a cap.
constexpr std::chrono::milliseconds kRepaintQuiet{20};
constexpr std::chrono::milliseconds kRepaintCap{250};
// Client windows sit a level or two below their frames; a deeper chain is not a window tree.
constexpr int kMaxAncestry = 16;

int screenNumber(const XConnection& x) {
  int n = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(x.raw())); it.rem > 0; xcb_screen_next(&it), ++n) {
    if (it.data->root == x.root()) return n;
  }
  return 0;
}

}  // namespace

Area overlap(const Area& a, const Area& b) {
  int64_t left = std::max(a.x, b.x);
  int64_t top = std::max(a.y, b.y);
  int64_t right = std::min(a.x + a.width, b.x + b.width);
  int64_t bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return Area{};
  return Area{left, top, right - left, bottom - top};
}

Composer::Outcome Composer::prepare(const XConnection& x, const Area& monitor, int64_t bandRows,
                                    const std::vector<uint32_t>& excluding,
                                    std::unique_ptr<Composer>* composer) {
  const Capabilities& caps = x.capabilities();
  if (!caps.composite || !caps.render || !caps.xfixes) return Outcome::kFailed;
  xcb_connection_t* c = x.raw();
  const Area screen{0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels};
  const Area visible = overlap(monitor, screen);

  // First round trip: extension versions (XFixes and Damage refuse requests before them), the
  // stacking order, the picture formats, the background pixmap and the compositor's atom.
  auto compositeVersion = xcb_composite_query_version(c, 0, 4);
  auto renderVersion = xcb_render_query_version(c, 0, 11);
  auto xfixesVersion = xcb_xfixes_query_version(c, 5, 0);
  std::optional<xcb_damage_query_version_cookie_t> damageVersion;
  if (caps.damage) damageVersion = xcb_damage_query_version(c, 1, 1);
  auto treeCookie = xcb_query_tree(c, x.root());
  auto formatsCookie = xcb_render_query_pict_formats(c);
  auto rootPixmapCookie =
      xcb_get_property(c, 0, x.root(), x.atom(Atom::_XROOTPMAP_ID), XCB_ATOM_PIXMAP, 0, 1);
  std::string compositorSelection = "_NET_WM_CM_S" + std::to_string(screenNumber(x));
  auto compositorAtomCookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(compositorSelection.size()),
                                              compositorSelection.data());
  own(xcb_composite_query_version_reply(c, compositeVersion, nullptr));
  own(xcb_render_query_version_reply(c, renderVersion, nullptr));
  own(xcb_xfixes_query_version_reply(c, xfixesVersion, nullptr));
  if (damageVersion) own(xcb_damage_query_version_reply(c, *damageVersion, nullptr));
  auto tree = own(xcb_query_tree_reply(c, treeCookie, nullptr));
  auto formatsReply = own(xcb_render_query_pict_formats_reply(c, formatsCookie, nullptr));
  auto rootPixmapReply = own(xcb_get_property_reply(c, rootPixmapCookie, nullptr));
  auto compositorAtom = own(xcb_intern_atom_reply(c, compositorAtomCookie, nullptr));
  if (!tree || !formatsReply) return Outcome::kFailed;

  // Second round trip: every top-level window's state and geometry, the compositor's presence
  // and the background pixmap's geometry (a stale id answers with an error).
  std::vector<xcb_window_t> children(xcb_query_tree_children(tree.get()),
                                     xcb_query_tree_children(tree.get()) +
                                         xcb_query_tree_children_length(tree.get()));
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_get_geometry_cookie_t> geometryCookies;
  for (xcb_window_t child : children) {
    attributeCookies.push_back(xcb_get_window_attributes(c, child));
    geometryCookies.push_back(xcb_get_geometry(c, child));
  }
  std::optional<xcb_get_selection_owner_cookie_t> ownerCookie;
  if (compositorAtom) ownerCookie = xcb_get_selection_owner(c, compositorAtom->atom);
  xcb_pixmap_t rootPixmap = XCB_NONE;
  std::optional<xcb_get_geometry_cookie_t> rootPixmapGeometry;
  if (rootPixmapReply && rootPixmapReply->format == 32 &&
      xcb_get_property_value_length(rootPixmapReply.get()) >= 4) {
    rootPixmap = *static_cast<xcb_pixmap_t*>(xcb_get_property_value(rootPixmapReply.get()));
    rootPixmapGeometry = xcb_get_geometry(c, rootPixmap);
  }

  std::set<xcb_window_t> topLevel(children.begin(), children.end());
  std::set<xcb_window_t> excludedTop;
  std::vector<xcb_window_t> unresolved;
  for (uint32_t id : excluding) {
    if (topLevel.count(id) != 0) {
      excludedTop.insert(id);
    } else {
      unresolved.push_back(id);
    }
  }

  struct Candidate {
    xcb_window_t id;
    Area outer;
    int16_t border;
    xcb_visualid_t visual;
  };
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < children.size(); ++i) {
    auto attributes = own(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
    auto geometry = own(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
    // A window that vanished since the tree was read answers with an error: it is not painted.
    if (!attributes || !geometry) continue;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    Area outer{geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
               geometry->height + 2 * geometry->border_width};
    if (overlap(outer, visible).empty()) continue;
    candidates.push_back(
        Candidate{children[i], outer, static_cast<int16_t>(geometry->border_width), attributes->visual});
  }
  bool compositorRunning = false;
  if (ownerCookie) {
    auto owner = own(xcb_get_selection_owner_reply(c, *ownerCookie, nullptr));
    compositorRunning = owner && owner->owner != XCB_NONE;
  }
  if (rootPixmapGeometry) {
    auto geometry = own(xcb_get_geometry_reply(c, *rootPixmapGeometry, nullptr));
    if (!geometry || geometry->depth != x.screen()->root_depth) rootPixmap = XCB_NONE;
  }

  // A client window names its frame: walk up from each id that is not itself top-level, one
  // level of all of them per round trip.
  for (int level = 0; level < kMaxAncestry && !unresolved.empty(); ++level) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (xcb_window_t id : unresolved) cookies.push_back(xcb_query_tree(c, id));
    std::vector<xcb_window_t> next;
    for (size_t i = 0; i < unresolved.size(); ++i) {
      auto reply = own(xcb_query_tree_reply(c, cookies[i], nullptr));
      if (!reply || reply->parent == XCB_NONE) continue;
      if (reply->parent == x.root()) {
        excludedTop.insert(unresolved[i]);
      } else {
        next.push_back(reply->parent);
      }
    }
    unresolved = std::move(next);
  }

  std::vector<Window> windows;
  bool anyExcluded = false;
  for (const Candidate& candidate : candidates) {
    if (excludedTop.count(candidate.id) != 0) {
      anyExcluded = true;
      continue;
    }
    windows.push_back(Window{candidate.id, candidate.outer, candidate.border, candidate.visual, 0, 0});
  }
  if (!anyExcluded) return Outcome::kNothingExcluded;

  Formats formats = readFormats(*formatsReply);
  auto rootFormat = formats.byVisual.find(x.screen()->root_visual);
  if (rootFormat == formats.byVisual.end()) return Outcome::kFailed;
  std::unique_ptr<Composer> made(new Composer(x));
  made->monitor_ = monitor;
  made->screen_ = screen;
  made->setUp(bandRows, std::move(windows), rootFormat->second, formats, rootPixmap, compositorRunning);
  made->waitForRepaints();
  if (x.failed()) return Outcome::kFailed;
  *composer = std::move(made);
  return Outcome::kReady;
}

Composer::Formats Composer::readFormats(const xcb_render_query_pict_formats_reply_t& reply) {
  Formats formats;
  for (auto f = xcb_render_query_pict_formats_formats_iterator(&reply); f.rem > 0;
       xcb_render_pictforminfo_next(&f)) {
    if (f.data->direct.alpha_mask != 0) formats.withAlpha.insert(f.data->id);
  }
  for (auto s = xcb_render_query_pict_formats_screens_iterator(&reply); s.rem > 0;
       xcb_render_pictscreen_next(&s)) {
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem > 0;
         xcb_render_pictdepth_next(&d)) {
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem > 0;
           xcb_render_pictvisual_next(&v)) {
        formats.byVisual[v.data->visual] = v.data->format;
      }
    }
  }
  return formats;
}

void Composer::setUp(int64_t bandRows, std::vector<Window> windows, xcb_render_pictformat_t rootFormat,
                     const Formats& formats, xcb_pixmap_t rootPixmap, bool compositorRunning) {
  xcb_connection_t* c = x_.raw();
  // Automatic redirection keeps the screen as it is and gives every child of the root a pixmap
  // holding its own contents, covered parts included once the program has repainted them.
  xcb_composite_redirect_subwindows(c, x_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const bool damage = x_.capabilities().damage;
  for (Window& window : windows) {
    if (damage) {
      uint32_t id = xcb_generate_id(c);
      xcb_damage_create(c, id, window.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      damages_.push_back(id);
    }
  }

  const Area visible = overlap(monitor_, screen_);
  if (rootPixmap != XCB_NONE) {
    // The desktop's wallpaper, as setters publish it; tiled in case it is smaller than the screen.
    background_ = Background::kRootPixmap;
    backgroundPicture_ = xcb_generate_id(c);
    uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
    xcb_render_create_picture(c, backgroundPicture_, rootPixmap, rootFormat, XCB_RENDER_CP_REPEAT, &repeat);
    backgroundArea_ = screen_;
  } else if (!compositorRunning) {
    // The root's own background cannot be read directly. A window whose background is its
    // parent's shows it; mapped below every other window it changes nothing on screen, and takes
    // no input. Under a compositor its pixmap would hold the composited screen instead.
    background_ = Background::kWindow;
    backgroundWindow_ = xcb_generate_id(c);
    uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, backgroundWindow_, x_.root(),
                      static_cast<int16_t>(visible.x), static_cast<int16_t>(visible.y),
                      static_cast<uint16_t>(visible.width), static_cast<uint16_t>(visible.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    uint32_t noInput = xcb_generate_id(c);
    xcb_xfixes_create_region(c, noInput, 0, nullptr);
    xcb_xfixes_set_window_shape_region(c, backgroundWindow_, XCB_SHAPE_SK_INPUT, 0, 0, noInput);
    regions_.push_back(noInput);
    uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, backgroundWindow_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_map_window(c, backgroundWindow_);
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, backgroundWindow_, pixmap);
    pixmaps_.push_back(pixmap);
    backgroundPicture_ = xcb_generate_id(c);
    xcb_render_create_picture(c, backgroundPicture_, pixmap, rootFormat, 0, nullptr);
    backgroundArea_ = visible;
  }
  // else: under a compositor without a published wallpaper, black.

  for (Window& window : windows) {
    auto format = formats.byVisual.find(window.visual);
    if (format == formats.byVisual.end()) continue;
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, window.id, pixmap);
    pixmaps_.push_back(pixmap);
    window.picture = xcb_generate_id(c);
    xcb_render_create_picture(c, window.picture, pixmap, format->second, 0, nullptr);
    // Shaped windows (round clocks, eyes) paint only inside their shape. The region is relative
    // to the window's inside; the pixmap starts at the outer corner of the border.
    uint32_t region = xcb_generate_id(c);
    xcb_xfixes_create_region_from_window(c, region, window.id, XCB_SHAPE_SK_BOUNDING);
    xcb_xfixes_set_picture_clip_region(c, window.picture, region, window.border, window.border);
    regions_.push_back(region);
    window.op = formats.withAlpha.count(format->second) != 0 ? XCB_RENDER_PICT_OP_OVER
                                                               : XCB_RENDER_PICT_OP_SRC;
    windows_.push_back(window);
  }

  band_ = xcb_generate_id(c);
  xcb_create_pixmap(c, x_.screen()->root_depth, band_, x_.root(), static_cast<uint16_t>(monitor_.width),
                    static_cast<uint16_t>(bandRows));
  bandPicture_ = xcb_generate_id(c);
  xcb_render_create_picture(c, bandPicture_, band_, rootFormat, 0, nullptr);
}

void Composer::waitForRepaints() {
  xcb_connection_t* c = x_.raw();
  // A round trip: the redirection has happened and the damage trackers exist from here on.
  own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (damages_.empty()) return;
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  const uint8_t notify = static_cast<uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
  const Clock::time_point cap = Clock::now() + kRepaintCap;
  Clock::time_point quiet = Clock::now() + kRepaintQuiet;
  while (!x_.failed()) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // Errors from windows that vanished meanwhile arrive here too; they change nothing.
      if ((event->response_type & 0x7f) == notify) {
        auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        // Re-arm: a tracker reports again only once its region has been emptied.
        xcb_damage_subtract(c, damaged->damage, XCB_NONE, XCB_NONE);
        quiet = Clock::now() + kRepaintQuiet;
      }
      std::free(event);
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = std::min(quiet, cap);
    if (now >= until) break;
    xcb_flush(c);
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    poll(&fd, 1, static_cast<int>(wait.count()));
  }
}

xcb_drawable_t Composer::compose(int64_t top, int64_t rows) {
  xcb_connection_t* c = x_.raw();
  const Area band{monitor_.x, monitor_.y + top, monitor_.width, rows};
  const Area inside = overlap(band, screen_);
  auto paint = [&](uint8_t op, xcb_render_picture_t source, const Area& origin, const Area& area) {
    xcb_render_composite(c, op, source, XCB_NONE, bandPicture_, static_cast<int16_t>(area.x - origin.x),
                         static_cast<int16_t>(area.y - origin.y), 0, 0,
                         static_cast<int16_t>(area.x - band.x), static_cast<int16_t>(area.y - band.y),
                         static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height));
  };
  xcb_rectangle_t whole{0, 0, static_cast<uint16_t>(band.width), static_cast<uint16_t>(band.height)};
  xcb_render_color_t black{0, 0, 0, 0xffff};
  xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, bandPicture_, black, 1, &whole);
  if (background_ != Background::kBlack) {
    Area area = overlap(inside, backgroundArea_);
    if (!area.empty()) paint(XCB_RENDER_PICT_OP_SRC, backgroundPicture_, backgroundArea_, area);
  }
  for (const Window& window : windows_) {
    Area area = overlap(inside, window.outer);
    if (!area.empty()) paint(window.op, window.picture, window.outer, area);
  }
  return band_;
}

Composer::~Composer() {
  xcb_connection_t* c = x_.raw();
  for (const Window& window : windows_) xcb_render_free_picture(c, window.picture);
  if (backgroundPicture_ != 0) xcb_render_free_picture(c, backgroundPicture_);
  if (bandPicture_ != 0) xcb_render_free_picture(c, bandPicture_);
  if (band_ != 0) xcb_free_pixmap(c, band_);
  for (xcb_pixmap_t pixmap : pixmaps_) xcb_free_pixmap(c, pixmap);
  for (uint32_t region : regions_) xcb_xfixes_destroy_region(c, region);
  for (uint32_t damage : damages_) xcb_damage_destroy(c, damage);
  if (backgroundWindow_ != 0) xcb_destroy_window(c, backgroundWindow_);
  xcb_composite_unredirect_subwindows(c, x_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
}

}  // namespace zivra::platform::x11
