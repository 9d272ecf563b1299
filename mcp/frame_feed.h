// The frame source (zivra-frames) as a child of the server, started when the first watcher of
// the screen comes, and the latest frame it sent. Watchers of the live view each take the latest
// frame when they are ready for one, so a slow one skips frames instead of queueing them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "frames/protocol.h"
#include "mcp/frame.h"

namespace zivra::mcp {

// One JPEG frame of the main display, `frame` saying what it shows (bounds) at which size.
struct ViewFrame {
  uint64_t number = 0;  // 1, 2, … for the life of the feed, across runs of the source
  Frame frame;
  std::string jpeg;
};

class FrameFeed {
 public:
  // `program` is the zivra-frames to run; `settings` go to it as its first line.
  FrameFeed(std::string program, frames::FrameSettings settings);
  // Stops the source.
  ~FrameFeed();
  FrameFeed(const FrameFeed&) = delete;
  FrameFeed& operator=(const FrameFeed&) = delete;

  // A watcher of the view: `wake` is called on the feed's own thread, and must return quickly,
  // each time a new frame has become the latest. The first watcher starts the source (or asks it
  // for frames), whose first frame comes at once. Returns a number that unwatch() takes.
  uint64_t watch(std::function<void()> wake);
  // The last watcher's leaving stops the frames (and forgets the latest, which would go stale).
  void unwatch(uint64_t watcher);
  // The latest frame; null before the first of this run of frames.
  std::shared_ptr<const ViewFrame> latest() const;

  // Video of the screen to `path` (a file the source writes), its time 0 at `epochMs` (ms since
  // 1970), or none any more. `failed` is called on the feed's thread with the reason when the
  // source stops the video.
  void record(std::optional<std::string> path, std::optional<int64_t> epochMs,
              std::function<void(const std::string&)> failed);

  // Stops the source and the feed's thread. Idempotent.
  void stop();

 private:
  bool wantedLocked() const { return !watchers_.empty() || recordPath_.has_value(); }
  void run();
  // Runs the source once, until its output ends.
  void serve(std::unique_lock<std::mutex>& lock);
  void sendLocked(const frames::Command& command);

  const std::string program_;
  const frames::FrameSettings settings_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<uint64_t, std::function<void()>> watchers_;
  uint64_t nextWatcher_ = 1;
  std::optional<std::string> recordPath_;
  std::optional<int64_t> recordEpochMs_;
  std::function<void(const std::string&)> recordFailed_;
  std::shared_ptr<const ViewFrame> latest_;
  uint64_t frames_ = 0;
  int childInput_ = -1;  // the running source's standard input
  int childPid_ = -1;
  std::thread thread_;
};

}  // namespace zivra::mcp
