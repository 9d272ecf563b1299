#include "platform/x11/capture_reader.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/x11/capture_compose.h"
#include "platform/x11/shm_segment.h"
#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {
namespace {

// Each of the two halves of the shared segment holds one band: big enough that the round trips
// stay few, small enough that the fresh pages of the segment cost little. Measured at
// 1920x1080: halving the bands makes reading alone (the stillness pass) a third slower, each
// round trip being paid in full; a screenshot run, whose scaling hides them, does not change.
constexpr size_t kBandBytes = 256 * 1024;
constexpr size_t kPixelBytes = 4;

// Pixels must arrive as the capture code reads them: 32 bits each, blue in the lowest byte,
// rows without padding (a 32-bit scanline pad).
bool usablePixelFormat(const XConnection& x) {
  const xcb_setup_t* setup = xcb_get_setup(x.raw());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  const xcb_screen_t* screen = x.screen();
  bool formatOk = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) {
      formatOk = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
  }
  if (!formatOk) return false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
               v.data->blue_mask == 0xff;
      }
    }
  }
  return false;
}

Area rootArea(const XConnection& x) {
  return Area{0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels};
}

// The rectangle of the active monitor named `id`; the root window when the server lists no
// monitors; none when it lists some and none has that name.
std::optional<Area> monitorArea(const XConnection& x, uint32_t id) {
  if (!x.capabilities().randr) return rootArea(x);
  auto versionCookie = xcb_randr_query_version(x.raw(), 1, 5);
  auto monitorsCookie = xcb_randr_get_monitors(x.raw(), x.root(), /*get_active=*/1);
  auto version = own(xcb_randr_query_version_reply(x.raw(), versionCookie, nullptr));
  auto reply = own(xcb_randr_get_monitors_reply(x.raw(), monitorsCookie, nullptr));
  if (!reply || xcb_randr_get_monitors_monitors_length(reply.get()) == 0) return rootArea(x);
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    if (it.data->name == id) {
      return Area{it.data->x, it.data->y, it.data->width, it.data->height};
    }
  }
  return std::nullopt;
}

// A reader's connection and shared segment, kept between reads of one run. The stillness wait
// reads the screen every tenth of a second and the screenshot reads it once more: a fresh
// connection costs a round trip or two, and a fresh segment is paid page by page on both sides
// of the connection when first touched (about 17 us a page on a virtual machine).
struct ReaderLink {
  std::unique_ptr<XConnection> x;
  std::unique_ptr<ShmSegment> shm;  // declared after x: it goes first
};

// The one idle link of the process. A reader takes it or opens a link of its own, and gives it
// back when done, so a reader left running past its wait never shares a connection with the
// next. Never destroyed: a reader may still run on its detached thread when the process ends.
class IdleLink {
 public:
  static IdleLink& instance() {
    static IdleLink* idle = new IdleLink;
    return *idle;
  }
  std::optional<ReaderLink> take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::optional<ReaderLink> link = std::move(link_);
    link_.reset();
    return link;
  }
  void giveBack(ReaderLink link) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!link_) link_ = std::move(link);
  }

 private:
  std::mutex lock_;
  std::optional<ReaderLink> link_;
};

}  // namespace

bool compositeCaptureAvailable(XConnection* x) {
  return x != nullptr && x->capabilities().composite && x->capabilities().render;
}

struct X11ScreenReader::State {
  ReaderLink link;
  Area monitor;
  int64_t bandRows = 1;
  std::unique_ptr<Composer> composer;
};

X11ScreenReader::X11ScreenReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11ScreenReader::~X11ScreenReader() {
  XConnection* x = state_->link.x.get();
  if (x == nullptr) return;
  if (state_->composer) {
    // The composer's windows and pixmaps go before the connection is handed on, and so do the
    // damage reports it leaves queued: the next reader must not take them for fresh repaints.
    state_->composer.reset();
    own(xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(x->raw())) std::free(event);
  }
  if (!x->failed()) IdleLink::instance().giveBack(std::move(state_->link));
}

int64_t X11ScreenReader::width() const { return state_->monitor.width; }
int64_t X11ScreenReader::height() const { return state_->monitor.height; }

X11ScreenReader::IdRange X11ScreenReader::ownWindowIds() const {
  const xcb_setup_t* setup = xcb_get_setup(state_->link.x->raw());
  return IdRange{setup->resource_id_base, setup->resource_id_mask};
}

std::unique_ptr<X11ScreenReader> X11ScreenReader::open(uint32_t monitorId, const std::vector<uint32_t>& excluding,
                                                       const std::optional<Rect>& within) {
  auto state = std::make_unique<State>();
  if (std::optional<ReaderLink> idle = IdleLink::instance().take()) {
    state->link = std::move(*idle);
  } else {
    state->link.x = XConnection::open();
  }
  const XConnection* x = state->link.x.get();
  if (x == nullptr || !usablePixelFormat(*x)) return nullptr;
  std::optional<Area> monitor = monitorArea(*x, monitorId);
  if (monitor && within) {
    // Bands, composition and the picture then cover the part alone; nothing else changes.
    Area part{std::llround(within->minX()), std::llround(within->minY()), std::llround(within->width),
              std::llround(within->height)};
    monitor = overlap(*monitor, part);
  }
  if (!monitor || monitor->empty()) return nullptr;
  state->monitor = *monitor;
  size_t rowBytes = static_cast<size_t>(monitor->width) * kPixelBytes;
  state->bandRows = std::clamp<int64_t>(static_cast<int64_t>(kBandBytes / rowBytes), 1, monitor->height);
  if (!excluding.empty()) {
    Composer::Outcome outcome =
        Composer::prepare(*x, *monitor, state->bandRows, excluding, &state->composer);
    if (outcome == Composer::Outcome::kFailed) return nullptr;
  }
  return std::unique_ptr<X11ScreenReader>(new X11ScreenReader(std::move(state)));
}

