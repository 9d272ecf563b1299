#include "mcp/server.h"

#include <cmath>
#include <utility>

namespace zivra::mcp {
namespace {

Json textContent(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }

bool isTrue(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && *it == true;
}

std::string stringOr(const Json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

Json errorResult(std::string text) {
  return Json{{"content", Json::array({textContent(std::move(text))})}, {"isError", true}};
}

// Moves the picture out of a response into an image content.
std::optional<Json> takeImage(Json& response) {
  auto shot = response.find("screenshot");
  if (shot == response.end() || !shot->is_object()) return std::nullopt;
  auto data = shot->find("data");
  if (data == shot->end() || !data->is_string()) return std::nullopt;
  Json image{{"type", "image"}, {"data", std::move(*data)}, {"mimeType", stringOr(*shot, "media_type", "image/jpeg")}};
  shot->erase("data");
  return image;
}

// A global rectangle as the model sees it: between its corners mapped into the picture.
void mapRect(Json& bounds, const Frame& frame) {
  std::optional<Point> corner = point(bounds, "x", "y");
  std::optional<double> width = number(field(bounds, "width"));
  std::optional<double> height = number(field(bounds, "height"));
  if (!corner || !width || !height) return;
  Point from = toPixel(frame, *corner);
  Point to = toPixel(frame, Point{corner->x + *width, corner->y + *height});
  bounds = Json{{"x", static_cast<long long>(from.x)},
                {"y", static_cast<long long>(from.y)},
                {"width", static_cast<long long>(to.x - from.x)},
                {"height", static_cast<long long>(to.y - from.y)}};
}

// The bounds of listed elements and of their window, in the picture's pixels like the cursor.
void mapElementBounds(Json& response, const Frame& frame) {
  if (auto window = response.find("window"); window != response.end() && window->is_object()) {
    if (auto bounds = window->find("bounds"); bounds != window->end() && bounds->is_object()) {
      mapRect(*bounds, frame);
    }
  }
  auto elements = response.find("elements");
  if (elements == response.end() || !elements->is_array()) return;
  for (Json& element : *elements) {
    if (!element.is_object()) continue;
    if (auto bounds = element.find("bounds"); bounds != element.end() && bounds->is_object()) {
      mapRect(*bounds, frame);
    }
  }
}

// The global points a zivra request acts at: "x"/"y", then "to_x"/"to_y", or the "path".
std::vector<Point> actedPoints(const Json& request) {
  std::vector<Point> points;
  if (auto path = request.find("path"); path != request.end() && path->is_array()) {
    for (const Json& step : *path) {
      if (std::optional<Point> at = step.is_object() ? point(step, "x", "y") : std::nullopt) points.push_back(*at);
    }
    return points;
  }
  if (std::optional<Point> at = point(request, "x", "y")) points.push_back(*at);
  if (std::optional<Point> to = point(request, "to_x", "to_y")) points.push_back(*to);
  return points;
}

// What watchers are told a call answered: zivra's response as the result's first text holds it,
// else that text as the error.
Json answerOf(const Json& result) {
  auto content = result.find("content");
  if (content != result.end() && content->is_array() && !content->empty()) {
    const Json& first = content->front();
    std::string text = stringOr(first, "text", "");
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_object()) return parsed;
    return Json{{"ok", false}, {"error", text}};
  }
  return Json::object();
}

// The text an acting tool of the agent is refused with while a person has control.
constexpr std::string_view kPersonHasControl =
    "a person has control of the desktop through the live view; nothing was done. Looking tools "
    "still work; try again once the person hands control back";

// A person watches the live view: their calls need no picture, and no pause before answering.
Options personOptionsOf(Options options) {
  options.autoScreenshot = false;
  options.settleMs = 0;
  options.settle = "fixed";
  options.stillMs.reset();
  return options;
}

}  // namespace

Server::Server(Options options, Writer writer)
    : options_(std::move(options)),
      writer_(std::move(writer)),
      personOptions_(personOptionsOf(options_)),
      worker_([this] { work(); }) {}

Server::~Server() { finish(); }

void Server::write(const Writer& reply, const Json& message) {
  std::string line = serialize(message);
  std::lock_guard lock(writeMutex_);
  reply(line);
}

void Server::handleLine(std::string_view line) { handleLine(line, stdioSession_, writer_); }

void Server::handleLine(std::string_view line, const std::shared_ptr<Session>& session, Writer reply) {
  auto write = [&](const Json& message) { this->write(reply, message); };
  // Blank lines carry no message.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  Json id;
  // Nothing a client sends may end the server, not even memory running out on a huge line.
  try {
    Message message = parseMessage(line);
    id = message.id;
    handleMessage(message, session, reply);
  } catch (const std::exception& e) {
    write(errorResponse(id, kInternalError, std::string("Internal error: ") + e.what()));
  } catch (...) {
    write(errorResponse(id, kInternalError, "Internal error"));
  }
}

void Server::handleMessage(const Message& message, const std::shared_ptr<Session>& session, Writer reply) {
  auto write = [&](const Json& answer) { this->write(reply, answer); };
  switch (message.kind) {
    case Message::Kind::kInvalid:
      write(message.error);
      return;
    case Message::Kind::kResponse:
      return;
    case Message::Kind::kNotification:
      // "notifications/initialized" needs nothing; unknown notifications are ignored.
      if (message.method == "notifications/cancelled" && message.params.is_object() &&
          message.params.contains("requestId")) {
        cancel(session.get(), message.params["requestId"]);
      }
      return;
    case Message::Kind::kRequest:
      break;
  }
  const Json& params = message.params;
  if (message.method == "initialize") {
    write(resultResponse(message.id, initializeResult(params)));
  } else if (message.method == "ping") {
    write(resultResponse(message.id, Json::object()));
  } else if (message.method == "tools/list") {
    write(resultResponse(message.id, Json{{"tools", toolList()}}));
  } else if (message.method == "tools/call") {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
      write(errorResponse(message.id, kInvalidParams, "Invalid params: name is required"));
      return;
    }
    const std::string& name = params["name"].get_ref<const std::string&>();
    const Tool* tool = findTool(name);
    if (!tool) {
      write(errorResponse(message.id, kInvalidParams, "Invalid params: unknown tool " + name));
      return;
    }
    Json arguments = params.value("arguments", Json::object());
    if (arguments.is_null()) arguments = Json::object();
    if (!arguments.is_object()) {
      write(errorResponse(message.id, kInvalidParams, "Invalid params: arguments must be an object"));
      return;
    }
    Call call{message.id, tool, std::move(arguments), session, std::move(reply)};
    {
      std::lock_guard lock(mutex_);
      // Once stopping, nothing runs the queue: the call is dropped unanswered, as queued ones are.
      if (stopping_) return;
      // One client may not fill the queue: others would wait behind all it sent.
      if (session == stdioSession_ || queue_.waitingOf(session.get()) < options_.maxQueuedCalls) {
        queue_.push(std::move(call));
        wake_.notify_one();
        return;
      }
    }
    Json result = errorResult("too many calls waiting: this client has " +
                              std::to_string(options_.maxQueuedCalls) +
                              " calls queued already; send more once they are answered");
    publishRefused(call, result);
    this->write(call.reply, resultResponse(call.id, result));
  } else {
    write(errorResponse(message.id, kMethodNotFound, "Method not found: " + message.method));
  }
}

