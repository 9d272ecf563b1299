/*
 * Implements the platform interface on top of the Wayland connection, sway's IPC and the pointer
 * record. One connection is opened at construction and may be null, so the methods that use it
 * check it first and fall back to an empty result or an inert object. Window queries take a fresh
 * listing every time: toplevels over the connection, views over a new IPC connection, joined and
 * with the focused window moved to the front. Screen readers open a connection of their own, while
 * input and damage watching share the platform's.
 */
#include "platform/wlroots/wlroots_platform.h"

#include <algorithm>
#include <thread>

#include "platform/files.h"
#include "platform/wlroots/outputs.h"
#include "platform/wlroots/screen_copy.h"
#include "platform/wlroots/screen_damage.h"
#include "platform/wlroots/sway_ipc.h"
#include "platform/wlroots/toplevels.h"
#include "platform/wlroots/virtual_input.h"
#include "platform/wlroots/wayland_connection.h"
#include "platform/wlroots/window_join.h"

namespace zivra::platform::wlroots {
namespace {

constexpr size_t kMaxCommBytes = 64;

// The virtual devices of one run, and the pointer record kept up to date when they finish.
class RecordingInput final : public InputSink {
 public:
  RecordingInput(WaylandConnection& connection, const PointerRecord& record)
      : input_(connection), record_(record) {}
  // Finishes here too, so the devices are ended and the last position recorded even when the
  // caller never called finish().
  ~RecordingInput() override { finish(); }
  RecordingInput(const RecordingInput&) = delete;
  RecordingInput& operator=(const RecordingInput&) = delete;

  void post(const InputEvent& event) override { input_.post(event); }
  bool pause(std::chrono::microseconds duration) override {
    bool went = input_.pause(duration);
    // A pause that reports failure may be the end of the run, so the position reached so far is
    // recorded at once.
    if (!went) remember();
    return went;
  }
  void prepareText(std::u32string_view codePoints) override { input_.prepareText(codePoints); }
  void leaveButtonsDown() override { input_.leaveButtonsDown(); }
  bool finish() override {
    bool finished = input_.finish();
    // Recorded after finishing, whether or not that succeeded, so the position is the last one the
    // devices know of.
    remember();
    return finished;
  }

 private:
  void remember() {
    // Writes only when there is a position and it differs from the one last written, so repeated
    // calls do not store the same point again.
    if (std::optional<Point> at = input_.lastPointer(); at && at != remembered_) {
      record_.remember(*at);
      remembered_ = at;
    }
  }

  VirtualInput input_;
  // Held by reference: the record, like the connection passed to the constructor, must outlive
  // this sink.
  const PointerRecord& record_;
  std::optional<Point> remembered_;
};

// Stands in without a compositor: nothing can be sent (the input gate refuses first).
class NoInput final : public InputSink {
 public:
  void post(const InputEvent&) override {}
  bool pause(std::chrono::microseconds duration) override {
    // Still waits the full time, so a sequence of pauses takes as long as it would with a
    // compositor.
    std::this_thread::sleep_for(duration);
    return true;
  }
  void prepareText(std::u32string_view) override {}
  void leaveButtonsDown() override {}
  bool finish() override { return true; }
};

// A picture of one output, with the connection it was asked on.
class CopyReader final : public ScreenReader {
 public:
  CopyReader(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<ScreenCopy> copy)
      : connection_(std::move(connection)), copy_(std::move(copy)) {}
  ~CopyReader() override {
    // The copy's objects go before the connection they were made on.
    copy_.reset();
  }
  CopyReader(const CopyReader&) = delete;
  CopyReader& operator=(const CopyReader&) = delete;

  int64_t width() const override { return copy_->width(); }
  int64_t height() const override { return copy_->height(); }
  bool read(const Sink& sink) override { return copy_->read(sink); }

