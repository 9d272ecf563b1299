// A monitor's picture recomposed without chosen windows: the root background, then every other
// viewable top-level window's own contents, bottom to top, so what lies behind a left-out window
// shows. Only files in platform/ include this header.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {

// A rectangle in root pixels.
struct Area {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Area&) const = default;
};

// The overlap of two areas; an empty area when they do not overlap.
Area overlap(const Area& a, const Area& b);

class Composer {
 public:
  enum class Outcome {
    kReady,            // windows are left out: compose() paints the bands
    kNothingExcluded,  // no named window is a viewable top-level window on the monitor
    kFailed,           // the server lacks an extension or refused the set-up
  };

  // Finds the windows to leave out and, if there are any, redirects the root's children into
  // off-screen pixmaps (Composite, automatic: the screen does not change), prepares a picture of
  // each window to paint and of the background, and waits until the windows have repainted what
  // the redirection uncovered (Damage quiet for a moment, with a short cap). `monitor` is the
  // area to compose; `bandRows` the most rows compose() will be asked for at once. `composer`
  // receives the composer when the outcome is kReady. The connection must outlive it; closing
  // the connection undoes the redirection.
  static Outcome prepare(const XConnection& x, const Area& monitor, int64_t bandRows,
                         const std::vector<uint32_t>& excluding, std::unique_ptr<Composer>* composer);
  ~Composer();
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  // Sends the requests that paint monitor rows [top, top + rows) into the top of the band
  // pixmap (black outside the root window) and returns the pixmap. Nothing is waited for: a
  // later request on the same connection sees the band painted.
  xcb_drawable_t compose(int64_t top, int64_t rows);

 private:
  struct Window {
    xcb_window_t id = 0;
    Area outer;  // root coordinates, border included
    int16_t border = 0;
    xcb_visualid_t visual = 0;
    xcb_render_picture_t picture = 0;
    uint8_t op = 0;  // Src for opaque windows, Over for windows with an alpha channel
  };
  // The Render format of each visual, and the formats with an alpha channel.
  struct Formats {
    std::map<xcb_visualid_t, xcb_render_pictformat_t> byVisual;
    std::set<xcb_render_pictformat_t> withAlpha;
  };
  enum class Background { kBlack, kRootPixmap, kWindow };

  explicit Composer(const XConnection& x) : x_(x) {}
  static Formats readFormats(const xcb_render_query_pict_formats_reply_t& reply);
  void setUp(int64_t bandRows, std::vector<Window> windows, xcb_render_pictformat_t rootFormat,
             const Formats& formats, xcb_pixmap_t rootPixmap, bool compositorRunning);
  void waitForRepaints();

  const XConnection& x_;
  Area monitor_;
  Area screen_;
  std::vector<Window> windows_;
  Background background_ = Background::kBlack;
  xcb_render_picture_t backgroundPicture_ = 0;
  Area backgroundArea_;  // where backgroundPicture_'s origin lies, in root coordinates
  xcb_window_t backgroundWindow_ = 0;
  xcb_pixmap_t band_ = 0;
  xcb_render_picture_t bandPicture_ = 0;
  std::vector<uint32_t> damages_;
  std::vector<xcb_pixmap_t> pixmaps_;
  std::vector<uint32_t> regions_;
};

}  // namespace zivra::platform::x11
