// Pictures of one monitor, read from the X server in bands of rows: the screen as it is shown,
// or recomposed with chosen windows left out. Part code sees no X type here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/pixel_rows.h"

namespace zivra::platform {

// True iff the main connection's server offers Composite and Render, which reading a monitor
// with windows left out needs.
bool compositeCaptureAvailable();

class ScreenReader {
 public:
  // Receives the next band: full-width rows of the monitor, top to bottom, valid only during the
  // call.
  using Sink = std::function<void(const PixelRows& band)>;

  // Opens a connection of its own (so it may run on any thread) and finds the active monitor
  // whose id is `monitorId`; a server that lists no monitors (no RandR) has one, the root window,
  // whatever the id. `excluding` names windows to leave out, by client or frame id; ids that name
  // no viewable top-level window on the monitor change nothing. With `within` (root coordinates,
  // whole pixels), only the part of the monitor inside it is read, and "the monitor" below means
  // that part. None when no server is reachable, no monitor has that id, the monitor (or its part
  // within) is empty, the server's pixel format is not 24-bit colour in 32-bit pixels, or windows
  // are to be left out and the server lacks Composite, Render or XFixes.
  static std::unique_ptr<ScreenReader> open(uint32_t monitorId, const std::vector<uint32_t>& excluding,
                                            const std::optional<Rect>& within = std::nullopt);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // The monitor's size in pixels.
  int64_t width() const;
  int64_t height() const;

  // The ids the reader's own connection gives its windows: those with (id & ~mask) == base. Leaving
  // windows out makes such windows (a background below all others), which a watcher of the
  // screen's windows may want to tell from everyone else's.
  struct IdRange {
    uint32_t base = 0;
    uint32_t mask = 0;
    bool operator==(const IdRange&) const = default;
  };
  IdRange ownWindowIds() const;

  // Hands every row of the monitor to `sink` once, top to bottom, in bands of about 256 KiB,
  // through shared memory where the server allows it. The pointer is never in the picture. Parts
  // of the monitor outside the root window are black. False when the server failed on the way
  // (rows handed on before that stay handed on).
  bool read(const Sink& sink);

 private:
  struct State;
  explicit ScreenReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zivra::platform