void Server::cancel(const Session* session, const Json& requestId) {
  std::lock_guard lock(mutex_);
  if (runningId_ && runningSession_ == session && *runningId_ == requestId) {
    runningCancelled_ = true;
    cancellation_.cancel();
    return;
  }
  queue_.cancel(session, requestId);
}

std::shared_ptr<Session> Server::openSession() {
  std::lock_guard lock(sessionsMutex_);
  return std::make_shared<Session>(Session{{}, std::to_string(++sessionsOpened_)});
}

void Server::finish() {
  // Dropped calls go once the lock is let go: a writer's destruction may call back into the
  // server (to send what waited behind the dropped call).
  CallQueue dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !worker_.joinable()) return;
    stopping_ = true;
    dropped = std::exchange(queue_, CallQueue{});
    if (runningId_) cancellation_.cancel();
    wake_.notify_one();
  }
  dropped.clear();
  if (worker_.joinable()) worker_.join();
}

Activity Server::startOf(const Call& call, std::vector<Point> points) {
  Activity record;
  record.call = activity_.nextCall();
  record.tool = std::string(call.tool->name);
  record.source = call.session->source;
  record.arguments = shownArguments(call.arguments, record.source);
  record.session = call.session->label;
  record.time = std::chrono::system_clock::now();
  record.points = std::move(points);
  return record;
}

void Server::publishRefused(const Call& call, const Json& result) {
  if (!activity_.watched()) return;
  Activity record = startOf(call, {});
  activity_.publish(record);
  record.phase = Activity::Phase::kEnd;
  record.answer = answerOf(result);
  record.error = stringOr(record.answer, "error", "failed");
  activity_.publish(record);
}

