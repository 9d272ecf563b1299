/*
 * Turns tool activity into steps, pictures, trace lines and video captions in one folder, held
 * under a size bound. Other threads only queue events under mutex_, through take() and post(); the
 * worker thread in work() takes them in order and does the writing. The counters, the video state
 * and stopped_ are therefore used without the lock, by the constructor before the worker starts
 * and by the worker afterwards. Lines go through the appending process, while pictures are put in
 * place directly. finish() ends the worker first and the appending process second.
 */
#include "record/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/base64.h"
#include "mcp/protocol.h"
#include "platform/files.h"
#include "record/captions.h"
#include "record/folder.h"
#include "record/step.h"
#include "record/trace_viewer.h"

namespace zivra::record {
namespace {

using Clock = std::chrono::system_clock;

// Room kept below the bound for the line that says why recording stopped.
constexpr int64_t kStopLineRoom = 4096;
// How often the growing video is measured against the bound while no step ends.
constexpr auto kVideoCheck = std::chrono::seconds(1);

int64_t msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A line of trace.js: the trace viewer, loaded from disk where it cannot fetch, gets its data by
// running this file.
std::string traceLine(const Json& entry) { return "zivraTrace.push(" + mcp::serialize(entry) + ");\n"; }

}  // namespace

std::variant<std::unique_ptr<Recorder>, std::string> Recorder::open(const std::string& dir, int64_t maxBytes,
                                                                      Log log) {
  auto failed = [&](const std::string& what) { return "cannot record to " + dir + ": " + what; };
  if (dir.empty()) return failed("no folder named");
  if (!platform::makeDirectories(dir)) return failed(std::strerror(errno));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(std::strerror(errno));
  // Comes before the constructor, which reads the next step number and the bytes used from the
  // folder.
  if (int error = repairFolder(fd)) {
    ::close(fd);
    return failed(std::strerror(error));
  }
  if (!platform::replaceFile(dir + "/" + kViewerFile, traceViewerPage())) {
    // Saved at once, because close() may change errno.
    int error = errno;
    ::close(fd);
    return failed(std::string("writing the trace viewer: ") + std::strerror(error));
  }
  // Must come before the constructor, which starts the worker: the appender forks, and start()
  // needs a process with a single thread.
  auto appender = LineAppender::start(fd);
  if (auto* error = std::get_if<int>(&appender)) {
    ::close(fd);
    return failed(std::strerror(*error));
  }
  auto recorder = std::unique_ptr<Recorder>(
      new Recorder(dir, fd, std::move(std::get<LineAppender>(appender)), maxBytes, std::move(log)));
  return recorder;
}

Recorder::Recorder(std::string dir, int directoryFd, LineAppender appender, int64_t maxBytes, Log log)
    : dir_(std::move(dir)),
      directoryFd_(directoryFd),
      appender_(std::move(appender)),
      maxBytes_(maxBytes),
      log_(std::move(log)),
      nextStep_(nextStepNumber(directoryFd)),
      bytes_(record::folderBytes(directoryFd)) {
  // A folder past its bound already records nothing more.
  if (!fits(0)) stop("the folder holds " + std::to_string(bytes_ >> 20) + " MB, its bound is " +
                     std::to_string(maxBytes_ >> 20) + " MB (--record-max-mb)");
  // Started last, when the state work() uses is set up and a folder already past its bound has
  // been marked as stopped.
  worker_ = std::thread([this] { work(); });
}

Recorder::~Recorder() {
  finish();
  ::close(directoryFd_);
}

// The first log watched is kept and later calls do nothing. The log must live until finish() has
// unsubscribed from it.
void Recorder::watch(mcp::ActivityLog& activity) {
  std::lock_guard lock(mutex_);
  if (finishing_ || activity_) return;
  activity_ = &activity;
  subscription_ = activity.subscribe([this](const mcp::Activity& a) { take(a); });
}

void Recorder::recordVideo(VideoSource& source) {
  {
    std::lock_guard lock(mutex_);
    if (finishing_ || videoSource_) return;
    videoSource_ = &source;
  }
  // post() locks mutex_ itself, so the lock above has to be released first.
  post(VideoStart{});
}

void Recorder::videoFailed(const std::string& reason) { post(VideoFailure{reason}); }

// Pairs the start and end of a call by its id. A start only leaves its time behind; the end queues
// the step. An end whose start was not seen, such as a call already running when watching began,
// uses its own time for both.
void Recorder::take(const mcp::Activity& activity) {
  std::lock_guard lock(mutex_);
  if (activity.phase == mcp::Activity::Phase::kStart) {
    started_[activity.call] = activity.time;
    return;
  }
  auto start = started_.find(activity.call);
  Clock::time_point began = start != started_.end() ? start->second : activity.time;
  if (start != started_.end()) started_.erase(start);
  events_.push_back(Ended{began, activity});
  wake_.notify_one();
}

void Recorder::post(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  wake_.notify_one();
}

// May be called again, as the destructor does: by then there is no subscription left and the
// worker is no longer joinable.
void Recorder::finish() {
  {
    std::lock_guard lock(mutex_);
    if (activity_) activity_->unsubscribe(subscription_);
    activity_ = nullptr;
    finishing_ = true;
    wake_.notify_one();
  }
  if (worker_.joinable()) worker_.join();
  // Every line is written: the appending process may end.
  appender_.close();
}

void Recorder::work() {
  for (;;) {
    std::deque<Event> events;
    bool finishing = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kVideoCheck, [&] { return finishing_ || !events_.empty(); });
      // Taking the whole queue at once keeps disk writes outside the lock, so take() does not wait
      // for them. The flag is read under the same lock, so events queued before finishing was set
      // are handled before the loop ends.
      events.swap(events_);
      finishing = finishing_;
    }
    for (Event& event : events) {
      if (auto* ended = std::get_if<Ended>(&event)) {
        writeStep(*ended);
      } else if (auto* failure = std::get_if<VideoFailure>(&event)) {
        endVideo(failure->reason);
      } else {
        startVideo();
      }
    }
    // Tried on every round, because the video's file may appear some time after the source was
    // asked to start.
    if (video_ && !video_->announced && !stopped_) announceVideo();
    if (video_ && !stopped_ && !fits(0)) {
      stop("the folder reached its bound of " + std::to_string(maxBytes_ >> 20) + " MB (--record-max-mb)");
    }
    if (finishing) break;
  }
  endVideo("");
}

