#include "mcp/view_routes.h"

#include <poll.h>

#include <cstring>
#include <tuple>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp/frame_feed.h"
#include "mcp/view_events.h"
#include "mcp/view_page.h"

namespace zivra::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using Text = std::shared_ptr<const std::string>;

constexpr std::string_view kPrefix = "/view";
constexpr std::string_view kBoundary = "zivra-frame";
constexpr const char* kViewerHeader = "Zivra-Viewer";
constexpr size_t kMaxBody = 64 << 10;
// Events a viewer has not read yet; past this the oldest go. Events are small and come one or
// two a call: a viewer this far behind has stopped reading.
constexpr size_t kMaxQueuedEvents = 256;
// How often streams waiting for something to send are looked at (a page that closed shows as
// a hang-up only to someone who looks) and how often an event stream says it is alive.
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kKeepAlive = std::chrono::seconds(15);

std::optional<std::string_view> header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// A viewer's name for itself: 8 to 64 letters, digits, '-' or '_'.
std::optional<std::string> viewerOf(MHD_Connection* connection) {
  std::optional<std::string_view> viewer = header(connection, kViewerHeader);
  if (!viewer || viewer->size() < 8 || viewer->size() > 64) return std::nullopt;
  for (char c : *viewer) {
    bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!fits) return std::nullopt;
  }
  return std::string(*viewer);
}

void freeString(void* text) { delete static_cast<std::string*>(text); }

