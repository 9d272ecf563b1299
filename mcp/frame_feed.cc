#include "mcp/frame_feed.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "mcp/child.h"

namespace zivra::mcp {
namespace {

// A source that ended while frames are still wanted is started again after this pause, so that
// one that cannot run (no X server) is not restarted in a tight loop.
constexpr auto kRestartPause = std::chrono::seconds(1);
constexpr auto kExitGrace = std::chrono::seconds(2);

// Reads the source's output: lines, and runs of bytes of a known length.
class OutputReader {
 public:
  explicit OutputReader(int fd) : fd_(fd) {}
  // The next line without its newline; none at the end of the output or past `maxLine` bytes.
  std::optional<std::string> line(size_t maxLine) {
    for (;;) {
      if (size_t end = buffer_.find('\n', start_); end != std::string::npos) {
        std::string line = buffer_.substr(start_, end - start_);
        start_ = end + 1;
        return line;
      }
      if (buffer_.size() - start_ > maxLine || !fill()) return std::nullopt;
    }
  }
  // The next `size` bytes; none when the output ends first.
  std::optional<std::string> bytes(size_t size) {
    while (buffer_.size() - start_ < size) {
      if (!fill()) return std::nullopt;
    }
    std::string taken = buffer_.substr(start_, size);
    start_ += size;
    return taken;
  }

 private:
  bool fill() {
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }
  int fd_;
  std::string buffer_;
  size_t start_ = 0;
};

// Waits for the source to exit, stopping it with SIGKILL when it has not within the grace.
void reap(pid_t pid) {
  auto end = std::chrono::steady_clock::now() + kExitGrace;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    usleep(5000);
  }
}

}  // namespace

FrameFeed::FrameFeed(std::string program, frames::FrameSettings settings)
    : program_(std::move(program)), settings_(std::move(settings)), thread_([this] { run(); }) {}

FrameFeed::~FrameFeed() { stop(); }

uint64_t FrameFeed::watch(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextWatcher_++;
  bool first = watchers_.empty();
  watchers_.emplace(id, std::move(wake));
  if (first) sendLocked(frames::ViewWanted{true});
  changed_.notify_all();
  return id;
}

void FrameFeed::unwatch(uint64_t watcher) {
  std::lock_guard lock(mutex_);
  if (watchers_.erase(watcher) == 0 || !watchers_.empty()) return;
  latest_.reset();
  sendLocked(frames::ViewWanted{false});
}

std::shared_ptr<const ViewFrame> FrameFeed::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void FrameFeed::record(std::optional<std::string> path, std::optional<int64_t> epochMs,
                       std::function<void(const std::string&)> failed) {
  std::lock_guard lock(mutex_);
  recordPath_ = std::move(path);
  recordEpochMs_ = epochMs;
  recordFailed_ = std::move(failed);
  sendLocked(frames::RecordWanted{recordPath_, recordEpochMs_});
  changed_.notify_all();
}

void FrameFeed::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The source ends when its input does; its output then ends the feed's reading.
    if (childInput_ >= 0) {
      close(childInput_);
      childInput_ = -1;
    }
    if (childPid_ > 0) kill(childPid_, SIGTERM);
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void FrameFeed::sendLocked(const frames::Command& command) {
  if (childInput_ < 0) return;
  std::string line = frames::commandLine(command) + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(childInput_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A source that has gone ends its output too; the feed then starts another if needed.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void FrameFeed::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    changed_.wait(lock, [&] { return stopping_ || wantedLocked(); });
    if (stopping_) break;
    serve(lock);
    if (!stopping_) changed_.wait_for(lock, kRestartPause, [&] { return stopping_; });
  }
}

void FrameFeed::serve(std::unique_lock<std::mutex>& lock) {
  auto started = startPiped(program_);
  if (!std::holds_alternative<PipedChild>(started)) return;
  const PipedChild* child = &std::get<PipedChild>(started);
  childInput_ = child->input;
  childPid_ = child->pid;
  sendLocked(settings_);
  if (!watchers_.empty()) sendLocked(frames::ViewWanted{true});
  if (recordPath_) sendLocked(frames::RecordWanted{recordPath_, recordEpochMs_});
  lock.unlock();

  const size_t maxBytes = static_cast<size_t>(settings_.maxLongSide * settings_.maxLongSide) * 4 + (64 << 10);
  OutputReader output(child->output);
  while (std::optional<std::string> line = output.line(64 << 10)) {
    std::optional<frames::SourceMessage> message = frames::parseMessage(*line, maxBytes);
    // Anything else means the two sides do not speak the same protocol: the source is dropped.
    if (!message) break;
    if (auto* error = std::get_if<frames::RecordError>(message.operator->())) {
      std::function<void(const std::string&)> failed;
      {
        std::lock_guard relock(mutex_);
        recordPath_.reset();
        failed = std::move(recordFailed_);
      }
      if (failed) failed(error->why);
      continue;
    }
    const auto& header = std::get<frames::FrameHeader>(*message);
    std::optional<std::string> jpeg = output.bytes(header.bytes);
    if (!jpeg) break;
    Frame shows{header.bounds, static_cast<double>(header.width), static_cast<double>(header.height)};
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard relock(mutex_);
      // Frames that were under way when the last watcher left are not kept.
      if (watchers_.empty()) continue;
      latest_ = std::make_shared<const ViewFrame>(ViewFrame{++frames_, shows, std::move(*jpeg)});
      for (const auto& [id, wake] : watchers_) wakes.push_back(wake);
    }
    for (const auto& wake : wakes) wake();
  }

  lock.lock();
  if (childInput_ >= 0) close(childInput_);
  childInput_ = -1;
  // Until it is reaped its id cannot name another process, so stop() may signal it meanwhile.
  kill(child->pid, SIGTERM);
  childPid_ = -1;
  latest_.reset();
  lock.unlock();
  close(child->output);
  reap(child->pid);
  lock.lock();
}

}  // namespace zivra::mcp
