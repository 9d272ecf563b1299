// A recording of a served desktop, in a folder of its own:
//   steps.jsonl     one line per step (each tool call of every session, each input of a
//                   person), written whole when the step ends (record/step.h says what it holds)
//   step-N.jpg      the picture the step's caller was sent, beside it (".png" for PNG)
//   trace.js        the same steps as script lines, which the trace viewer loads from disk
//   index.html      the trace viewer
//   screen.webm     the screen as video while a video source runs, and actions.vtt, a caption
//                   naming each action at its time in that video
//
// A folder that holds a recording already is continued: steps count on, and each further video
// is screen-N.webm with actions-N.vtt. The folder's size is bounded: once the next step would
// take it past the bound, or when the disk is full or a write fails, recording stops with a
// line saying why (on the log, and as the last line of steps.jsonl as {"time","stopped"} when
// it still fits) while the server goes on serving. Lines are appended whole or not at all
// (record/line_appender.h), and a picture is in place before the line that names it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "mcp/activity.h"
#include "record/line_appender.h"

namespace zivra::record {

// The video of a recording comes from a frame source, which writes the screen to a file while it
// is asked to.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // Write the screen as WebM to `path` (a new file), the video's time 0 being `epoch`.
  virtual void startVideo(const std::string& path, std::chrono::system_clock::time_point epoch) = 0;
  virtual void stopVideo() = 0;
};

class Recorder {
 public:
  // Receives each line the recorder has to say (that recording stopped, and why).
  using Log = std::function<void(const std::string&)>;

  // Opens `dir` (made, private to the user, when missing) for recording, continuing what it
  // holds, with the folder bounded to `maxBytes`. Starts the process that appends the lines:
  // must be called while this process has a single thread. The error names the folder and
  // the cause.
  static std::variant<std::unique_ptr<Recorder>, std::string> open(const std::string& dir, int64_t maxBytes,
                                                                     Log log);
  // Finishes as finish() does.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Records every step that ends in `activity` from now on. `activity` must outlive the
  // recorder or its finish().
  void watch(mcp::ActivityLog& activity);
  // Records the screen as video from `source` from now on, until the recording stops or
  // finishes. `source` must outlive the recorder or its finish().
  void recordVideo(VideoSource& source);
  // The video source reports that the video ended by itself (a full disk, a write error).
  // Thread-safe.
  void videoFailed(const std::string& reason);
  // Stops watching, writes the steps that ended so far, stops the video and ends the appending
  // process. Idempotent.
  void finish();

  // The folder as given.
  const std::string& directory() const { return dir_; }

 private:
  struct Ended {
    std::chrono::system_clock::time_point started;
    mcp::Activity end;
  };
  struct VideoFailure {
    std::string reason;
  };
  struct VideoStart {};
  using Event = std::variant<Ended, VideoFailure, VideoStart>;
  struct Video {
    std::string file;
    std::string captions;
    std::chrono::system_clock::time_point epoch;
    bool announced = false;  // its file exists, and trace.js and the captions name it
  };

  Recorder(std::string dir, int directoryFd, LineAppender appender, int64_t maxBytes, Log log);
  void take(const mcp::Activity& activity);
  void post(Event event);
  void work();
  void writeStep(const Ended& ended);
  void startVideo();
  // Names the video in trace.js and starts its captions once the source has made its file, so
  // that a recording whose source never ran (no X server) names no video. False on a failure.
  bool announceVideo();
  void endVideo(const std::string& reason);
  // Bytes in the folder now, the growing video included.
  int64_t folderBytes() const;
  // Whether `bytes` more keep the folder within its bound, room for the stop line kept.
  bool fits(int64_t bytes) const;
  // Appends to one of the folder's files; false (recording stopped) on a failure.
  bool append(const std::string& name, const std::string& bytes);
  void stop(const std::string& reason);
  // Stops for the error number `error` of writing `name`.
  void stopFor(int error, const std::string& name);

  const std::string dir_;
  const int directoryFd_;
  LineAppender appender_;
  const int64_t maxBytes_;
  const Log log_;

  std::mutex mutex_;  // guards what follows up to the worker's state
  std::condition_variable wake_;
  std::deque<Event> events_;
  std::map<uint64_t, std::chrono::system_clock::time_point> started_;  // calls under way
  bool finishing_ = false;
  mcp::ActivityLog* activity_ = nullptr;
  uint64_t subscription_ = 0;
  VideoSource* videoSource_ = nullptr;

  // The worker's state.
  uint64_t nextStep_ = 1;
  int64_t bytes_ = 0;  // in the folder, but for the running video
  bool stopped_ = false;
  std::optional<Video> video_;

  std::thread worker_;
};

}  // namespace zivra::record
