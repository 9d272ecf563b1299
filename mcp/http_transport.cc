#include "mcp/http_transport.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "mcp/child.h"
#include "mcp/connection_guard.h"
#include "mcp/http_checks.h"
#include "mcp/protocol.h"
#include "mcp/session_table.h"
#include "mcp/view_routes.h"

namespace zivra::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxBody = 4 << 20;
// A connection that makes no progress for this long is closed.
constexpr unsigned kStallSeconds = 10;
// Descriptors kept for the server's own use beyond those open when it starts: the library's
// event and wake-up descriptors (two per thread), the pipes and process descriptor of the
// call's zivra and of the health check's (five each), and room to spare.
constexpr size_t kReservedDescriptors = 64;
// How long a client refused a session at the cap is asked to wait before trying again.
constexpr std::string_view kSessionRetrySeconds = "5";
// Threads that serve all connections; requests that wait are suspended, so a few suffice, and
// more than one keeps a large body being parsed from delaying the others.
constexpr unsigned kThreads = 4;
constexpr std::chrono::milliseconds kHealthDeadline{5000};
// Probes within this time of the last check share its result, so that unauthenticated probes
// cannot start zivra more than about once a second.
constexpr auto kHealthFresh = std::chrono::seconds(1);
constexpr std::string_view kEndpoint = "/mcp";
constexpr std::string_view kHealthPath = "/healthz";
// JSON-RPC code of errors the transport itself answers.
constexpr int kTransportError = -32000;

// A request whose answer comes from another thread. Its connection is suspended until then, so
// that it holds no thread and is not timed out while it waits.
class Pending {
 public:
  explicit Pending(MHD_Connection* connection) : connection_(connection) {}

  // The answer: the server writes at most one line for one message.
  void answer(std::string line) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(line);
  }
  // Nothing more will be added: the request may be answered. Resumes its connection.
  void complete() {
    std::lock_guard lock(mutex_);
    done_ = true;
    // Resuming a connection that is not suspended is undefined, hence the flag and the lock.
    if (suspended_) {
      suspended_ = false;
      MHD_resume_connection(connection_);
    }
  }
  // On the connection's thread: true when complete; else the connection is suspended until
  // complete() is called, and the access handler runs again then.
  bool completeOrSuspend() {
    std::lock_guard lock(mutex_);
    if (done_) return true;
    suspended_ = true;
    MHD_suspend_connection(connection_);
    return false;
  }
  // Once complete: the answer, none for a message that has none.
  std::optional<std::string>& answer() { return answer_; }

 private:
  std::mutex mutex_;
  MHD_Connection* connection_;
  bool suspended_ = false;
  bool done_ = false;
  std::optional<std::string> answer_;
};

// Completes its Pending when the last copy of the writer that holds it is gone.
struct Ticket {
  explicit Ticket(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
  ~Ticket() { pending->complete(); }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  std::shared_ptr<Pending> pending;
};

// What the transport keeps about one request between the calls of the access handler.
struct Request {
  bool health = false;
  bool answered = false;  // a response is queued
  bool tooLarge = false;  // the body passed 4 MiB: the rest is read and dropped, then 413
  std::string body;
  std::shared_ptr<Session> session;
  std::string sessionId;     // of `session`, which this request holds in use until it ends
  std::string newSessionId;  // set when this request opens a session
  AnswerFormat format = AnswerFormat::kJson;
  std::shared_ptr<Pending> pending;
  std::shared_ptr<ViewRequest> view;  // a request to the live view's paths
};

std::optional<std::string_view> header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

void freeString(void* text) { delete static_cast<std::string*>(text); }

using Headers = std::vector<std::pair<const char*, std::string>>;

MHD_Result respond(MHD_Connection* connection, Request& request, unsigned status, std::string body,
                   const char* contentType, const Headers& headers = {}) {
  request.answered = true;
  auto* owned = new std::string(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), freeString, owned);
  if (!response) {
    delete owned;
    return MHD_NO;
  }
  if (contentType) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  for (const auto& [name, value] : headers) MHD_add_response_header(response, name, value.c_str());
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// An answer of the transport itself: a JSON-RPC error without an id.
MHD_Result refuse(MHD_Connection* connection, Request& request, unsigned status, std::string_view message,
                  const Headers& headers = {}) {
  return respond(connection, request, status, serialize(errorResponse(nullptr, kTransportError, message)),
                 "application/json", headers);
}

// Whether the answer is an error without an id: the message was unusable, which the transport
// answers with 400. Only a short line can be such an error.
bool isErrorWithoutId(const std::string& line) {
  if (line.size() > 1024) return false;
  Json answer = Json::parse(line, nullptr, false);
  return answer.is_object() && answer.contains("error") && answer["id"].is_null();
}

std::string newSessionId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // A dual-stack socket shows IPv4 peers as mapped addresses; browsers name them plainly.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &a, text, sizeof text);
    }
  }
  return text;
}