bool X11ScreenReader::read(const Sink& sink) {
  const XConnection& x = *state_->link.x;
  xcb_connection_t* c = x.raw();
  const Area monitor = state_->monitor;
  const Area screen = rootArea(x);
  const int64_t bandRows = state_->bandRows;
  const size_t rowBytes = static_cast<size_t>(monitor.width) * kPixelBytes;
  const size_t halfBytes = rowBytes * static_cast<size_t>(bandRows);
  // Without MIT-SHM (a remote server, or one without the extension) the pixels come through
  // the socket instead.
  std::unique_ptr<ShmSegment>& shm = state_->link.shm;
  if (shm && shm->size() < 2 * halfBytes) shm.reset();
  if (!shm) shm = ShmSegment::attach(x, 2 * halfBytes);
  std::vector<uint8_t> padded;

  // One band in flight while the previous one is handed on: the server fills one half of the
  // segment while the sink reads the other.
  struct Request {
    int64_t top = 0;
    int64_t rows = 0;
    Area source;  // in the coordinates of the drawable read
    Area placed;  // where those pixels go within the band
    size_t offset = 0;
    xcb_shm_get_image_cookie_t shmCookie{};
    xcb_get_image_cookie_t imageCookie{};
  };
  auto send = [&](int64_t band) {
    Request r;
    r.top = band * bandRows;
    r.rows = std::min(bandRows, monitor.height - r.top);
    r.offset = static_cast<size_t>(band % 2) * halfBytes;
    xcb_drawable_t drawable = x.root();
    if (state_->composer) {
      drawable = state_->composer->compose(r.top, r.rows);
      r.source = Area{0, 0, monitor.width, r.rows};
      r.placed = r.source;
    } else {
      Area wanted{monitor.x, monitor.y + r.top, monitor.width, r.rows};
      r.source = overlap(wanted, screen);
      r.placed = Area{r.source.x - wanted.x, r.source.y - wanted.y, r.source.width, r.source.height};
    }
    if (r.source.empty()) return r;
    auto x16 = static_cast<int16_t>(r.source.x);
    auto y16 = static_cast<int16_t>(r.source.y);
    auto w16 = static_cast<uint16_t>(r.source.width);
    auto h16 = static_cast<uint16_t>(r.source.height);
    if (shm) {
      r.shmCookie = xcb_shm_get_image(c, drawable, x16, y16, w16, h16, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                      shm->id(), static_cast<uint32_t>(r.offset));
    } else {
      r.imageCookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x16, y16, w16, h16, ~0u);
    }
    return r;
  };
  // Hands the band on; false when its pixels did not arrive.
  auto deliver = [&](const Request& r) {
    const uint8_t* data = nullptr;
    Reply<xcb_get_image_reply_t> image = own<xcb_get_image_reply_t>(nullptr);
    const size_t sourceBytes = static_cast<size_t>(r.source.width) * kPixelBytes;
    if (!r.source.empty()) {
      size_t needed = sourceBytes * static_cast<size_t>(r.source.height);
      if (shm) {
        auto reply = own(xcb_shm_get_image_reply(c, r.shmCookie, nullptr));
        if (!reply || reply->size < needed) return false;
        data = shm->data() + r.offset;
      } else {
        image = own(xcb_get_image_reply(c, r.imageCookie, nullptr));
        if (!image || static_cast<size_t>(xcb_get_image_data_length(image.get())) < needed) return false;
        data = xcb_get_image_data(image.get());
      }
    }
    if (r.placed == Area{0, 0, monitor.width, r.rows}) {
      sink(PixelRows{data, sourceBytes, monitor.width, r.rows});
      return true;
    }
    // Part of the band lies outside the root window: black there.
    padded.assign(rowBytes * static_cast<size_t>(r.rows), 0);
    for (int64_t y = 0; y < r.placed.height; ++y) {
      std::memcpy(padded.data() + static_cast<size_t>(r.placed.y + y) * rowBytes +
                      static_cast<size_t>(r.placed.x) * kPixelBytes,
                  data + static_cast<size_t>(y) * sourceBytes, sourceBytes);
    }
    sink(PixelRows{padded.data(), rowBytes, monitor.width, r.rows});
    return true;
  };

  const int64_t bands = (monitor.height + bandRows - 1) / bandRows;
  Request current = send(0);
  for (int64_t band = 0; band < bands; ++band) {
    Request next;
    if (band + 1 < bands) next = send(band + 1);
    if (!deliver(current)) {
      if (band + 1 < bands) {
        xcb_discard_reply(c, shm ? next.shmCookie.sequence : next.imageCookie.sequence);
      }
      return false;
    }
    current = next;
  }
  return !x.failed();
}

}  // namespace zivra::platform::x11