void Server::work() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      call = std::move(*queue_.pop());
      runningId_ = call.id;
      runningSession_ = call.session.get();
      runningCancelled_ = false;
      cancellation_.reset();
    }
    if (releasePending_) releaseHeldInput();
    // Watchers learn of the call once its request is known; one that starts watching while it
    // runs sees the next call.
    Activity record;
    auto began = std::chrono::steady_clock::now();
    bool watched = activity_.watched();
    auto started = [&](std::vector<Point> points) {
      if (!watched) return;
      record = startOf(call, std::move(points));
      activity_.publish(record);
    };
    Outcome outcome;
    try {
      outcome = runCall(call, started);
    } catch (const std::exception& e) {
      // The one place a JSON type error from an unexpected answer, or memory running out, ends up.
      outcome = Outcome{errorResult(std::string("internal error: ") + e.what()), std::nullopt, {}, nullptr};
    } catch (...) {
      outcome = Outcome{errorResult("internal error"), std::nullopt, {}, nullptr};
    }
    bool answered = false;
    {
      std::lock_guard lock(mutex_);
      runningId_.reset();
      runningSession_ = nullptr;
      // A cancelled call gets no answer, whatever step of it the cancellation ended (the
      // displays read for its frame included), and after the end of input nobody reads one.
      if (!runningCancelled_ && !stopping_) {
        // Written under the lock, so that a cancellation lands either before (no answer, the
        // frame stays) or after the answer is out (the model saw the picture).
        try {
          write(call.reply, resultResponse(call.id, outcome.result));
          answered = true;
        } catch (const std::exception& e) {
          write(call.reply, resultResponse(call.id, errorResult(std::string("internal error: ") + e.what())));
          outcome.shown.reset();
        }
      }
    }
    if (watched && record.call != 0) {
      record.phase = Activity::Phase::kEnd;
      record.time = std::chrono::system_clock::now();
      record.durationMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      record.answer = outcome.answer.is_null() ? answerOf(outcome.result) : std::move(outcome.answer);
      record.ok = answered && isTrue(record.answer, "ok") && !isTrue(outcome.result, "isError");
      record.error = answered ? stringOr(record.answer, "error", record.ok ? "" : "failed") : "cancelled";
      if (auto settled = record.answer.find("settled"); settled != record.answer.end()) record.settled = *settled;
      record.picture = answered ? outcome.picture : nullptr;
      activity_.publish(record);
    }
    if (answered && outcome.shown) call.session->pictureFrame = outcome.shown;
  }
}

std::variant<Json, ChildFailure> Server::runZivra(const Json& request) {
  auto outcome = runChild(options_.helper, serialize(request), options_.deadline, cancellation_,
                          childOutputLimit(options_.maxLongSide));
  if (auto* failure = std::get_if<ChildFailure>(&outcome); failure && failure->killed) {
    releasePending_ = true;
  }
  return outcome;
}

void Server::releaseHeldInput() {
  releasePending_ = false;
  // Should this run be killed too, runZivra asks for another before the next call.
  runZivra(Json{{"op", "release"}});
}

std::optional<Frame> Server::frame(const Session& session, std::string* error) {
  if (session.pictureFrame) return session.pictureFrame;
  auto outcome = runZivra(Json{{"op", "displays"}});
  if (auto* failure = std::get_if<ChildFailure>(&outcome)) {
    if (error) *error = "cannot read the displays: " + failure->message;
    return std::nullopt;
  }
  const Json& response = std::get<Json>(outcome);
  const Json* main = nullptr;
  if (response.contains("displays") && response["displays"].is_array()) {
    for (const Json& display : response["displays"]) {
      bool isMain = display.is_object() && isTrue(display, "is_main");
      if (!main || isMain) main = &display;
      if (isMain) break;
    }
  }
  std::optional<Frame> found;
  if (main) found = frameOfDisplay(*main, static_cast<double>(options_.maxLongSide));
  if (!found && error) *error = "cannot read the displays: " + serialize(response);
  if (found) defaultFrame_ = found;
  return found;
}

std::optional<Frame> Server::defaultFrameOf(const Json& response) {
  // A snapshot of the main display tells its current size, at no cost.
  auto display = response.find("display");
  if (display != response.end() && display->is_object() && isTrue(*display, "is_main")) {
    if (auto found = frameOfDisplay(*display, static_cast<double>(options_.maxLongSide))) defaultFrame_ = found;
  }
  return defaultFrame_;
}

