// Watching what the X server reports as drawn (the DAMAGE extension): into the root window and
// every window inside it, and top-level windows the window manager manages being created or
// mapped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/damage_watch.h"
#include "platform/x11/capture_reader.h"

namespace zivra::platform::x11 {

class XConnection;

class X11DamageWatch final : public DamageWatch {
 public:
  // Starts watching on the run's connection `x`, which must outlive the watch; none without a
  // server or when the server lacks DAMAGE. Costs no round trip; the requests go out with the
  // connection's next ones, or with the first look.
  static std::unique_ptr<X11DamageWatch> start(XConnection* x);
  ~X11DamageWatch() override;
  X11DamageWatch(const X11DamageWatch&) = delete;
  X11DamageWatch& operator=(const X11DamageWatch&) = delete;

  Seen sinceLastLook(const Rect& area) override;
  std::optional<Change> nextChange(const Rect& area, Clock::time_point deadline) override;
  void ignoreWindowsMadeBy(const ScreenReader& reader) override;
  int descriptor() const override;

 private:
  X11DamageWatch(XConnection& x, uint32_t damage, uint8_t notifyEvent, uint32_t createdAt);

  XConnection& x_;
  uint32_t damage_;
  uint8_t notifyEvent_;
  // The request that created the watch: the report of the whole root window the server sends
  // on creation carries its sequence number.
  uint32_t createdAt_;
  std::vector<X11ScreenReader::IdRange> ignored_;
  bool ignoredWindow(uint32_t window) const;
};

}  // namespace zivra::platform::x11
