// What the frame source hands each captured frame to: the JPEG stream of the live view, the
// video of a recording. One interface, so that every consumer sees the same frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "capture/image.h"

namespace zivra::frames {

// One frame as captured: the main display scaled to the frame size, BGRX rows (capture::Image,
// the fourth byte carries nothing), showing the global rectangle `bounds`.
struct CapturedFrame {
  uint64_t number = 0;  // 1, 2, … in the order of capture
  Rect bounds;
  const capture::Image& image;
  std::chrono::steady_clock::time_point capturedAt;
};

class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  // Takes one frame; the image is valid during the call only. Returns why the consumer can take
  // no more frames (a full disk, a closed pipe), which drops it; none while it goes on. Frames
  // arrive only when the screen changed, at most `fps` a second: a consumer that needs a steady
  // rate holds the last frame itself.
  virtual std::optional<std::string> consume(const CapturedFrame& frame) = 0;
};

}  // namespace zivra::frames
