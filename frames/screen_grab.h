// Pictures of the main display for the frame source: scaled to the frame size, with the windows
// of chosen applications left out, through the reader, scaler and composition that screenshots
// use. One reader is kept from frame to frame, so that windows left out stay redirected instead
// of being redirected and given back for every frame (each of which makes the windows repaint,
// which would itself be seen as a change of the screen).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/image.h"
#include "displays/display.h"
#include "platform/platform.h"

namespace zivra::frames {

struct Grabbed {
  Rect bounds;  // the main display's global bounds
  capture::Image image;
};

class ScreenGrabber {
 public:
  ScreenGrabber(platform::Platform& platform, int64_t maxLongSide, std::vector<std::string> excludeApps);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Top-level windows came, went, moved or restacked: the next grab finds the windows to leave
  // out again and reads through a new reader.
  void layoutChanged() { stale_ = true; }

  // The main display now, its longer side scaled to at most maxLongSide. None when it cannot be
  // read (the server failed, the display vanished); the next grab starts afresh.
  std::optional<Grabbed> grab();

  // The main display's bounds as last read.
  const Rect& bounds() const { return display_.bounds; }

  // The reader of the last grab, whose own windows are no change of the screen's windows (see
  // DamageWatch::ignoreWindowsMadeBy); none while there is none.
  const platform::ScreenReader* reader() const { return reader_.get(); }

 private:
  platform::Platform& platform_;
  int64_t maxLongSide_;
  std::vector<std::string> excludeApps_;
  displays::Display display_;
  std::unique_ptr<platform::ScreenReader> reader_;
  bool stale_ = true;
};

}  // namespace zivra::frames
