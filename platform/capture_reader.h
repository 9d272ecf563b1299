// Pictures of one monitor, read from the window system in bands of rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/pixel_rows.h"

namespace zivra::platform {

// A picture of one monitor (or of a part of it) being read. Made by Platform::openScreenReader;
// lives on one thread, which may be any thread.
class ScreenReader {
 public:
  // Receives the next band: full-width rows of the monitor, top to bottom, valid only during the
  // call.
  using Sink = std::function<void(const PixelRows& band)>;

  virtual ~ScreenReader() = default;

  // The monitor's size in pixels (of the part read, when only a part is).
  virtual int64_t width() const = 0;
  virtual int64_t height() const = 0;

  // Hands every row of the monitor to `sink` once, top to bottom, in bands. The pointer is never
  // in the picture. False when the window system failed on the way (rows handed on before that
  // stay handed on).
  virtual bool read(const Sink& sink) = 0;
};

}  // namespace zivra::platform