bool isLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

// The token file's first line, with whatever ends it; none when the file cannot be read.
std::optional<std::string> readFirstLine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || (!std::getline(file, line) && file.bad())) return std::nullopt;
  return line;
}

// How many connections the process's descriptors leave room for: its limit, less the
// descriptors open now and those the server opens later.
size_t descriptorRoom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = 1024;
  size_t open = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++open;
  }
  size_t needed = open + kReservedDescriptors;
  // A limit too low to serve anything still serves a few.
  return limit.rlim_cur > needed + 2 * kThreads ? limit.rlim_cur - needed : 2 * kThreads;
}

// The guard's record of a connection, which it keeps as the connection's context.
ConnectionGuard::Connection* guarded(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionGuard::Connection*>(info->socket_context) : nullptr;
}

}  // namespace

struct HttpTransport::State {
  State(Server& s, const Options& options)
      : server(s), sessions(options.sessionIdle, options.maxSessions), helper(options.helper) {}

  Server& server;
  std::string token;  // empty: requests need none
  std::vector<std::string> allowedOrigins;  // --allow-origin, and the host as named
  int port = 0;
  std::string urlHost;
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> stopping = false;
  std::mutex stopMutex;

  SessionTable sessions;
  // Built once the descriptors are counted; outlives the daemon, which reports to it until it stops.
  std::unique_ptr<ConnectionGuard> guard;

  std::unique_ptr<ViewRoutes> view;

  const std::string helper;
  std::mutex healthMutex;  // guards what follows
  bool healthRunning = false;
  std::optional<std::pair<Clock::time_point, bool>> lastHealth;
  std::vector<std::shared_ptr<Pending>> healthWaiting;
  std::thread healthThread;
  Cancellation healthCancellation;

  // The access handler: called once with the headers, once per piece of body, once more at the
  // end of the request, and again after each resume.
  MHD_Result handle(MHD_Connection* connection, std::string_view method, const char* upload, size_t* uploadSize,
                    Request& request);
  // Checks made on the headers alone; false when the request was refused.
  bool admit(MHD_Connection* connection, std::string_view url, std::string_view method, Request& request,
             MHD_Result* result);
  bool ownOrigin(MHD_Connection* connection, std::string_view origin) const;
  MHD_Result post(MHD_Connection* connection, Request& request);
  MHD_Result answer(MHD_Connection* connection, Request& request);
  MHD_Result probeHealth(MHD_Connection* connection, Request& request);
  void checkHealth();
  void stop();
};

MHD_Result HttpTransport::State::handle(MHD_Connection* connection, std::string_view method, const char* upload, size_t* uploadSize, Request& request) {
  if (request.view) return view->handle(connection, *request.view, upload, uploadSize);
  if (*uploadSize > 0) {
    size_t size = *uploadSize;
    *uploadSize = 0;
    if (request.answered || request.tooLarge) return MHD_YES;
    if (request.body.size() + size > kMaxBody) {
      // The library takes no answer while a body arrives: the rest is read and dropped (within
      // the body's deadline), then answered.
      request.body = std::string();
      request.tooLarge = true;
      return MHD_YES;
    }
    request.body.append(upload, size);
    return MHD_YES;
  }
  guard->requestReceived(guarded(connection));
  if (request.answered) return MHD_YES;
  if (request.tooLarge) return refuse(connection, request, MHD_HTTP_CONTENT_TOO_LARGE, "Request body larger than 4 MiB");
  if (request.health) return probeHealth(connection, request);
  if (request.pending) return answer(connection, request);  // resumed
  if (stopping) return refuse(connection, request, MHD_HTTP_SERVICE_UNAVAILABLE, "Server is stopping");
  if (method == MHD_HTTP_METHOD_POST) return post(connection, request);
  return refuse(connection, request, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
}

bool HttpTransport::State::ownOrigin(MHD_Connection* connection, std::string_view origin) const {
  // The address this client reached us at, as a browser on it would name us.
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!info) return false;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  const sockaddr* address = reinterpret_cast<const sockaddr*>(&local);
  if (origin == originOf(addressText(address), port)) return true;
  return isLoopback(address) && origin == originOf("localhost", port);
}