 private:
  // Declared before copy_, so the default order of member destruction also takes the copy first;
  // keep this order.
  std::unique_ptr<WaylandConnection> connection_;
  std::unique_ptr<ScreenCopy> copy_;
};

// The kernel ends the name in this file with a newline, so "foot\n" is returned as "foot". None
// when the file cannot be read, for example because the process has ended.
std::optional<std::string> commandName(int64_t pid) {
  std::optional<std::string> comm = readFileBytes("/proc/" + std::to_string(pid) + "/comm", kMaxCommBytes);
  if (!comm) return std::nullopt;
  while (!comm->empty() && comm->back() == '\n') comm->pop_back();
  return comm;
}

// Sway's own focus flag decides when there is a view; the toplevel's activated state serves only
// for records without one.
bool isFront(const JoinedWindow& window, const std::vector<ToplevelInfo>& toplevels) {
  if (window.view) return window.view->focused;
  return window.toplevel && toplevels[*window.toplevel].activated;
}

// The windows as one reading gives them, with the toplevel list they were read from (needed to
// activate one).
struct WindowListing {
  // The toplevel indexes in the window records point into this list, so the two must come from the
  // same reading and stay together.
  std::unique_ptr<ToplevelList> toplevels;
  std::vector<JoinedWindow> windows;

