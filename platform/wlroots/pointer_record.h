// Where zivra last moved the pointer of a Wayland compositor, kept between runs. No Wayland
// protocol tells a client where the pointer is, so the snapshot's pointer on this platform is the
// last point a run of zivra moved it to (a person's hand may have moved it since).
//
// The record is a file private to the user, $XDG_RUNTIME_DIR/zivra/pointer-<socket>, holding
// the compositor socket's identity (device, inode and change time: a compositor started afresh
// on the same name makes a new socket, and the old record no longer counts) and the point.
#pragma once

#include <optional>
#include <string>

#include "base/geometry.h"

namespace zivra::platform::wlroots {

// The socket a Wayland client reaches for `display` (a name under XDG_RUNTIME_DIR, or an
// absolute path; empty: WAYLAND_DISPLAY, else "wayland-0"); empty when XDG_RUNTIME_DIR is unset
// for a relative name.
std::string waylandSocketPath(const std::string& display);

class PointerRecord {
 public:
  // The record of the compositor listening on `socketPath`. Without XDG_RUNTIME_DIR, or without
  // a socket there, nothing is kept: last() is none and remember() does nothing.
  explicit PointerRecord(const std::string& socketPath);

  // The point last remembered for this compositor; none when there is none, or it was
  // remembered for an earlier compositor on the same socket name.
  std::optional<Point> last() const;
  // Keeps `point` as the last point. False when it could not be written.
  bool remember(const Point& point) const;

 private:
  std::string path_;      // the record file; empty when nothing is kept
  std::string identity_;  // the socket's identity as the record spells it
};

}  // namespace zivra::platform::wlroots
