/*
 * Records the events of a screencopy frame in the FrameEvents given to listenToFrame(). The
 * callbacks run while the connection is dispatched and only store what arrived, so the waiting
 * code decides what to do by testing described() and answered() between events.
 */
#include "platform/wlroots/screencopy_frame.h"

namespace zivra::platform::wlroots {
namespace {

FrameEvents& eventsOf(void* data) { return *static_cast<FrameEvents*>(data); }

void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
              uint32_t height, uint32_t stride) {
  // A later description replaces an earlier one.
  eventsOf(data).shm = ShmFormat{format, width, height, stride};
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) { eventsOf(data).flags = flags; }
void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  eventsOf(data).ready = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { eventsOf(data).failed = true; }
void onDamage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t width,
              uint32_t height) {
  // Boxes accumulate until the owner resets the FrameEvents.
  eventsOf(data).damage.push_back(DamageBox{x, y, width, height});
}
// Buffers in GPU memory are never asked for: the pixels are read by the processor.
void onLinuxDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { eventsOf(data).bufferDone = true; }

// Entries are matched to events by position, so they must keep the protocol's order.
const zwlr_screencopy_frame_v1_listener kFrameListener = {
    onBuffer, onFlags, onReady, onFailed, onDamage, onLinuxDmabuf, onBufferDone};

}  // namespace

void listenToFrame(zwlr_screencopy_frame_v1* frame, FrameEvents* events) {
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, events);
}

}  // namespace zivra::platform::wlroots