bool HttpTransport::State::admit(MHD_Connection* connection, std::string_view url, std::string_view method,
                                 Request& request, MHD_Result* result) {
  auto refused = [&](unsigned status, std::string_view message, const Headers& headers = {}) {
    *result = refuse(connection, request, status, message, headers);
    return false;
  };
  if (url == kHealthPath) {
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
      return refused(MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed", {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}});
    }
    request.health = true;
    return true;
  }
  const bool viewPath = ViewRoutes::handles(url);
  if (url != kEndpoint && !viewPath) return refused(MHD_HTTP_NOT_FOUND, "Not found");
  if (viewPath && ViewRoutes::isPublic(url)) {
    request.view = view->begin(connection, url, method);
    return true;
  }
  // A page in a browser may reach a loopback server, even under a name it controls (DNS
  // rebinding); the browser names the page's origin, which must be ours or one allowed.
  std::optional<std::string_view> origin = header(connection, MHD_HTTP_HEADER_ORIGIN);
  if (!originAllowed(origin, allowedOrigins) && !ownOrigin(connection, *origin)) {
    return refused(MHD_HTTP_FORBIDDEN, "Origin not allowed");
  }
  if (!token.empty() && !carriesToken(header(connection, MHD_HTTP_HEADER_AUTHORIZATION), token)) {
    return refused(MHD_HTTP_UNAUTHORIZED, "Unauthorized", {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer"}});
  }
  if (viewPath) {
    request.view = view->begin(connection, url, method);
    return true;
  }
  if (std::optional<std::string_view> version = header(connection, "MCP-Protocol-Version")) {
    bool known = false;
    for (std::string_view v : kProtocolVersions) known = known || v == *version;
    if (!known) return refused(MHD_HTTP_BAD_REQUEST, "Bad Request: unsupported MCP-Protocol-Version " + std::string(*version));
  }
  std::optional<std::string_view> sessionId = header(connection, "Mcp-Session-Id");
  if (method == MHD_HTTP_METHOD_DELETE) {
    if (!sessionId) return refused(MHD_HTTP_BAD_REQUEST, "Bad Request: Mcp-Session-Id header is required");
    if (!sessions.end(*sessionId, Clock::now())) return refused(MHD_HTTP_NOT_FOUND, "Session not found");
    *result = respond(connection, request, MHD_HTTP_OK, "", nullptr);
    return false;
  }
  if (method != MHD_HTTP_METHOD_POST) {
    // Nothing is ever sent unasked, so there is no stream to open with GET.
    return refused(MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed", {{MHD_HTTP_HEADER_ALLOW, "POST, DELETE"}});
  }
  if (mediaType(header(connection, MHD_HTTP_HEADER_CONTENT_TYPE).value_or("")) != "application/json") {
    return refused(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "Unsupported Media Type: Content-Type must be application/json");
  }
  request.format = answerFormat(header(connection, MHD_HTTP_HEADER_ACCEPT));
  if (request.format == AnswerFormat::kNone) {
    return refused(MHD_HTTP_NOT_ACCEPTABLE, "Not Acceptable: Accept must include application/json or text/event-stream");
  }
  if (std::optional<std::string_view> length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    unsigned long long size = 0;
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), size);
    if (error == std::errc::result_out_of_range || (error == std::errc() && size > kMaxBody)) {
      return refused(MHD_HTTP_CONTENT_TOO_LARGE, "Request body larger than 4 MiB");
    }
  }
  if (sessionId) {
    // An expired session is answered as an ended one: the client opens another.
    request.session = sessions.acquire(*sessionId, Clock::now());
    if (!request.session) return refused(MHD_HTTP_NOT_FOUND, "Session not found");
    request.sessionId = std::string(*sessionId);
  }
  return true;
}

MHD_Result HttpTransport::State::post(MHD_Connection* connection, Request& request) {
  if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return refuse(connection, request, MHD_HTTP_BAD_REQUEST, "Bad Request: empty body");
  }
  if (!request.session) {
    // Only an initialize request may come without a session: it opens one.
    Message message = parseMessage(request.body);
    if (message.kind != Message::Kind::kRequest || message.method != "initialize") {
      return refuse(connection, request, MHD_HTTP_BAD_REQUEST, "Bad Request: Mcp-Session-Id header is required");
    }
    std::string id = newSessionId();
    std::shared_ptr<Session> session = server.openSession();
    if (!sessions.open(id, session, Clock::now())) {
      return refuse(connection, request, MHD_HTTP_SERVICE_UNAVAILABLE,
                    "Service Unavailable: every session has a request under way; try again later",
                    {{MHD_HTTP_HEADER_RETRY_AFTER, std::string(kSessionRetrySeconds)}});
    }
    request.session = std::move(session);
    request.sessionId = request.newSessionId = std::move(id);
  }
  request.pending = std::make_shared<Pending>(connection);
  {
    auto ticket = std::make_shared<Ticket>(request.pending);
    server.handleLine(request.body, request.session,
                      [ticket](const std::string& line) { ticket->pending->answer(line); });
  }
  request.body = std::string();
  if (!request.pending->completeOrSuspend()) return MHD_YES;
  return answer(connection, request);
}