MHD_Result respond(MHD_Connection* connection, unsigned status, std::string body, const char* contentType,
                   const std::vector<std::pair<const char*, const char*>>& headers = {}) {
  auto* owned = new std::string(std::move(body));
  MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback_cls(owned->size(), owned->data(), freeString, owned);
  if (!response) {
    delete owned;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  for (const auto& [name, value] : headers) MHD_add_response_header(response, name, value);
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result respondJson(MHD_Connection* connection, unsigned status, const Json& body) {
  return respond(connection, status, body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

MHD_Result refuse(MHD_Connection* connection, unsigned status, std::string_view why) {
  return respondJson(connection, status, Json{{"error", why}});
}

// A response body that comes piece by piece from other threads. While it has nothing to send
// its connection is suspended, holding no thread and never timing out; wake() resumes it.
class Stream {
 public:
  // Gives the next piece to send, or null when there is none yet. Called with the stream's lock
  // held, on the connection's thread.
  using Refill = std::function<Text()>;

  Stream(MHD_Connection* connection, Refill refill) : connection_(connection), refill_(std::move(refill)) {}

  // The content reader: bytes of the current piece, else of the next; the end once end() was
  // called and nothing is left to send; else suspends the connection until wake().
  ssize_t read(char* buffer, size_t max) {
    std::lock_guard lock(mutex_);
    if (!piece_ || offset_ == piece_->size()) {
      // What is there is sent even after end(): an answer may come before its response is queued.
      piece_ = refill_();
      offset_ = 0;
    }
    if (!piece_ || piece_->empty()) {
      if (ended_) return MHD_CONTENT_READER_END_OF_STREAM;
      suspended_ = true;
      MHD_suspend_connection(connection_);
      return 0;
    }
    size_t n = std::min(max, piece_->size() - offset_);
    std::memcpy(buffer, piece_->data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  // Something may be there to send.
  void wake() {
    std::lock_guard lock(mutex_);
    resumeLocked();
  }
  // Nothing more will be sent: the response ends once the piece under way is out.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    resumeLocked();
  }
  // The connection is gone (the request completed): nothing may touch it any more.
  void gone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  // Ends a suspended stream whose peer has hung up, which only a look at its socket shows.
  void endIfHungUp() {
    std::lock_guard lock(mutex_);
    if (!suspended_ || gone_) return;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection_, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    pollfd socket{info->connect_fd, POLLRDHUP, 0};
    if (poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      ended_ = true;
      resumeLocked();
    }
  }

 private:
  void resumeLocked() {
    // Resuming a connection that is not suspended, or no longer exists, is undefined.
    if (!suspended_ || gone_) return;
    suspended_ = false;
    MHD_resume_connection(connection_);
  }

  std::mutex mutex_;
  MHD_Connection* connection_;
  Refill refill_;
  Text piece_;
  size_t offset_ = 0;
  bool suspended_ = false;
  bool ended_ = false;
  bool gone_ = false;
};

ssize_t readStream(void* cls, uint64_t /*position*/, char* buffer, size_t max) {
  return (*static_cast<std::shared_ptr<Stream>*>(cls))->read(buffer, max);
}

void freeStream(void* cls) { delete static_cast<std::shared_ptr<Stream>*>(cls); }

MHD_Result respondStream(MHD_Connection* connection, unsigned status, const std::shared_ptr<Stream>& stream,
                         const char* contentType) {
  auto* owned = new std::shared_ptr<Stream>(stream);
  MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 << 10, readStream, owned, freeStream);
  if (!response) {
    delete owned;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  // Proxies that buffer would hold the stream back.
  MHD_add_response_header(response, "X-Accel-Buffering", "no");
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// One multipart part of a frame, ending with the next boundary so that a reader can show it as
// soon as it has arrived.
Text framePart(const ViewFrame& frame) {
  const Rect& b = frame.frame.bounds;
  auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
  std::string part = "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(frame.jpeg.size()) +
                     "\r\nX-Frame-Number: " + std::to_string(frame.number) + "\r\nX-Frame-Width: " +
                     whole(frame.frame.width) + "\r\nX-Frame-Height: " + whole(frame.frame.height) +
                     "\r\nX-Frame-Bounds: " + whole(b.x) + "," + whole(b.y) + "," + whole(b.width) + "," +
                     whole(b.height) + "\r\n\r\n";
  part.reserve(part.size() + frame.jpeg.size() + kBoundary.size() + 8);
  part += frame.jpeg;
  part += "\r\n--";
  part += kBoundary;
  part += "\r\n";
  return std::make_shared<const std::string>(std::move(part));
}

std::string sseEvent(std::string_view type, const Json& data) {
  std::string text;
  if (!type.empty()) text = "event: " + std::string(type) + "\n";
  return text + "data: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

struct OpTool {
  std::string_view op;
  std::string_view tool;
};
constexpr OpTool kPersonOps[] = {
    {"move", "move"}, {"click", "click"}, {"drag", "drag"}, {"scroll", "scroll"}, {"press", "key"}, {"type", "type"},
};

}  // namespace

const Tool* personTool(std::string_view op) {
  for (const OpTool& entry : kPersonOps) {
    if (entry.op == op) return findTool(entry.tool);
  }
  return nullptr;
}

bool hostIsLoopback(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with('[')) {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    return name.substr(1, close - 1) == "::1";
  }
  name = name.substr(0, name.find(':'));
  if (name == "localhost") return true;
  // 127.a.b.c, written as four decimal numbers.
  int parts = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127")) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

namespace {

// Events a viewer has not read yet. Its own lock is taken last (inside the stream's), never
// while another is wanted.
struct EventQueue {
  std::mutex mutex;
  std::deque<std::string> queued;
  std::optional<std::string> viewer;

  void push(std::string text) {
    std::lock_guard lock(mutex);
    if (queued.size() >= kMaxQueuedEvents) queued.pop_front();
    queued.push_back(std::move(text));
  }
  Text take() {
    std::lock_guard lock(mutex);
    if (queued.empty()) return nullptr;
    std::string all;
    for (std::string& text : queued) all += text;
    queued.clear();
    return std::make_shared<const std::string>(std::move(all));
  }
};

// The answer of a person's input, once its call has run.
struct Answer {
  std::mutex mutex;
  Text text;
};

}  // namespace

struct ViewRequest {
  enum class Kind { kPage, kFrames, kEvents, kControl, kInput, kUnknown };
  Kind kind = Kind::kUnknown;
  std::string method;
  std::string body;
  bool tooLarge = false;
  std::weak_ptr<ViewRoutes::State> routes;
  std::optional<std::string> viewer;
  std::shared_ptr<Stream> stream;  // the response body of a stream or a waiting answer
  ~ViewRequest();
};

// Lock order: a stream's lock, then a queue's or the latest part's; the state's lock is never
// held while a stream's is taken (wakes happen after it is let go).
struct ViewRoutes::State : std::enable_shared_from_this<ViewRoutes::State> {
  State(Server& s, const Options& /*options*/, bool token)
      : server(s),
        hasToken(token),
        feed(s.frameFeed()) {}

  Server& server;
  const bool hasToken;
  FrameFeed& feed;  // the server's, which recordings share

  // The latest frame as a multipart part, and its number.
  std::mutex partMutex;
  Text latestPart;
  uint64_t latestNumber = 0;

  std::mutex mutex;  // guards what follows
  bool stopping = false;
  std::map<Stream*, std::shared_ptr<Stream>> frameStreams;
  std::map<Stream*, std::pair<std::shared_ptr<Stream>, std::shared_ptr<EventQueue>>> eventStreams;
  std::set<std::shared_ptr<Stream>> waitingAnswers;
  std::optional<uint64_t> watching;      // the feed's watcher number while frames are watched
  std::optional<uint64_t> subscription;  // the activity log's while events are followed
  std::optional<Frame> viewFrame;        // what positions are read in: the last frame's
  struct Viewer {
    std::string label;
    int streams = 0;
  };
  std::map<std::string, Viewer> viewers;
  uint64_t viewersSeen = 0;
  // A person's pointer moves: one runs at a time; of those that come meanwhile the latest waits.
  bool moveRunning = false;
  std::optional<std::tuple<Json, Frame, std::string>> heldMove;
  Clock::time_point lastKeepAlive = Clock::now();
  // Work for the view's own thread: what must not run inside the server's writer, which is
  // called with the server's lock held (sending the next move calls into the server).
  std::deque<std::function<void()>> tasks;
  std::condition_variable tick;
  std::thread ticker;

  std::string labelLocked(const std::optional<std::string>& viewer) {
    if (!viewer) return "view";
    Viewer& entry = viewers[*viewer];
    if (entry.label.empty()) entry.label = "view " + std::to_string(++viewersSeen);
    return entry.label;
  }

  MHD_Result startFrames(MHD_Connection* connection, ViewRequest& request);
  MHD_Result startEvents(MHD_Connection* connection, ViewRequest& request);
  MHD_Result control(MHD_Connection* connection, ViewRequest& request);
  MHD_Result input(MHD_Connection* connection, ViewRequest& request);
  // Runs a person's op through the server's call queue, with the view's frame; `answered` gets
  // the call's answer line, or none when the call was dropped (the server stopping).
  void submit(const Tool& tool, Json arguments, const std::optional<Frame>& frame, const std::string& label,
              std::function<void(std::optional<std::string>)> answered);
  void submitMove(Json arguments, Frame frame, std::string label);
  void newFrame();
  void publish(const Activity& activity);
  void controlChanged(const std::optional<std::string>& holder);
  void broadcast(const std::function<std::optional<std::string>(const EventQueue&)>& textFor);
  void streamEnded(ViewRequest& request);
  void runTicker();
  void later(std::function<void()> task);
  void stop();
};

ViewRequest::~ViewRequest() {
  if (std::shared_ptr<ViewRoutes::State> state = routes.lock()) state->streamEnded(*this);
  if (stream) stream->gone();
}

MHD_Result ViewRoutes::State::startFrames(MHD_Connection* connection, ViewRequest& request) {
  std::weak_ptr<State> weak = weak_from_this();
  // Each viewer sends the latest frame it has not sent yet, when it is ready for one: a slow one
  // skips frames and holds at most the one it is sending.
  auto sent = std::make_shared<uint64_t>(0);
  request.stream = std::make_shared<Stream>(connection, [weak, sent]() -> Text {
    std::shared_ptr<State> self = weak.lock();
    if (!self) return nullptr;
    std::lock_guard lock(self->partMutex);
    if (!self->latestPart || self->latestNumber == *sent) return nullptr;
    bool first = *sent == 0;
    *sent = self->latestNumber;
    if (first) return std::make_shared<const std::string>("--" + std::string(kBoundary) + "\r\n" + *self->latestPart);
    return self->latestPart;
  });
  bool startWatching = false;
  {
    std::lock_guard lock(mutex);
    if (stopping) return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Server is stopping");
    frameStreams.emplace(request.stream.get(), request.stream);
    if (request.viewer) ++viewers[*request.viewer].streams;
    startWatching = !watching;
    if (startWatching) watching = 0;
    tick.notify_all();
  }
  if (startWatching) {
    uint64_t id = feed.watch([weak] {
      if (std::shared_ptr<State> self = weak.lock()) self->newFrame();
    });
    std::lock_guard lock(mutex);
    watching = id;
  }
  // A viewer that comes while frames flow gets the latest at once.
  request.stream->wake();
  return respondStream(connection, MHD_HTTP_OK, request.stream, "multipart/x-mixed-replace; boundary=zivra-frame");
}

void ViewRoutes::State::newFrame() {
  std::shared_ptr<const ViewFrame> frame = feed.latest();
  if (!frame) return;
  Text part = framePart(*frame);
  {
    std::lock_guard lock(partMutex);
    latestPart = std::move(part);
    latestNumber = frame->number;
  }
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mutex);
    viewFrame = frame->frame;
    for (const auto& [key, stream] : frameStreams) streams.push_back(stream);
  }
  for (const auto& stream : streams) stream->wake();
}

MHD_Result ViewRoutes::State::startEvents(MHD_Connection* connection, ViewRequest& request) {
  auto queue = std::make_shared<EventQueue>();
  queue->viewer = request.viewer;
  request.stream = std::make_shared<Stream>(connection, [queue]() -> Text { return queue->take(); });
  std::optional<std::string> holder = server.takeover().holder();
  // Who acts, first: the page shows it before any call.
  queue->push(sseEvent("control", Json{{"control", holder ? "person" : "agent"},
                                       {"yours", holder.has_value() && holder == request.viewer}}));
  bool subscribe = false;
  {
    std::lock_guard lock(mutex);
    if (stopping) return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Server is stopping");
    eventStreams.emplace(request.stream.get(), std::make_pair(request.stream, queue));
    if (request.viewer) ++viewers[*request.viewer].streams;
    subscribe = !subscription;
    if (subscribe) subscription = 0;
    tick.notify_all();
  }
  if (subscribe) {
    std::weak_ptr<State> weak = weak_from_this();
    uint64_t id = server.activity().subscribe([weak](const Activity& activity) {
      if (std::shared_ptr<State> self = weak.lock()) self->publish(activity);
    });
    std::lock_guard lock(mutex);
    subscription = id;
  }
  return respondStream(connection, MHD_HTTP_OK, request.stream, "text/event-stream");
}

void ViewRoutes::State::broadcast(const std::function<std::optional<std::string>(const EventQueue&)>& textFor) {
  std::vector<std::pair<std::shared_ptr<Stream>, std::shared_ptr<EventQueue>>> streams;
  {
    std::lock_guard lock(mutex);
    for (const auto& [key, entry] : eventStreams) streams.push_back(entry);
  }
  for (const auto& [stream, queue] : streams) {
    if (std::optional<std::string> text = textFor(*queue)) {
      queue->push(std::move(*text));
      stream->wake();
    }
  }
}

void ViewRoutes::State::publish(const Activity& activity) {
  std::optional<Frame> frame;
  {
    std::lock_guard lock(mutex);
    frame = viewFrame;
  }
  std::string text = sseEvent("", viewEvent(activity, frame));
  broadcast([&](const EventQueue&) { return text; });
}

void ViewRoutes::State::controlChanged(const std::optional<std::string>& holder) {
  broadcast([&](const EventQueue& queue) {
    return sseEvent("control", Json{{"control", holder ? "person" : "agent"},
                                    {"yours", holder.has_value() && holder == queue.viewer}});
  });
}

MHD_Result ViewRoutes::State::control(MHD_Connection* connection, ViewRequest& request) {
  if (!request.viewer) return refuse(connection, MHD_HTTP_BAD_REQUEST, "the Zivra-Viewer header is required");
  Json body = parseBounded(request.body);
  const Json* take = field(body, "take");
  if (take == nullptr || !take->is_boolean()) {
    return refuse(connection, MHD_HTTP_BAD_REQUEST, "the body must be {\"take\": true} or {\"take\": false}");
  }
  Takeover& takeover = server.takeover();
  if (take->get<bool>()) {
    if (!takeover.take(*request.viewer)) return refuse(connection, MHD_HTTP_CONFLICT, "another person has control");
  } else {
    takeover.giveBack(*request.viewer);
  }
  std::optional<std::string> holder = takeover.holder();
  return respondJson(connection, MHD_HTTP_OK,
                     Json{{"control", holder ? "person" : "agent"}, {"yours", holder == request.viewer}});
}

void ViewRoutes::State::submit(const Tool& tool, Json arguments, const std::optional<Frame>& frame, const std::string& label,
                               std::function<void(std::optional<std::string>)> answered) {
  // Positions are read in the view's frames, by the coordinate rule, as a session's are in the
  // last picture it was sent: a session of the person's own, for this call.
  auto session = std::make_shared<Session>(Session{frame, label, Source::kPerson});
  Json message{{"jsonrpc", "2.0"},
               {"id", 1},
               {"method", "tools/call"},
               {"params", {{"name", tool.name}, {"arguments", std::move(arguments)}}}};
  // Told once: with the answer, or with none when the server drops the call unanswered (the
  // writer's last copy goes then).
  struct Once {
    std::function<void(std::optional<std::string>)> answered;
    bool told = false;
    ~Once() {
      if (!told) answered(std::nullopt);
    }
  };
  auto once = std::make_shared<Once>();
  once->answered = std::move(answered);
  server.handleLine(message.dump(-1, ' ', false, Json::error_handler_t::replace), session,
                    [once](const std::string& line) {
                      once->told = true;
                      once->answered(line);
                    });
}

void ViewRoutes::State::submitMove(Json arguments, Frame frame, std::string label) {
  std::weak_ptr<State> weak = weak_from_this();
  submit(*personTool("move"), std::move(arguments), frame, label, [weak](std::optional<std::string> answer) {
    std::shared_ptr<State> self = weak.lock();
    if (!self) return;
    std::optional<std::tuple<Json, Frame, std::string>> next;
    {
      std::lock_guard lock(self->mutex);
      next = std::move(self->heldMove);
      self->heldMove.reset();
      // A move the server dropped unanswered was dropped as it stopped: nothing more is sent.
      if (!answer) next.reset();
      self->moveRunning = next.has_value();
    }
    if (!next) return;
    self->later([weak, next = std::move(*next)]() mutable {
      if (std::shared_ptr<State> again = weak.lock()) {
        again->submitMove(std::move(std::get<0>(next)), std::get<1>(next), std::move(std::get<2>(next)));
      }
    });
  });
}

MHD_Result ViewRoutes::State::input(MHD_Connection* connection, ViewRequest& request) {
  if (!request.viewer) return refuse(connection, MHD_HTTP_BAD_REQUEST, "the Zivra-Viewer header is required");
  if (!server.takeover().touch(*request.viewer)) {
    return refuse(connection, MHD_HTTP_CONFLICT, "take control first: the agent has control of the desktop");
  }
  Json body = parseBounded(request.body);
  const Json* op = field(body, "op");
  const Tool* tool = op != nullptr && op->is_string() ? personTool(op->get<std::string>()) : nullptr;
  if (tool == nullptr) {
    return refuse(connection, MHD_HTTP_BAD_REQUEST, "op must be move, click, drag, scroll, press or type");
  }
  body.erase("op");
  if (tool->name == "move" && !needsFrame(*tool, body)) return refuse(connection, MHD_HTTP_BAD_REQUEST, "a move needs x and y");
  std::optional<Frame> frame;
  std::string label;
  const bool isMove = tool->name == "move";
  const bool positioned = needsFrame(*tool, body);
  std::optional<std::tuple<Json, Frame, std::string>> heldFirst;
  bool runMove = false;
  {
    std::lock_guard lock(mutex);
    frame = viewFrame;
    label = labelLocked(request.viewer);
    if (frame && positioned && isMove) {
      // The latest position wins: a move waits only while another runs, and replaces any that
      // waited before it.
      if (moveRunning) {
        heldMove = std::make_tuple(body, *frame, label);
      } else {
        moveRunning = runMove = true;
      }
    } else {
      // A waiting move goes first, so that the person's input keeps its order.
      heldFirst = std::move(heldMove);
      heldMove.reset();
    }
  }
  if (!frame && positioned) return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "no frame has been shown yet");
  if (isMove) {
    if (runMove) submitMove(std::move(body), *frame, label);
    return respondJson(connection, MHD_HTTP_ACCEPTED, Json{{"ok", true}});
  }
  if (heldFirst) submitMove(std::move(std::get<0>(*heldFirst)), std::get<1>(*heldFirst), std::get<2>(*heldFirst));
  // The answer is sent once the call has run.
  auto answer = std::make_shared<Answer>();
  request.stream = std::make_shared<Stream>(connection, [answer]() -> Text {
    std::lock_guard lock(answer->mutex);
    Text text = std::move(answer->text);
    answer->text.reset();
    return text;
  });
  {
    std::lock_guard lock(mutex);
    waitingAnswers.insert(request.stream);
  }
  std::weak_ptr<Stream> weakStream = request.stream;
  std::weak_ptr<State> weak = weak_from_this();
  submit(*tool, std::move(body), frame, label, [answer, weakStream, weak](std::optional<std::string> line) {
    Json reply{{"ok", false}, {"error", "the server is stopping"}};
    if (line) {
      Json message = parseBounded(*line);
      const Json* result = field(message, "result");
      const Json* content = result ? field(*result, "content") : nullptr;
      std::string text = content && content->is_array() && !content->empty() ? content->front().value("text", "") : "";
      bool failed = result == nullptr || result->value("isError", false);
      Json response = parseBounded(text);
      reply = Json{{"ok", !failed}};
      if (response.is_object()) {
        reply["answer"] = std::move(response);
      } else {
        reply["error"] = text;
      }
    }
    {
      std::lock_guard lock(answer->mutex);
      answer->text = std::make_shared<const std::string>(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (std::shared_ptr<Stream> stream = weakStream.lock()) {
      stream->end();
      if (std::shared_ptr<State> self = weak.lock()) {
        std::lock_guard lock(self->mutex);
        self->waitingAnswers.erase(stream);
      }
    }
  });
  return respondStream(connection, MHD_HTTP_OK, request.stream, "application/json");
}

void ViewRoutes::State::streamEnded(ViewRequest& request) {
  if (!request.stream) return;
  std::optional<uint64_t> unwatch;
  std::optional<uint64_t> unsubscribe;
  bool viewerGone = false;
  {
    std::lock_guard lock(mutex);
    waitingAnswers.erase(request.stream);
    bool wasStream = frameStreams.erase(request.stream.get()) + eventStreams.erase(request.stream.get()) > 0;
    if (!wasStream) return;
    if (frameStreams.empty() && watching && *watching != 0) {
      unwatch = watching;
      watching.reset();
    }
    if (eventStreams.empty() && subscription && *subscription != 0) {
      unsubscribe = subscription;
      subscription.reset();
    }
    if (request.viewer) {
      auto it = viewers.find(*request.viewer);
      if (it != viewers.end() && --it->second.streams <= 0) {
        viewers.erase(it);
        viewerGone = true;
      }
    }
  }
  if (unwatch) feed.unwatch(*unwatch);
  if (unsubscribe) server.activity().unsubscribe(*unsubscribe);
  // The page that took control is gone with its last stream: control returns to the agent.
  if (viewerGone) server.takeover().giveBack(*request.viewer);
  if (unwatch) {
    std::lock_guard lock(partMutex);
    latestPart.reset();
    latestNumber = 0;
  }
}

void ViewRoutes::State::later(std::function<void()> task) {
  std::lock_guard lock(mutex);
  if (stopping) return;
  tasks.push_back(std::move(task));
  tick.notify_all();
}

void ViewRoutes::State::runTicker() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (!tasks.empty()) {
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    bool streams = !frameStreams.empty() || !eventStreams.empty();
    // Nothing to look at: no wake-ups at all until a stream or a task comes.
    if (!streams) {
      tick.wait(lock, [&] { return stopping || !tasks.empty() || !frameStreams.empty() || !eventStreams.empty(); });
      continue;
    }
    if (tick.wait_for(lock, kTick, [&] { return stopping || !tasks.empty(); })) continue;
    std::vector<std::shared_ptr<Stream>> all;
    for (const auto& [key, stream] : frameStreams) all.push_back(stream);
    for (const auto& [key, entry] : eventStreams) all.push_back(entry.first);
    bool keepAlive = Clock::now() - lastKeepAlive >= kKeepAlive;
    if (keepAlive) lastKeepAlive = Clock::now();
    lock.unlock();
    for (const auto& stream : all) stream->endIfHungUp();
    if (keepAlive) broadcast([](const EventQueue&) { return std::string(": alive\n\n"); });
    // Control that has been idle too long returns to the agent, and the pages are told so.
    server.takeover().holder();
    lock.lock();
  }
}

void ViewRoutes::State::stop() {
  std::vector<std::shared_ptr<Stream>> all;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    for (const auto& [key, stream] : frameStreams) all.push_back(stream);
    for (const auto& [key, entry] : eventStreams) all.push_back(entry.first);
    all.insert(all.end(), waitingAnswers.begin(), waitingAnswers.end());
    tick.notify_all();
  }
  for (const auto& stream : all) stream->end();
  if (ticker.joinable()) ticker.join();
  server.takeover().setListener(nullptr);
  feed.stop();
}

ViewRoutes::ViewRoutes(Server& server, const Options& options, bool hasToken)
    : state_(std::make_shared<State>(server, options, hasToken)) {
  std::weak_ptr<State> weak = state_;
  server.takeover().setListener([weak](const std::optional<std::string>& holder) {
    if (std::shared_ptr<State> self = weak.lock()) self->controlChanged(holder);
  });
  state_->ticker = std::thread([state = state_.get()] { state->runTicker(); });
}

ViewRoutes::~ViewRoutes() { stop(); }

void ViewRoutes::stop() { state_->stop(); }

bool ViewRoutes::handles(std::string_view url) {
  return url == kPrefix || (url.starts_with(kPrefix) && url.size() > kPrefix.size() && url[kPrefix.size()] == '/');
}

bool ViewRoutes::isPublic(std::string_view url) { return url == kPrefix || url == "/view/"; }

std::shared_ptr<ViewRequest> ViewRoutes::begin(MHD_Connection* connection, std::string_view url,
                                               std::string_view method) {
  auto request = std::make_shared<ViewRequest>();
  request->routes = state_;
  request->method = std::string(method);
  request->viewer = viewerOf(connection);
  using Kind = ViewRequest::Kind;
  if (isPublic(url)) {
    request->kind = Kind::kPage;
  } else if (url == "/view/frames") {
    request->kind = Kind::kFrames;
  } else if (url == "/view/events") {
    request->kind = Kind::kEvents;
  } else if (url == "/view/control") {
    request->kind = Kind::kControl;
  } else if (url == "/view/input") {
    request->kind = Kind::kInput;
  }
  return request;
}

MHD_Result ViewRoutes::handle(MHD_Connection* connection, ViewRequest& request, const char* upload,
                              size_t* uploadSize) {
  if (*uploadSize > 0) {
    if (request.body.size() + *uploadSize > kMaxBody) {
      request.tooLarge = true;
    } else {
      request.body.append(upload, *uploadSize);
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  // Called again once a suspended answer resumes: the response is queued already.
  if (request.stream) return MHD_YES;
  using Kind = ViewRequest::Kind;
  const bool get = request.method == MHD_HTTP_METHOD_GET || request.method == MHD_HTTP_METHOD_HEAD;
  const bool post = request.method == MHD_HTTP_METHOD_POST;
  if (request.kind == Kind::kUnknown) return refuse(connection, MHD_HTTP_NOT_FOUND, "Not found");
  if (request.kind == Kind::kPage) {
    if (!get) return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
    return respond(connection, MHD_HTTP_OK, std::string(kViewPage), "text/html; charset=utf-8",
                   {{"Content-Security-Policy",
                     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src blob:; "
                     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
                    {"Referrer-Policy", "no-referrer"}});
  }
  // Without a token, a page under a name of its own that resolves to this machine (DNS
  // rebinding) could read the screen: its requests carry its name in Host and no Origin.
  if (!state_->hasToken) {
    std::optional<std::string_view> host = header(connection, MHD_HTTP_HEADER_HOST);
    if (!host || !hostIsLoopback(*host)) return refuse(connection, MHD_HTTP_FORBIDDEN, "Host not allowed");
  }
  const bool streams = request.kind == Kind::kFrames || request.kind == Kind::kEvents;
  if (streams ? !get : !post) return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
  if (request.tooLarge) return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request body larger than 64 KiB");
  switch (request.kind) {
    case Kind::kFrames: return state_->startFrames(connection, request);
    case Kind::kEvents: return state_->startEvents(connection, request);
    case Kind::kControl: return state_->control(connection, request);
    case Kind::kInput: return state_->input(connection, request);
    default: return refuse(connection, MHD_HTTP_NOT_FOUND, "Not found");
  }
}

}  // namespace zivra::mcp