// bytes_ grows with what this class writes, but the video's file is written by its source, so its
// size is read afresh while the video runs.
int64_t Recorder::folderBytes() const {
  int64_t total = bytes_;
  struct stat status{};
  if (video_ && ::fstatat(directoryFd_, video_->file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    total += status.st_size;
  }
  return total;
}

// With a bound of 1 MB (1,048,576 bytes) the folder may grow to 1,044,480 bytes before recording
// stops.
bool Recorder::fits(int64_t bytes) const { return folderBytes() + bytes + kStopLineRoom <= maxBytes_; }

// The record, trace line and cue are all built and measured before any of them is written, so a
// step that would pass the bound leaves no part of itself behind.
void Recorder::writeStep(const Ended& ended) {
  if (stopped_) return;
  const mcp::Activity& end = ended.end;
  uint64_t step = nextStep_;
  std::optional<std::string> picture;
  std::string pictureFile;
  if (end.picture) {
    picture = capture::fromBase64(end.picture->base64);
    // A picture that cannot be decoded gets no file name, and the step is recorded without it.
    if (picture) pictureFile = pictureName(step, end.picture->mediaType);
  }
  Json record = stepRecord(step, ended.started, end, pictureFile);
  std::string line = mcp::serialize(record) + "\n";
  std::string trace = traceLine(Json{{"step", record}});
  std::string cue;
  // The captions file needs its header before the first cue. While the video's file does not exist
  // yet, the step goes on without a cue.
  if (video_ && !video_->announced && !announceVideo()) return;
  if (video_ && video_->announced) {
    // An action that began before the video has a negative start: -2000 to 500 becomes a cue from
    // 0 to 1000.
    cue = captionCue(msBetween(video_->epoch, ended.started), msBetween(video_->epoch, end.time),
                     actionLabel(end.tool, end.arguments));
  }
  int64_t size = static_cast<int64_t>((picture ? picture->size() : 0) + line.size() + trace.size() + cue.size());
  if (!fits(size)) {
    stop("the folder reached its bound of " + std::to_string(maxBytes_ >> 20) + " MB (--record-max-mb)");
    return;
  }
  nextStep_ = step + 1;
  if (picture) {
    // In place, whole, before the line that names it.
    if (!platform::replaceFile(dir_ + "/" + pictureFile, *picture)) {
      stopFor(errno, pictureFile);
      return;
    }
    bytes_ += static_cast<int64_t>(picture->size());
  }
  if (!append(kStepsFile, line) || !append(kTraceFile, trace)) return;
  if (!cue.empty()) append(video_->captions, cue);
}

// Bytes are counted only after the appender confirms them. A failure stops the whole recording, so
// callers just return on false.
bool Recorder::append(const std::string& name, const std::string& bytes) {
  if (stopped_) return false;
  if (int error = appender_.append(name, bytes)) {
    stopFor(error, name);
    return false;
  }
  bytes_ += static_cast<int64_t>(bytes.size());
  return true;
}

void Recorder::startVideo() {
  if (stopped_ || video_) return;
  auto [file, captions] = nextVideoNames(directoryFd_);
  // The same epoch goes to the source and is used for the cues, which keeps captions and picture
  // on one time scale.
  video_ = Video{file, captions, Clock::now()};
  videoSource_->startVideo(dir_ + "/" + file, video_->epoch);
}

// True means that recording may go on, not that the video was announced: a file that is still
// missing also gives true, with announced left false. False means that an append failed and
// recording has stopped.
bool Recorder::announceVideo() {
  struct stat status{};
  if (::fstatat(directoryFd_, video_->file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (!append(video_->captions, std::string(kCaptionsHeader)) ||
      !append(kTraceFile, traceLine(Json{{"video", Json{{"file", video_->file}, {"captions", video_->captions},
                                                        {"start", isoTime(video_->epoch)}}}}))) {
    return false;
  }
  video_->announced = true;
  return true;
}

// The order matters: folderBytes() measures the video's file only while video_ is set, so its size
// must go into bytes_ before the reset. An empty reason marks a normal end and writes nothing to
// the trace.
void Recorder::endVideo(const std::string& reason) {
  if (!video_) return;
  std::string file = video_->file;
  videoSource_->stopVideo();
  // What the video took counts from now on with the rest of the folder.
  bytes_ = folderBytes();
  video_.reset();
  if (reason.empty()) return;
  log_("recording to " + dir_ + ": the video " + file + " stopped: " + reason);
  append(kTraceFile, traceLine(Json{{"video_stopped", Json{{"file", file}, {"reason", reason}, {"time", isoTime(Clock::now())}}}}));
}

// Writes through appender_ directly: a failure inside append() would call stop() again while
// stopped_ is still false. The same lines skip the bound check, and kStopLineRoom is the space
// held back for them.
void Recorder::stop(const std::string& reason) {
  if (stopped_) return;
  endVideo("");
  log_("recording to " + dir_ + " stopped: " + reason);
  // Said in the recording too, where it still fits; it is the last thing written there.
  Json line{{"time", isoTime(Clock::now())}, {"stopped", reason}};
  if (appender_.append(kStepsFile, mcp::serialize(line) + "\n") == 0) {
    appender_.append(kTraceFile, traceLine(line));
  }
  stopped_ = true;
}

void Recorder::stopFor(int error, const std::string& name) {
  // A used-up disk quota is reported like a full disk.
  if (error == ENOSPC || error == EDQUOT) {
    stop("the disk is full");
  } else {
    stop("cannot write " + dir_ + "/" + name + ": " + std::strerror(error));
  }
}

}  // namespace zivra::record
