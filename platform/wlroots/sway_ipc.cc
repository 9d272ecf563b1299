/*
 * Talks to sway over its IPC socket, one request and one reply at a time. request() frames a
 * message, sends it, and reads back a header and then a JSON body of the length the header gives.
 * views() and command() are built on it: the first flattens the window tree into an ordered list,
 * the second checks the outcome of each command. A SwayIpc owns its descriptor, and moving it
 * leaves the source with -1.
 */
#include "platform/wlroots/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zivra::platform::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

// A list of characters rather than a string literal, so sizeof is 6 with no terminating zero.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The magic is followed by a 4-byte length and a 4-byte type: 14 bytes in all.
constexpr size_t kHeaderBytes = sizeof kMagic + 8;
constexpr std::chrono::milliseconds kReplyTimeout{3000};
// get_tree of a busy desktop is tens of kilobytes; nothing sway sends comes near this.
constexpr uint32_t kMaxReply = 64u << 20;

constexpr uint32_t kRunCommand = 0;
constexpr uint32_t kGetTree = 4;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send() may take only part of the data, so the loop carries on from where it stopped.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The deadline covers the whole read, however many pieces it arrives in. A size of 0 succeeds at
// once, without looking at the clock.
bool readAll(int fd, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    // Rounded up, so a remaining 0.4 ms waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the peer closed the connection before everything arrived.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Rect rectOf(const Json* value) {
  if (value == nullptr || !value->is_object()) return {};
  return Rect{number(field(*value, "x")).value_or(0), number(field(*value, "y")).value_or(0),
              number(field(*value, "width")).value_or(0), number(field(*value, "height")).value_or(0)};
}

std::string stringOf(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Walks the tree depth first. A node with an integer pid is taken as a view, and its children are
// visited either way. `floating` is inherited, so whatever lies below a floating node counts as
// floating too.
void collect(const Json& node, bool floating, std::vector<SwayView>& tiled,
             std::vector<SwayView>& floatingViews) {
  if (!node.is_object()) return;
  const Json* pid = field(node, "pid");
  if (pid != nullptr && pid->is_number_integer()) {
    SwayView view;
    view.id = number(field(node, "id")).value_or(0);
    view.title = stringOf(field(node, "name"));
    view.appId = stringOf(field(node, "app_id"));
    if (view.appId.empty()) {
      // An X window under Xwayland has its class instead.
      if (const Json* properties = field(node, "window_properties")) {
        view.appId = stringOf(field(*properties, "class"));
      }
    }
    view.pid = pid->get<int64_t>();
    view.rect = rectOf(field(node, "rect"));
    const Rect inside = rectOf(field(node, "window_rect"));
    // The inner rectangle is relative to the outer one: a view at 100,50 with an inner origin of
    // 2,20 has its content at 102,70.
    view.content = Rect{view.rect.x + inside.x, view.rect.y + inside.y, inside.width, inside.height};
    const Json* focused = field(node, "focused");
    view.focused = focused != nullptr && focused->is_boolean() && focused->get<bool>();
    const Json* visible = field(node, "visible");
    view.visible = visible != nullptr && visible->is_boolean() && visible->get<bool>();
    view.floating = floating;
    (floating ? floatingViews : tiled).push_back(view);
  }
  if (const Json* nodes = field(node, "nodes"); nodes != nullptr && nodes->is_array()) {
    for (const Json& child : *nodes) collect(child, floating, tiled, floatingViews);
  }
  if (const Json* nodes = field(node, "floating_nodes"); nodes != nullptr && nodes->is_array()) {
    for (const Json& child : *nodes) collect(child, true, tiled, floatingViews);
  }
}

}  // namespace

// Puts floating views first, the last one listed leading, then tiled views in tree order, and
// finally moves focused ones to the front without disturbing the rest. Tiled A, B and floating C,
// D with B focused give B, D, C, A.
std::vector<SwayView> viewsFromTree(const Json& tree) {
  std::vector<SwayView> tiled, floating;
  collect(tree, false, tiled, floating);
  std::vector<SwayView> views;
  for (auto it = floating.rbegin(); it != floating.rend(); ++it) views.push_back(*it);
  views.insert(views.end(), tiled.begin(), tiled.end());
  std::stable_partition(views.begin(), views.end(), [](const SwayView& v) { return v.focused; });
  return views;
}

std::optional<SwayIpc> SwayIpc::connect(const std::string& socketPath) {
  std::string path = socketPath;
  if (path.empty()) {
    const char* variable = std::getenv("SWAYSOCK");
    if (variable == nullptr || *variable == '\0') return std::nullopt;
    path = variable;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  return SwayIpc(fd);
}

// The source gives up its descriptor, so just one of the two objects closes it.
SwayIpc::SwayIpc(SwayIpc&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
SwayIpc& SwayIpc::operator=(SwayIpc&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
SwayIpc::~SwayIpc() {
  if (fd_ >= 0) close(fd_);
}

// None covers every failure: no connection, a failed send, a late or malformed reply, or a body
// that does not parse.
std::optional<Json> SwayIpc::request(uint32_t type, const std::string& payload) {
  if (fd_ < 0) return std::nullopt;
  std::string message(kMagic, sizeof kMagic);
  const uint32_t length = static_cast<uint32_t>(payload.size());
  // Length and type go out in the machine's own byte order, as the IPC protocol expects.
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message += payload;
  if (!writeAll(fd_, message.data(), message.size())) return std::nullopt;
  // Header and body share this one deadline, so a slow header leaves less time for the body.
  const Clock::time_point deadline = Clock::now() + kReplyTimeout;
  char header[kHeaderBytes];
  if (!readAll(fd_, header, sizeof header, deadline) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return std::nullopt;
  }
  uint32_t replyLength = 0;
  std::memcpy(&replyLength, header + sizeof kMagic, 4);
  // Checked before the reply's memory is allocated.
  if (replyLength > kMaxReply) return std::nullopt;
  std::string reply(replyLength, '\0');
  if (!readAll(fd_, reply.data(), reply.size(), deadline)) return std::nullopt;
  Json parsed = parseBounded(reply);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<std::vector<SwayView>> SwayIpc::views() {
  std::optional<Json> tree = request(kGetTree);
  if (!tree) return std::nullopt;
  return viewsFromTree(*tree);
}

// One failed outcome makes the whole result false, though other commands in the same string may
// have taken effect. An empty list of outcomes also counts as failure.
bool SwayIpc::command(const std::string& commands) {
  std::optional<Json> reply = request(kRunCommand, commands);
  if (!reply || !reply->is_array() || reply->empty()) return false;
  for (const Json& outcome : *reply) {
    const Json* success = field(outcome, "success");
    if (success == nullptr || !success->is_boolean() || !success->get<bool>()) return false;
  }
  return true;
}

}  // namespace zivra::platform::wlroots
