// Pictures of one output, or of a part of it, copied by a wlroots compositor (wlr-screencopy)
// into shared memory of our own. Mirrors ScreenReader (platform/capture_reader.h): open() learns
// the picture's size, read() copies it and hands the rows on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/geometry.h"
#include "platform/pixel_rows.h"

namespace zivra::platform::wlroots {

class WaylandConnection;

// The wl_shm formats a copy may arrive in that can be handed on: 32-bit pixels with 8-bit
// channels, the padding or alpha byte ignored.
inline constexpr uint32_t kFormatArgb8888 = 0;
inline constexpr uint32_t kFormatXrgb8888 = 1;
inline constexpr uint32_t kFormatXbgr8888 = 0x34324258;  // 'XB24'
inline constexpr uint32_t kFormatAbgr8888 = 0x34324241;  // 'AB24'

// Turns `rows` rows of pixels of format `format` (one of the four above), `stride` bytes apart,
// into BGRX rows of `width` pixels at `out` (`width` * 4 bytes apart), in the same order. The
// first two formats are BGRX already in memory (little-endian 32-bit words); the others swap red
// and blue. False for any other format.
bool toBgrx(uint32_t format, const uint8_t* rows, size_t stride, int64_t width, int64_t count,
            uint8_t* out);

class ScreenCopy {
 public:
  // Receives the next band: full-width rows of the picture, top to bottom, valid only during the
  // call. Pixels are BGRX.
  using Sink = std::function<void(const PixelRows& band)>;

  // Asks the compositor for the next frame of the output whose id is `outputId`, or, with
  // `within` (layout coordinates), of the part of it inside `within`, widened to whole layout
  // units: one exchange, which tells the picture's size in pixels. The pointer is left out where
  // the compositor draws it as a cursor plane; a pointer drawn in software stays in. None when
  // the compositor offers no screencopy, no output has that id, the part within is empty, or
  // no offered buffer format can be handed on.
  static std::unique_ptr<ScreenCopy> open(WaylandConnection& connection, uint32_t outputId,
                                          const std::optional<Rect>& within = std::nullopt);
  ~ScreenCopy();
  ScreenCopy(const ScreenCopy&) = delete;
  ScreenCopy& operator=(const ScreenCopy&) = delete;

  // The picture's size in pixels (the output's scale applied).
  int64_t width() const;
  int64_t height() const;
  // The part of the layout the picture shows.
  const Rect& area() const;

  // Has the compositor copy the frame (waiting for its next one), then hands every row to `sink`
  // once, top to bottom, in bands of about 256 KiB. Once per ScreenCopy. False when the copy
  // failed or the connection broke (nothing is handed on then).
  bool read(const Sink& sink);

  struct State;

 private:
  explicit ScreenCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zivra::platform::wlroots
