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

namespace zivra::platform {
class ScreenReader;
}

namespace zivra::frames {

struct Grabbed {
  Rect bounds;  // the main display's global bounds
  capture::Image image;
};

class ScreenGrabber {
 public:
  // REQUIRES: the run's main connection (platform::Session) is open.
  ScreenGrabber(int64_t maxLongSide, std::vector<std::string> excludeApps);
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

  // The ids of the windows the grabber's reader makes itself (see ScreenReader::ownWindowIds);
  // none while it has no reader.
  std::optional<std::pair<uint32_t, uint32_t>> ownWindowIds() const;

 private:
  int64_t maxLongSide_;
  std::vector<std::string> excludeApps_;
  displays::Display display_;
  std::unique_ptr<platform::ScreenReader> reader_;
  bool stale_ = true;
};

}  // namespace zivra::frames
