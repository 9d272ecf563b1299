// Pictures of one monitor, read from the X server in bands of rows: the screen as it is shown,
// or recomposed with chosen windows left out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/capture_reader.h"

namespace zivra::platform::x11 {

class XConnection;

// True iff the server offers Composite and Render, which reading a monitor with windows left
// out needs; false without a server.
bool compositeCaptureAvailable(XConnection* x);

class X11ScreenReader final : public ScreenReader {
 public:
  // Opens a connection of its own (so it may run on any thread) and finds the active monitor
  // whose id is `monitorId`; a server that lists no monitors (no RandR) has one, the root window,
  // whatever the id. `excluding` names windows to leave out, by client or frame id; ids that name
  // no viewable top-level window on the monitor change nothing. With `within` (root coordinates,
  // whole pixels), only the part of the monitor inside it is read, and "the monitor" below means
  // that part. None when no server is reachable, no monitor has that id, the monitor (or its part
  // within) is empty, the server's pixel format is not 24-bit colour in 32-bit pixels, or windows
  // are to be left out and the server lacks Composite, Render or XFixes.
  static std::unique_ptr<X11ScreenReader> open(uint32_t monitorId, const std::vector<uint32_t>& excluding,
                                               const std::optional<Rect>& within = std::nullopt);
  ~X11ScreenReader() override;
  X11ScreenReader(const X11ScreenReader&) = delete;
  X11ScreenReader& operator=(const X11ScreenReader&) = delete;

  int64_t width() const override;
  int64_t height() const override;

  // The ids the reader's own connection gives its windows: those with (id & ~mask) == base.
  // Leaving windows out makes such windows (a background below all others), which a watcher of
  // the screen's windows tells from everyone else's.
  struct IdRange {
    uint32_t base = 0;
    uint32_t mask = 0;
    bool operator==(const IdRange&) const = default;
  };
  IdRange ownWindowIds() const;

  // Bands of about 256 KiB, through shared memory where the server allows it. Parts of the
  // monitor outside the root window are black.
  bool read(const Sink& sink) override;

 private:
  struct State;
  explicit X11ScreenReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zivra::platform::x11
