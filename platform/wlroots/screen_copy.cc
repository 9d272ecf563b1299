/*
 * Fetches one screen picture in two exchanges with the compositor. First open() requests a frame,
 * attaches a FrameEvents to it and dispatches the connection until the wanted buffer is described,
 * refusing layouts that cannot be converted. Then read() makes a shared-memory buffer of just that
 * description, requests the copy and dispatches again until the frame is ready or failed. State
 * carries the frame and its events from one step to the other. Rows already in BGRX order go to
 * the sink from the shared memory, and the rest through toBgrx().
 */
#include "platform/wlroots/screen_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/wlroots/screencopy_frame.h"
#include "platform/wlroots/shm_buffer.h"
#include "platform/wlroots/wayland_connection.h"

namespace zivra::platform::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

// The compositor answers a copy with its next frame; one that draws nothing for this long is
// taken as stuck.
constexpr std::chrono::milliseconds kCopyTimeout{5000};
// As the X reader's bands: few hand-overs, little scratch memory when converting.
constexpr size_t kBandBytes = 256 * 1024;
constexpr size_t kPixelBytes = 4;

bool handedOnAsIs(uint32_t format) {
  return format == kFormatXrgb8888 || format == kFormatArgb8888;
}
bool swapsRedAndBlue(uint32_t format) {
  return format == kFormatXbgr8888 || format == kFormatAbgr8888;
}

}  // namespace

// Output rows are packed without gaps even when `stride` is larger than a row, so rows are handled
// one at a time. `out` must not overlap `rows`: the swap writes a pixel's first byte before it
// reads the input's first byte. An unknown format returns before anything is written.
bool toBgrx(uint32_t format, const uint8_t* rows, size_t stride, int64_t width, int64_t count,
            uint8_t* out) {
  const size_t rowBytes = static_cast<size_t>(width) * kPixelBytes;
  if (handedOnAsIs(format)) {
    for (int64_t row = 0; row < count; ++row) {
      std::memcpy(out + static_cast<size_t>(row) * rowBytes, rows + static_cast<size_t>(row) * stride,
                  rowBytes);
    }
    return true;
  }
  if (!swapsRedAndBlue(format)) return false;
  for (int64_t row = 0; row < count; ++row) {
    const uint8_t* in = rows + static_cast<size_t>(row) * stride;
    uint8_t* to = out + static_cast<size_t>(row) * rowBytes;
    // Input bytes 11 22 33 FF come out as 33 22 11 00: the outer channels trade places, green
    // stays and the last byte is cleared.
    for (int64_t x = 0; x < width; ++x, in += kPixelBytes, to += kPixelBytes) {
      // Memory holds red, green, blue, pad: the word 0xPPBBGGRR.
      to[0] = in[2];
      to[1] = in[1];
      to[2] = in[0];
      to[3] = 0;
    }
  }
  return true;
}

// Lives on the heap because the frame's listener holds the address of `events`; moving the owning
// pointer into the ScreenCopy leaves that address unchanged.
struct ScreenCopy::State {
  // Not owned: the connection must stay alive until read() is done.
  WaylandConnection* connection = nullptr;
  ScreencopyFramePtr frame;
  FrameEvents events;
  Rect area;
  // Set by the first read(), whether or not it succeeds.
  bool used = false;
};

std::unique_ptr<ScreenCopy> ScreenCopy::open(WaylandConnection& connection, uint32_t outputId,
                                             const std::optional<Rect>& within) {
  zwlr_screencopy_manager_v1* manager = connection.screencopyManager();
  wl_output* outputObject = connection.outputObject(outputId);
  if (manager == nullptr || outputObject == nullptr) return nullptr;
  const OutputInfo* output = nullptr;
  for (const OutputInfo& candidate : connection.outputs()) {
    if (candidate.id == outputId) output = &candidate;
  }
  auto state = std::make_unique<State>();
  state->connection = &connection;
  state->area = output->logical;
  if (within) {
    std::optional<Rect> part = intersection(output->logical, *within);
    if (!part) return nullptr;
    // Whole layout units, covering every point of the part.
    const double left = std::floor(part->minX()), top = std::floor(part->minY());
    // Edges round outward: a part from x = 10.4 to 20.2 becomes 10 to 21, so 11 units are
    // requested.
    const double right = std::ceil(part->maxX()), bottom = std::ceil(part->maxY());
    // An empty part lying on a whole unit, such as 10 to 10, has no width even after rounding.
    if (right <= left || bottom <= top) return nullptr;
    state->area = Rect{left, top, right - left, bottom - top};
    // The region is given relative to the output, in its layout units.
    state->frame.reset(zwlr_screencopy_manager_v1_capture_output_region(
        manager, /*overlay_cursor=*/0, outputObject,
        static_cast<int32_t>(left - output->logical.x), static_cast<int32_t>(top - output->logical.y),
        static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)));
  } else {
    state->frame.reset(
        zwlr_screencopy_manager_v1_capture_output(manager, /*overlay_cursor=*/0, outputObject));
  }
  // Attached before the connection is dispatched again, since events arriving on an object without
  // a listener are lost.
  listenToFrame(state->frame.get(), &state->events);
  const uint32_t version = connection.screencopyVersion();
  State& s = *state;
  // A failed frame also counts as described, which ends the wait early; the failure is sorted out
  // just below.
  if (!connection.dispatchUntil([&] { return s.events.described(version); },
                                Clock::now() + kCopyTimeout)) {
    return nullptr;
  }
  if (s.events.failed || !s.events.shm) return nullptr;
  const ShmFormat& shm = *s.events.shm;
  if (!handedOnAsIs(shm.format) && !swapsRedAndBlue(shm.format)) return nullptr;
  // Later code divides by the row length and reads width * 4 bytes from each row. A width of 1920
  // therefore needs a stride of at least 7680.
  if (shm.width == 0 || shm.height == 0 || shm.stride < shm.width * kPixelBytes) return nullptr;
  return std::unique_ptr<ScreenCopy>(new ScreenCopy(std::move(state)));
}