  const std::vector<ToplevelInfo>& infos() const {
    // Static, so that the returned reference stays valid when there is no toplevel list.
    static const std::vector<ToplevelInfo> none;
    return toplevels ? toplevels->toplevels() : none;
  }
  const JoinedWindow* numbered(uint32_t number) const {
    for (const JoinedWindow& w : windows) {
      if (w.info.window == number) return &w;
    }
    return nullptr;
  }
  const JoinedWindow* front() const {
    for (const JoinedWindow& w : windows) {
      if (isFront(w, infos())) return &w;
    }
    return nullptr;
  }
};

// None when sway's socket cannot be reached, which makes joinWindows() build its records from the
// toplevels alone.
std::optional<std::vector<SwayView>> swayViews() {
  std::optional<SwayIpc> ipc = SwayIpc::connect();
  if (!ipc) return std::nullopt;
  return ipc->views();
}

// Without a connection the listing stays empty, and sway is not asked either.
WindowListing listWindows(WaylandConnection* connection, const WindowQuery& query) {
  WindowListing listing;
  if (connection == nullptr) return listing;
  listing.toplevels = ToplevelList::read(*connection);
  // The records may be reordered afterwards because their indexes refer to the toplevel list, not
  // to places in this one.
  listing.windows = joinWindows(listing.infos(), swayViews(), query);
  // Without sway's order, the toplevel holding the focus is the front-most.
  std::stable_partition(listing.windows.begin(), listing.windows.end(),
                        [&](const JoinedWindow& w) { return isFront(w, listing.infos()); });
  for (JoinedWindow& w : listing.windows) {
    w.info.layer = kNormalLayer;
    // Only records that come from a view carry a pid, so the others get no owner name.
    if (query.ownerNames && w.info.ownerPid) w.info.ownerName = commandName(*w.info.ownerPid);
  }
  return listing;
}

}  // namespace

WlrootsPlatform::WlrootsPlatform(const std::string& display)
    : display_(display), connection_(WaylandConnection::open(display)), pointer_(waylandSocketPath(display)) {}

WlrootsPlatform::~WlrootsPlatform() = default;

// A connection that was never made does not count as lost; that case shows as a null connection_
// instead.
bool WlrootsPlatform::connectionLost() { return connection_ != nullptr && connection_->failed(); }

MonitorList WlrootsPlatform::activeMonitors() {
  if (!connection_) return {};
  return monitorsFrom(connection_->outputs());
}

// Falls back to a default-constructed Monitor when there is no connection or no listed monitor has
// the main id.
Monitor WlrootsPlatform::fallbackMainMonitor() {
  MonitorList list = activeMonitors();
  for (const Monitor& monitor : list.monitors) {
    if (monitor.id == list.mainId) return monitor;
  }
  return Monitor{};
}

std::optional<Point> WlrootsPlatform::pointerLocation() { return pointer_.last(); }

// All three are needed: the seat the devices belong to, and a manager for each kind of device.
bool WlrootsPlatform::inputTrusted() {
  return connection_ && connection_->seat() != nullptr && connection_->virtualPointerManager() != nullptr &&
         connection_->virtualKeyboardManager() != nullptr;
}

bool WlrootsPlatform::screenReadable() { return connection_ && connection_->screencopyManager() != nullptr; }

std::unique_ptr<InputSink> WlrootsPlatform::inputSink() {
  if (!connection_) return std::make_unique<NoInput>();
  return std::make_unique<RecordingInput>(*connection_, pointer_);
}

std::vector<MouseAction> WlrootsPlatform::releasesOfHeldButtons() { return {}; }

ReleasedInput WlrootsPlatform::releaseHeldInput() { return {}; }

std::vector<WindowInfo> WlrootsPlatform::windows(const WindowQuery& query) {
  std::vector<WindowInfo> infos;
  // The loop binds to a member of the temporary listing, which keeps the whole listing alive until
  // the loop ends; the records can therefore be moved out.
  for (JoinedWindow& w : listWindows(connection_.get(), query).windows) infos.push_back(std::move(w.info));
  return infos;
}

std::optional<FrontmostOwner> WlrootsPlatform::frontmostOwner() {
  // Asks for classes because the answer includes the application id, which is left unset
  // otherwise.
  WindowListing listing = listWindows(connection_.get(), {.classes = true});
  const JoinedWindow* front = listing.front();
  // The pid comes from sway's views, so without them there is no answer even when a window has the
  // focus.
  if (front == nullptr || !front->info.ownerPid) return std::nullopt;
  return FrontmostOwner{*front->info.ownerPid, std::nullopt, front->info.applicationId};
}

std::optional<uint32_t> WlrootsPlatform::focusedWindow() {
  WindowListing listing = listWindows(connection_.get(), {});
  const JoinedWindow* front = listing.front();
  if (front == nullptr) return std::nullopt;
  return front->info.window;
}

// Matches against container ids, so numbers given out by a listing without views cannot be
// resolved here. The result is the content rectangle, not the outer one that the window records
// hold as bounds.
std::optional<Rect> WlrootsPlatform::clientRect(uint32_t window) {
  std::optional<std::vector<SwayView>> views = swayViews();
  if (!views) return std::nullopt;
  for (const SwayView& view : *views) {
    if (view.id == window) return view.content;
  }
  return std::nullopt;
}

bool WlrootsPlatform::activateWindow(uint32_t window) {
  // Includes hidden windows, so that one that is minimised or on another workspace can be brought
  // forward as well.
  WindowListing listing = listWindows(connection_.get(), {.hidden = true});
  const JoinedWindow* found = listing.numbered(window);
  if (found == nullptr) return false;
  // The protocol route is tried first. If the window has no toplevel or the request fails, the
  // code goes on to sway's focus command, which needs a view.
  if (found->toplevel && listing.toplevels && listing.toplevels->activate(*found->toplevel)) return true;
  if (!found->view) return false;
  std::optional<SwayIpc> ipc = SwayIpc::connect();
  // Container 42 gives "[con_id=42] focus", which addresses that container alone.
  return ipc && ipc->command("[con_id=" + std::to_string(found->view->id) + "] focus");
}

std::optional<Point> WlrootsPlatform::elementOrigin(uint32_t window) {
  std::optional<Rect> client = clientRect(window);
  if (!client) return std::nullopt;
  return Point{client->x, client->y};
}

bool WlrootsPlatform::screenReaderAvailable() { return screenReadable(); }

std::unique_ptr<ScreenReader> WlrootsPlatform::openScreenReader(uint32_t monitorId,
                                                                const std::vector<uint32_t>& excluding,
                                                                const std::optional<Rect>& within) {
  // Windows cannot be left out of the picture here, so such a request gets no reader instead of a
  // picture that still shows them.
  if (!excluding.empty()) return nullptr;
  // The reader takes ownership of this connection, so its events stay apart from those of the
  // platform's connection and it can outlive the platform. Opening it costs the usual round trips
  // each time.
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(display_);
  if (!connection) return nullptr;
  std::unique_ptr<ScreenCopy> copy = ScreenCopy::open(*connection, monitorId, within);
  if (!copy) return nullptr;
  return std::make_unique<CopyReader>(std::move(connection), std::move(copy));
}

std::unique_ptr<DamageWatch> WlrootsPlatform::watchDamage() {
  if (!connection_) return nullptr;
  // Runs on the shared connection, unlike the screen reader.
  return ScreenDamage::start(*connection_);
}

}  // namespace zivra::platform::wlroots
