#include "record/line_appender.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace zivra::record {
namespace {

// A message: the name's length and the bytes' length (32 bits each, host order), the name, the
// bytes. The answer: the error number as 32 bits, 0 for success.
struct MessageHead {
  uint32_t nameLength;
  uint32_t byteLength;
};

constexpr uint32_t kMaxName = 255;

bool readAll(int fd, void* buffer, size_t length) {
  auto* at = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = ::read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const void* buffer, size_t length) {
  const auto* at = static_cast<const char*>(buffer);
  while (length > 0) {
    ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Appends all of `bytes` to `fd`, or nothing: a write cut short is taken back.
int appendWhole(int fd, const std::vector<char>& bytes) {
  off_t before = ::lseek(fd, 0, SEEK_END);
  if (before < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n == 0 ? ENOSPC : errno;
      while (::ftruncate(fd, before) != 0 && errno == EINTR) {
      }
      return error;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

[[noreturn]] void serve(int socket, int directory) {
  // The server's stop signals are not ours: this process ends when the socket closes, after
  // the last whole message.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
  std::map<std::string, int> files;
  std::vector<char> bytes;
  for (;;) {
    MessageHead head{};
    if (!readAll(socket, &head, sizeof head) || head.nameLength == 0 || head.nameLength > kMaxName) break;
    std::string name(head.nameLength, '\0');
    bytes.resize(head.byteLength);
    if (!readAll(socket, name.data(), name.size()) || !readAll(socket, bytes.data(), bytes.size())) break;
    int32_t error = 0;
    auto file = files.find(name);
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
      error = EINVAL;
    } else if (file == files.end()) {
      int fd = ::openat(directory, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) error = errno;
      else file = files.emplace(name, fd).first;
    }
    if (error == 0) error = appendWhole(file->second, bytes);
    if (!sendAll(socket, &error, sizeof error)) break;
  }
  _exit(0);
}

}  // namespace

std::variant<LineAppender, int> LineAppender::start(int directoryFd) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return errno;
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(sockets[0]);
    ::close(sockets[1]);
    return error;
  }
  if (child == 0) {
    // Nothing of the server's stays open here but what this process needs: a client reading the
    // server's standard output must see it close when the server ends.
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Moved clear of 3 and 4 first, where either may be now.
    int socket = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, 100);
    int directory = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 100);
    if (socket < 0 || directory < 0) _exit(1);
    ::dup2(socket, 3);
    ::dup2(directory, 4);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
    }
    ::close_range(5, ~0U, 0);
    serve(3, 4);
  }
  ::close(sockets[1]);
  return LineAppender(sockets[0], child);
}

LineAppender::LineAppender(LineAppender&& other) noexcept : socket_(other.socket_), child_(other.child_) {
  other.socket_ = -1;
  other.child_ = -1;
}

LineAppender& LineAppender::operator=(LineAppender&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = other.socket_;
    child_ = other.child_;
    other.socket_ = -1;
    other.child_ = -1;
  }
  return *this;
}

LineAppender::~LineAppender() { close(); }

void LineAppender::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (child_ > 0) {
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  child_ = -1;
}

int LineAppender::append(std::string_view name, std::string_view bytes) {
  if (socket_ < 0) return EPIPE;
  MessageHead head{static_cast<uint32_t>(name.size()), static_cast<uint32_t>(bytes.size())};
  int32_t error = 0;
  if (!sendAll(socket_, &head, sizeof head) || !sendAll(socket_, name.data(), name.size()) ||
      !sendAll(socket_, bytes.data(), bytes.size()) || !readAll(socket_, &error, sizeof error)) {
    return EPIPE;
  }
  return error;
}

}  // namespace zivra::record