ScreenCopy::ScreenCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScreenCopy::~ScreenCopy() = default;

// The description is dereferenced unchecked here and in height() and read(), because open() builds
// no ScreenCopy without one.
int64_t ScreenCopy::width() const { return state_->events.shm->width; }
int64_t ScreenCopy::height() const { return state_->events.shm->height; }
const Rect& ScreenCopy::area() const { return state_->area; }

bool ScreenCopy::read(const Sink& sink) {
  if (state_->used) return false;
  // Marked before any work, so a failed attempt cannot be repeated: the protocol lets a frame be
  // copied only once.
  state_->used = true;
  // A copy, so the sizes used below stay those the buffer was created with even if another buffer
  // event is recorded during the wait.
  const ShmFormat shm = *state_->events.shm;
  std::unique_ptr<ShmBuffer> buffer =
      ShmBuffer::create(state_->connection->shm(), static_cast<int32_t>(shm.width),
                        static_cast<int32_t>(shm.height), static_cast<int32_t>(shm.stride), shm.format);
  if (!buffer) return false;
  zwlr_screencopy_frame_v1_copy(state_->frame.get(), buffer->buffer());
  FrameEvents& events = state_->events;
  if (!state_->connection->dispatchUntil([&] { return events.answered(); },
                                         Clock::now() + kCopyTimeout) ||
      events.failed) {
    return false;
  }

  const int64_t width = shm.width, height = shm.height;
  const bool flipped = (events.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  const size_t rowBytes = static_cast<size_t>(width) * kPixelBytes;
  // A row of 1920 pixels is 7680 bytes, giving 262144 / 7680 = 34 rows per band. Rows longer than
  // a band would give 0, and the loops below would never advance, hence the minimum of 1.
  const int64_t bandRows = std::max<int64_t>(1, static_cast<int64_t>(kBandBytes / rowBytes));
  // Pixels already in the order the capture code takes are handed on straight from the shared
  // memory; the others pass through a band of scratch memory, row by row when upside down.
  if (handedOnAsIs(shm.format) && !flipped) {
    for (int64_t top = 0; top < height; top += bandRows) {
      sink(PixelRows{buffer->data() + static_cast<size_t>(top) * shm.stride, shm.stride, width,
                     std::min(bandRows, height - top)});
    }
    return true;
  }
  std::vector<uint8_t> band(static_cast<size_t>(bandRows) * rowBytes);
  for (int64_t top = 0; top < height; top += bandRows) {
    const int64_t rows = std::min(bandRows, height - top);
    for (int64_t row = 0; row < rows; ++row) {
      // With 1080 rows upside down, output row 0 comes from row 1079 of the buffer and output row
      // 1079 from row 0.
      const int64_t source = flipped ? height - 1 - (top + row) : top + row;
      // The result needs no check, as open() accepted only formats that toBgrx() converts.
      toBgrx(shm.format, buffer->data() + static_cast<size_t>(source) * shm.stride, shm.stride, width,
             1, band.data() + static_cast<size_t>(row) * rowBytes);
    }
    // The last band may be shorter: 1080 rows in bands of 34 end with one of 26. The scratch
    // memory is overwritten by the next band.
    sink(PixelRows{band.data(), rowBytes, width, rows});
  }
  return true;
}

}  // namespace zivra::platform::wlroots