Server::Outcome Server::runCall(const Call& call, const std::function<void(std::vector<Point>)>& started) {
  const Tool& tool = *call.tool;
  auto refused = [&](std::string text) {
    started({});
    return Outcome{errorResult(std::move(text)), std::nullopt, {}, nullptr};
  };
  // Checked before anything runs, the displays read for a position included.
  if (auto error = checkToolArguments(tool, call.arguments)) return refused("bad arguments: " + *error);
  const bool person = call.session->source == Source::kPerson;
  if (!person && actsOnDesktop(tool) && takeover_.personHasControl()) return refused(std::string(kPersonHasControl));
  std::optional<Frame> frameNow;
  if (needsFrame(tool, call.arguments)) {
    std::string error;
    frameNow = frame(*call.session, &error);
    if (!frameNow) return refused(error);
  }
  auto built = translateRequest(tool, call.arguments, frameNow.value_or(Frame{}), person ? personOptions_ : options_);
  if (auto* error = std::get_if<std::string>(&built)) return refused("bad arguments: " + *error);
  started(actedPoints(std::get<Json>(built)));
  auto outcome = runZivra(std::get<Json>(built));
  if (auto* failure = std::get_if<ChildFailure>(&outcome)) {
    return Outcome{errorResult(failure->message), std::nullopt, {}, nullptr};
  }
  Json response = std::move(std::get<Json>(outcome));
  std::optional<Json> followUp;
  if (tool.picture == Picture::kAfter && options_.autoScreenshot && isTrue(response, "ok")) {
    auto shot = runZivra(followUpScreenshot(options_));
    if (auto* failure = std::get_if<ChildFailure>(&shot)) {
      followUp = Json{{"ok", false}, {"error", failure->message}};
    } else {
      followUp = std::move(std::get<Json>(shot));
    }
  }
  return resultOf(*call.session, std::move(response), std::move(followUp), frameNow);
}

Server::Outcome Server::resultOf(const Session& session, Json response, std::optional<Json> followUp,
                                 const std::optional<Frame>& frameNow) {
  Json content = Json::array();
  std::optional<Json> image;
  std::optional<Frame> shown;
  if (std::optional<Frame> carried = frameOfResponse(response)) {
    image = takeImage(response);
    if (image) shown = carried;
  }
  std::string followUpError;
  if (followUp) {
    std::optional<Frame> carried = frameOfResponse(*followUp);
    if (carried && (image = takeImage(*followUp))) {
      shown = carried;
      response["screenshot"] = (*followUp)["screenshot"];
    } else {
      followUpError = "No screenshot: " + stringOr(*followUp, "error", serialize(*followUp));
    }
  }
  // The pointer is reported where the model will see it: in the picture this answer carries,
  // else in the one it was last sent.
  auto cursor = response.find("cursor");
  if (cursor != response.end() && cursor->is_object()) {
    if (std::optional<Point> at = point(*cursor, "x", "y")) {
      std::optional<Frame> f = shown ? shown : frameNow;
      if (!f) f = session.pictureFrame;
      if (!f) f = defaultFrameOf(response);
      if (!f) f = frame(session, nullptr);
      if (f) {
        Point pixel = toPixel(*f, *at);
        Json mapped{{"x", static_cast<long long>(pixel.x)}, {"y", static_cast<long long>(pixel.y)}};
        // Where the platform cannot read the pointer, the helper says what the point is.
        if (auto source = cursor->find("source"); source != cursor->end()) mapped["source"] = *source;
        *cursor = std::move(mapped);
      }
    }
  }
  if (response.contains("elements")) {
    // The frame the call's own positions were read in, when it had any, serves without another
    // read of the displays.
    if (std::optional<Frame> f = frameNow ? frameNow : frame(session, nullptr)) mapElementBounds(response, *f);
  }
  bool failed = !isTrue(response, "ok");
  std::shared_ptr<const CallPicture> picture;
  if (image && shown) {
    picture = std::make_shared<const CallPicture>(CallPicture{stringOr(*image, "mimeType", "image/jpeg"),
                                                              stringOr(*image, "data", ""), shown->bounds,
                                                              static_cast<int64_t>(shown->width),
                                                              static_cast<int64_t>(shown->height)});
  }
  content.push_back(textContent(serialize(response)));
  if (image) content.push_back(std::move(*image));
  if (!followUpError.empty()) content.push_back(textContent(followUpError));
  Json result{{"content", std::move(content)}};
  if (failed) result["isError"] = true;
  return Outcome{std::move(result), shown, std::move(response), std::move(picture)};
}

}  // namespace zivra::mcp