MHD_Result HttpTransport::State::answer(MHD_Connection* connection, Request& request) {
  std::optional<std::string>& line = request.pending->answer();
  Headers headers;
  if (!request.newSessionId.empty()) headers.emplace_back("Mcp-Session-Id", request.newSessionId);
  if (!line) {
    // Notifications and responses are accepted without an answer; so is a request cancelled
    // meanwhile, whose client no longer waits. One the server dropped as it stopped is not.
    if (stopping) return refuse(connection, request, MHD_HTTP_SERVICE_UNAVAILABLE, "Server is stopping");
    return respond(connection, request, MHD_HTTP_ACCEPTED, "", nullptr, headers);
  }
  if (isErrorWithoutId(*line)) {
    return respond(connection, request, MHD_HTTP_BAD_REQUEST, std::move(*line), "application/json", headers);
  }
  if (request.format == AnswerFormat::kEventStream) {
    headers.emplace_back(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    return respond(connection, request, MHD_HTTP_OK, "event: message\ndata: " + *line + "\n\n",
                   "text/event-stream", headers);
  }
  return respond(connection, request, MHD_HTTP_OK, std::move(*line), "application/json", headers);
}

MHD_Result HttpTransport::State::probeHealth(MHD_Connection* connection, Request& request) {
  if (request.pending) {
    bool healthy = request.pending->answer() == "ok";
    return respond(connection, request, healthy ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
                   healthy ? R"({"ok":true})" : R"({"ok":false})", "application/json");
  }
  std::unique_lock lock(healthMutex);
  if (stopping) {
    lock.unlock();
    return refuse(connection, request, MHD_HTTP_SERVICE_UNAVAILABLE, "Server is stopping");
  }
  if (lastHealth && Clock::now() - lastHealth->first < kHealthFresh) {
    bool healthy = lastHealth->second;
    lock.unlock();
    return respond(connection, request, healthy ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
                   healthy ? R"({"ok":true})" : R"({"ok":false})", "application/json");
  }
  request.pending = std::make_shared<Pending>(connection);
  healthWaiting.push_back(request.pending);
  if (!healthRunning) {
    healthRunning = true;
    // The previous check has left the lock for good; its thread is ending or ended.
    if (healthThread.joinable()) healthThread.join();
    healthThread = std::thread([this] { checkHealth(); });
  }
  lock.unlock();
  if (!request.pending->completeOrSuspend()) return MHD_YES;
  return probeHealth(connection, request);
}

void HttpTransport::State::checkHealth() {
  auto outcome = runChild(helper, R"({"op":"displays"})", kHealthDeadline, healthCancellation,
                          childOutputLimit(0));
  // Without an X server zivra still answers, with no displays.
  const Json* response = std::get_if<Json>(&outcome);
  bool healthy = response && response->contains("ok") && (*response)["ok"] == true &&
                 response->contains("displays") && (*response)["displays"].is_array() &&
                 !(*response)["displays"].empty();
  std::lock_guard lock(healthMutex);
  lastHealth = {Clock::now(), healthy};
  healthRunning = false;
  for (const std::shared_ptr<Pending>& pending : healthWaiting) {
    if (healthy) pending->answer("ok");
    pending->complete();
  }
  healthWaiting.clear();
}

void HttpTransport::State::stop() {
  std::lock_guard stopLock(stopMutex);
  if (!daemon) return;
  stopping = true;
  // Every waiting exchange completes: the running call is stopped, queued ones are dropped.
  server.finish();
  view->stop();
  {
    std::lock_guard lock(healthMutex);
    healthCancellation.cancel();
  }
  if (healthThread.joinable()) healthThread.join();
  MHD_stop_daemon(daemon);
  daemon = nullptr;
  sessions.clear();
}

namespace {

// Refuses every new connection once the server stops. The listening socket stays with the library
// until it stops: taking it away with MHD_quiesce_daemon races with the library's own epoll
// thread, which removes it from its epoll set too and then aborts the process.
MHD_Result acceptWhileServing(void* cls, const sockaddr* /*address*/, socklen_t /*length*/) {
  return static_cast<HttpTransport::State*>(cls)->stopping ? MHD_NO : MHD_YES;
}

MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* upload, size_t* uploadSize, void** context) {
  auto& state = *static_cast<HttpTransport::State*>(cls);
  auto* request = static_cast<Request*>(*context);
  if (!request) {
    // The headers have arrived; the body, if any, comes in the calls that follow.
    state.guard->headersReceived(guarded(connection));
    request = new Request;
    *context = request;
    MHD_Result result = MHD_YES;
    if (!state.admit(connection, url, method, *request, &result)) return result;
    return MHD_YES;
  }
  return state.handle(connection, method, upload, uploadSize, *request);
}

void requestCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode /*code*/) {
  auto& state = *static_cast<HttpTransport::State*>(cls);
  auto* request = static_cast<Request*>(*context);
  if (request && !request->sessionId.empty()) state.sessions.release(request->sessionId, Clock::now());
  delete request;
  *context = nullptr;
  state.guard->answered(guarded(connection));
}

