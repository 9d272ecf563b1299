#include "frames/frame_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "frames/jpeg_stream.h"
#include "frames/screen_grab.h"
#include "platform/platform.h"

namespace zivra::frames {
namespace {

using Clock = std::chrono::steady_clock;

// Longer command lines are not ours: they are dropped whole.
constexpr size_t kMaxCommandLine = 64 * 1024;

class FrameLoop {
 public:
  FrameLoop(platform::Platform& platform, int commandFd, int outputFd, const RecorderFactory& recorders)
      : platform_(platform), commandFd_(commandFd), outputFd_(outputFd), recorders_(recorders) {}

  int run();

 private:
  // False once the commands have ended.
  bool readCommands();
  void apply(const Command& command);
  void reportRecordError(const std::string& why);
  bool wanted() const { return view_ || recorder_; }
  // Starts or stops the watch and the grabber as the consumers want.
  void follow();
  void look();
  // False when the output failed.
  bool captureAndHandOn();

  platform::Platform& platform_;
  int commandFd_;
  int outputFd_;
  const RecorderFactory& recorders_;
  FrameSettings settings_;
  std::string pending_;
  bool skippingLongLine_ = false;

  std::unique_ptr<JpegStream> view_;
  std::unique_ptr<FrameConsumer> recorder_;
  std::unique_ptr<platform::DamageWatch> watch_;  // none without DAMAGE
  std::unique_ptr<ScreenGrabber> grabber_;          // exists while a consumer is on
  bool changed_ = false;  // the screen changed since the last frame (or a consumer came)
  Clock::time_point nextAllowed_;
  uint64_t frames_ = 0;
  bool outputFailed_ = false;
};

bool FrameLoop::readCommands() {
  char buffer[4096];
  ssize_t n = ::read(commandFd_, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  pending_.append(buffer, static_cast<size_t>(n));
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    if (!skippingLongLine_) {
      if (std::optional<Command> command = parseCommand(std::string_view(pending_).substr(start, end - start))) {
        apply(*command);
      }
    }
    skippingLongLine_ = false;
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxCommandLine) {
    pending_.clear();
    skippingLongLine_ = true;
  }
  return true;
}

void FrameLoop::apply(const Command& command) {
  if (const auto* settings = std::get_if<FrameSettings>(&command)) {
    settings_ = *settings;
    // Frames of the new size, exclusions and quality from the next capture on.
    if (grabber_) grabber_ = std::make_unique<ScreenGrabber>(platform_, settings_.maxLongSide, settings_.excludeApps);
    if (view_) view_ = std::make_unique<JpegStream>(outputFd_, settings_.quality);
    changed_ = true;
  } else if (const auto* view = std::get_if<ViewWanted>(&command)) {
    if (view->on && !view_) {
      view_ = std::make_unique<JpegStream>(outputFd_, settings_.quality);
      // A viewer gets a first frame at once.
      changed_ = true;
    } else if (!view->on) {
      view_.reset();
    }
  } else {
    const auto& record = std::get<RecordWanted>(command);
    recorder_.reset();
    if (!record.path) return;
    if (!recorders_) {
      reportRecordError("recording is not available in this build");
      return;
    }
    auto made = recorders_(record, settings_);
    if (auto* why = std::get_if<std::string>(&made)) {
      reportRecordError(*why);
      return;
    }
    recorder_ = std::move(std::get<std::unique_ptr<FrameConsumer>>(made));
    changed_ = true;
  }
}

void FrameLoop::reportRecordError(const std::string& why) {
  std::string line = messageLine(RecordError{why}) + "\n";
  if (!writeAll(outputFd_, line.data(), line.size())) outputFailed_ = true;
}

void FrameLoop::follow() {
  if (wanted() && !grabber_) {
    watch_ = platform_.watchDamage();
    grabber_ = std::make_unique<ScreenGrabber>(platform_, settings_.maxLongSide, settings_.excludeApps);
    changed_ = true;
  } else if (!wanted() && grabber_) {
    // Gives the windows left out back and stops the reports: nothing runs until a consumer comes.
    grabber_.reset();
    watch_.reset();
    changed_ = false;
  }
}

bool FrameLoop::captureAndHandOn() {
  changed_ = false;
  if (!grabber_) return true;
  nextAllowed_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / settings_.fps));
  // Without DAMAGE nothing tells of changes: every interval counts as one.
  if (!watch_) changed_ = true;
  std::optional<Grabbed> grabbed = grabber_->grab();
  // The windows the reader makes to leave others out come and go with it: they are no change
  // of the screen's windows, and taking them for one would open a new reader for every frame.
  if (const platform::ScreenReader* reader = grabber_->reader(); reader && watch_) watch_->ignoreWindowsMadeBy(*reader);
  if (!grabbed) return true;
  CapturedFrame frame{++frames_, grabbed->bounds, grabbed->image, Clock::now()};
  if (view_) {
    if (view_->consume(frame)) return false;
  }
  if (recorder_) {
    if (std::optional<std::string> why = recorder_->consume(frame)) {
      recorder_.reset();
      reportRecordError(*why);
    }
  }
  return !outputFailed_;
}

// Takes the reports that have arrived, those already read off the connection included (a
// capture's round trips on it read them into its queue, where polling its descriptor would not
// see them).
void FrameLoop::look() {
  if (!watch_) return;
  // Drawing on the main display only; before its bounds are known, anywhere.
  Rect area = grabber_->bounds();
  if (area.width <= 0 || area.height <= 0) area = Rect{-1e9, -1e9, 2e9, 2e9};
  platform::DamageWatch::Seen seen = watch_->sinceLastLook(area);
  if (seen.layout) grabber_->layoutChanged();
  if (seen || seen.layout) changed_ = true;
}

int FrameLoop::run() {
  for (;;) {
    follow();
    look();
    if (platform_.connectionLost()) return 1;
    if (changed_ && Clock::now() >= nextAllowed_) {
      if (!captureAndHandOn()) return 1;
      continue;
    }
    int timeout = -1;
    if (changed_) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextAllowed_ - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(wait.count(), 0));
    }
    pollfd fds[2] = {{commandFd_, POLLIN, 0}, {watch_ ? watch_->descriptor() : -1, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return 1;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !readCommands()) return 0;
    if (outputFailed_) return 1;
  }
}

}  // namespace

int runFrameLoop(platform::Platform& platform, int commandFd, int outputFd, const RecorderFactory& recorders) {
  return FrameLoop(platform, commandFd, outputFd, recorders).run();
}

}  // namespace zivra::frames
