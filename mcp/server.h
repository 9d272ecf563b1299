// The MCP server: reads protocol messages line by line, answers the light requests at once and
// runs tool calls one after another on a worker thread, each as a zivra child process. Calls run
// one at a time because each one acts on the desktop the previous one left. Several clients
// (sessions of the HTTP transport) share the one queue, taking turns, each with a few calls
// waiting at most; each reads its positions in the frame of the picture it was last sent.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "mcp/activity.h"
#include "mcp/call_queue.h"
#include "mcp/child.h"
#include "mcp/frame.h"
#include "mcp/frame_feed.h"
#include "mcp/options.h"
#include "mcp/protocol.h"
#include "mcp/takeover.h"
#include "mcp/tools.h"

namespace zivra::mcp {

// One client's own state: the frame of the last picture that client was sent. Only the worker
// thread reads or writes it.
struct Session {
  std::optional<Frame> pictureFrame;
  // How watchers of the desktop name the session: "stdio", or "1", "2", … in the order the HTTP
  // sessions were opened. Not a secret, unlike the HTTP session id. Set at creation.
  std::string label;
  // Who calls: the agent, or a person driving the desktop through the live view, whose calls
  // take no picture and no pause, are never refused for having control, and whose typed text
  // watchers never see.
  Source source = Source::kAgent;
};

class Server {
 public:
  // Writes one message line (without its newline); called from both threads, one at a time.
  using Writer = std::function<void(const std::string&)>;

  // `options.helper` must name the zivra to run.
  Server(Options options, Writer writer);
  // Stops as finish() does.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Handles one incoming line of the client on standard input, answering through the writer
  // given at construction.
  void handleLine(std::string_view line);
  // Handles one incoming message text of `session`; its answers go to `reply`. The server keeps
  // copies of `reply` until the last answer is written or will never come (a cancelled or
  // dropped call), so a writer that owns state learns from its destruction that the exchange is
  // over. Thread-safe. A tool call finding `options.maxQueuedCalls` calls of its session waiting
  // is answered at once with an error result; the standard input's session has no such bound.
  void handleLine(std::string_view line, const std::shared_ptr<Session>& session, Writer reply);
  // Input has ended: stops the running call's child, drops queued calls (they get no answer,
  // there is nobody to read it) and waits for the worker. Idempotent.
  void finish();

  // A new session of a client, labelled with the next number. Thread-safe.
  std::shared_ptr<Session> openSession();

  // Every call's start and end, for watchers of the desktop.
  ActivityLog& activity() { return activity_; }
  // Whether a person has control: while one has, the agent's acting tools are refused.
  Takeover& takeover() { return takeover_; }
  // The one frame source of the live view and of recordings, started when either wants frames.
  FrameFeed& frameFeed() { return frameFeed_; }

 private:
  // What one call answers, and the frame of the picture that answer carries: it becomes the
  // frame of the session's later calls only once the answer is written.
  struct Outcome {
    Json result;
    std::optional<Frame> shown;
    // For watchers: zivra's answer without image data (or the error text), and the picture sent.
    Json answer;
    std::shared_ptr<const CallPicture> picture;
  };

  void write(const Writer& reply, const Json& message);
  void handleMessage(const Message& message, const std::shared_ptr<Session>& session, Writer reply);
  void cancel(const Session* session, const Json& requestId);
  void work();
  // For watchers: the record of a call's start, once its request is known.
  Activity startOf(const Call& call, std::vector<Point> points);
  // For watchers: the start and end of a call answered at once with `result`, without running.
  void publishRefused(const Call& call, const Json& result);
  // The outcome of one call (a cancelled one ends with an error result that work() drops).
  // `started` is called once the call's zivra request is known (or the call is refused before),
  // with the global points it acts at.
  Outcome runCall(const Call& call, const std::function<void(std::vector<Point>)>& started);
  std::variant<Json, ChildFailure> runZivra(const Json& request);
  // After a child was killed: releases the keys and buttons it may have left down.
  void releaseHeldInput();
  // The frame the session's positions are read in: the last picture it was sent, else a default
  // screenshot's of the main display, read afresh (the displays may have changed since it was last read).
  std::optional<Frame> frame(const Session& session, std::string* error);
  // The default frame as the response's snapshot shows it when that is of the main display,
  // else as it was last read; none when it never was. Reads nothing.
  std::optional<Frame> defaultFrameOf(const Json& response);
  Outcome resultOf(const Session& session, Json response, std::optional<Json> followUp,
                   const std::optional<Frame>& frameNow);

  Options options_;
  Writer writer_;
  std::mutex writeMutex_;

  std::mutex mutex_;  // guards the queue, the running call's id and state, and stopping_
  std::condition_variable wake_;
  CallQueue queue_;
  std::optional<Json> runningId_;
  const Session* runningSession_ = nullptr;
  bool runningCancelled_ = false;  // the running call was cancelled: its result is dropped
  bool stopping_ = false;
  Cancellation cancellation_;

  std::shared_ptr<Session> stdioSession_ = std::make_shared<Session>(Session{{}, "stdio"});
  std::mutex sessionsMutex_;
  uint64_t sessionsOpened_ = 0;
  ActivityLog activity_;
  FrameFeed frameFeed_{options_.framesProgram, frames::FrameSettings{options_.viewMaxLongSide, options_.viewFps, 0.7,
                                                                      options_.excludeApps}};
  Takeover takeover_{options_.takeoverIdle};
  // The options a person's calls are translated with: no picture, no pause.
  Options personOptions_;

  // Worker thread only.
  std::optional<Frame> defaultFrame_;  // as last read, for reporting the cursor
  bool releasePending_ = false;  // a child was killed; released before the next call

  // Last, so that it starts once everything it uses is built.
  std::thread worker_;
};

}  // namespace zivra::mcp