void connectionChanged(void* cls, MHD_Connection* connection, void** socketContext,
                       MHD_ConnectionNotificationCode code) {
  auto& guard = *static_cast<ConnectionGuard*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) *socketContext = guard.opened(info->connect_fd);
  } else {
    guard.closed(static_cast<ConnectionGuard::Connection*>(*socketContext));
    *socketContext = nullptr;
  }
}

}  // namespace

std::variant<std::unique_ptr<HttpTransport>, std::string> HttpTransport::start(Server& server,
                                                                               const Options& options) {
  auto state = std::make_unique<State>(server, options);
  const HttpAddress& address = options.http.value_or(HttpAddress{});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(address.port);
  if (int error = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); error != 0) {
    return "cannot resolve " + address.host + ": " + gai_strerror(error);
  }
  sockaddr_storage bind{};
  std::memcpy(&bind, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof bind));
  freeaddrinfo(found);
  const sockaddr* bindAddress = reinterpret_cast<const sockaddr*>(&bind);

  if (options.tokenFile) {
    std::optional<std::string> text = readFirstLine(*options.tokenFile);
    if (!text) return "cannot read the token file " + *options.tokenFile;
    std::string token = tokenOfFile(*text);
    if (std::optional<std::string> problem = tokenProblem(token)) {
      return "the token in " + *options.tokenFile + " (its first line) cannot be used: " + *problem;
    }
    state->token = std::move(token);
  } else if (!isLoopback(bindAddress)) {
    return "--http on " + address.host + ", which is not a loopback address, needs --token-file";
  }
  state->allowedOrigins = options.allowedOrigins;
  state->view = std::make_unique<ViewRoutes>(server, options, !state->token.empty());

  // The library holds at most what the descriptors allow; the guard starts closing the slowest
  // requests a little before, while every thread's share still has room for a new connection.
  size_t room = descriptorRoom();
  state->guard = std::make_unique<ConnectionGuard>(
      ConnectionGuard::Limits{options.headerDeadline, options.bodyDeadline, room - kThreads});
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (bind.ss_family == AF_INET6) flags |= MHD_USE_DUAL_STACK;
  state->daemon = MHD_start_daemon(
      flags, 0, &acceptWhileServing, state.get(), &accessHandler, state.get(),
      MHD_OPTION_SOCK_ADDR, bindAddress,
      MHD_OPTION_CONNECTION_TIMEOUT, kStallSeconds,
      MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(room),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(options.maxConnectionsPerAddress),
      MHD_OPTION_NOTIFY_CONNECTION, &connectionChanged, state->guard.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, state.get(),
      MHD_OPTION_END);
  if (!state->daemon) return "cannot serve HTTP on " + address.host + ":" + port;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state->daemon, MHD_DAEMON_INFO_BIND_PORT);
  state->port = info ? info->port : address.port;
  std::string shownHost = addressText(bindAddress);
  state->urlHost = bind.ss_family == AF_INET6 ? "[" + shownHost + "]" : shownHost;
  // A host given by name is one of our own origins too.
  if (shownHost != address.host) state->allowedOrigins.push_back(originOf(address.host, state->port));
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(state)));
}

HttpTransport::HttpTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpTransport::~HttpTransport() { stop(); }

std::string HttpTransport::url() const {
  return "http://" + state_->urlHost + ":" + std::to_string(state_->port) + std::string(kEndpoint);
}

void HttpTransport::stop() { state_->stop(); }

}  // namespace zivra::mcp
