// What a wlr-screencopy frame object reports, gathered from its events. Only files in
// platform/wlroots/ include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/wlroots/wayland_objects.h"

namespace zivra::platform::wlroots {

struct ShmFormat {
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

// A damaged box in the frame's buffer coordinates (pixels).
struct DamageBox {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct FrameEvents {
  std::optional<ShmFormat> shm;  // the shared-memory buffer the frame wants
  bool bufferDone = false;       // every buffer type has been described (version 3)
  uint32_t flags = 0;            // y_invert
  std::vector<DamageBox> damage;
  bool ready = false;
  bool failed = false;

  // The buffer is described: with version 3 once buffer_done came, before it once the shm
  // buffer was described (the only kind those versions know).
  bool described(uint32_t version) const {
    return failed || bufferDone || (version < 3 && shm.has_value());
  }
  bool answered() const { return ready || failed; }
};

// Sets `events` as the listener of `frame`: every event of the frame is recorded there. The
// frame must not outlive `events`.
void listenToFrame(zwlr_screencopy_frame_v1* frame, FrameEvents* events);

}  // namespace zivra::platform::wlroots
