#include "mcp/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zivra::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kKillGrace{2000};

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool makePipe(Fd& read, Fd& write) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read.fd = fds[0];
  write.fd = fds[1];
  return true;
}

// Waits until the child has exited, the deadline `end` passes or `cancelFd` turns readable, and
// reaps it if it exited: its wait status, or -1 if it is still running. A process descriptor
// wakes the wait the moment the child exits; kernels without one get short sleeps.
int reapBy(pid_t pid, Clock::time_point end, int cancelFd) {
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) {
    for (;;) {
      int status = 0;
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) return done == pid ? status : 0;
      pollfd cancel{cancelFd, POLLIN, 0};
      if (Clock::now() >= end || poll(&cancel, 1, 0) > 0) return -1;
      usleep(200);
    }
  }
  Fd owned(pidFd);
  for (;;) {
    pollfd fds[2] = {{pidFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return -1;
    int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return -1;
    if (fds[1].revents & POLLIN) return -1;
    if (fds[0].revents & POLLIN) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
  }
}

// SIGTERM lets zivra release held keys and buttons before it ends; SIGKILL is for a child that
// ignores it. True when SIGKILL was needed.
bool stop(pid_t pid) {
  kill(pid, SIGTERM);
  if (reapBy(pid, Clock::now() + kKillGrace, -1) >= 0) return false;
  kill(pid, SIGKILL);
  reapBy(pid, Clock::now() + std::chrono::hours(1), -1);
  return true;
}

ChildFailure stopped(pid_t pid, ChildFailure::Kind kind, std::string message) {
  bool killed = stop(pid);
  return ChildFailure{kind, std::move(message), killed};
}

std::string seconds(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

}  // namespace

std::variant<PipedChild, std::string> startPiped(const std::string& program) {
  Fd inRead, inWrite, outRead, outWrite;
  if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite)) return std::string("pipe: ") + std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return "cannot start " + program + ": " + std::strerror(error);
  PipedChild child{pid, inWrite.fd, outRead.fd};
  // Handed to the caller: the owners here let go of them.
  inWrite.fd = -1;
  outRead.fd = -1;
  return child;
}

size_t childOutputLimit(long long maxLongSide) {
  constexpr size_t kFloor = size_t{16} << 20;
  double side = static_cast<double>(std::max(maxLongSide, 0LL));
  double answer = side * side * 4 * 4 / 3;
  return static_cast<size_t>(std::max(3 * answer, static_cast<double>(kFloor)));
}

Cancellation::Cancellation() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

Cancellation::~Cancellation() {
  for (int fd : pipe_) {
    if (fd >= 0) close(fd);
  }
}

void Cancellation::cancel() {
  char byte = 1;
  // A full pipe already says "cancelled".
  [[maybe_unused]] ssize_t n = write(pipe_[1], &byte, 1);
}

void Cancellation::reset() {
  char buffer[64];
  while (read(pipe_[0], buffer, sizeof buffer) > 0) {
  }
}

std::variant<Json, ChildFailure> runChild(const std::string& helper, const std::string& request,
                                          std::chrono::milliseconds deadline,
                                          const Cancellation& cancellation, size_t outputLimit) {
  using Kind = ChildFailure::Kind;
  auto started = startPiped(helper);
  if (auto* error = std::get_if<std::string>(&started)) return ChildFailure{Kind::kStart, *error};
  const PipedChild& child = std::get<PipedChild>(started);
  const pid_t pid = child.pid;
  Fd inWrite(child.input);
  Fd outRead(child.output);
  fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);

  auto end = Clock::now() + deadline;
  size_t written = 0;
  std::string output;
  size_t newline = std::string::npos;  // of the first line, once it has come
  bool outputOpen = true;
  while (outputOpen) {
    pollfd fds[3] = {{outRead.fd, POLLIN, 0}, {cancellation.fd(), POLLIN, 0}, {-1, POLLOUT, 0}};
    if (inWrite.fd >= 0) fds[2].fd = inWrite.fd;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      return stopped(pid, Kind::kDeadline, "zivra did not answer within " + seconds(deadline) + " and was stopped");
    }
    int ready = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) return stopped(pid, Kind::kCancelled, "cancelled");
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t n = write(inWrite.fd, request.data() + written, request.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that stopped reading gets the rest never; end of input tells zivra it has it all.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = request.size();
      if (written == request.size()) inWrite.close();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      ssize_t n = read(outRead.fd, buffer, sizeof buffer);
      if (n > 0) {
        if (newline == std::string::npos) {
          size_t found = std::string_view(buffer, static_cast<size_t>(n)).find('\n');
          if (found != std::string_view::npos) newline = output.size() + found;
        }
        output.append(buffer, static_cast<size_t>(n));
        // zivra writes one line and ends: more output is a fault, and a flood must not fill memory.
        if (output.size() > outputLimit) {
          return stopped(pid, Kind::kGarbage, "zivra wrote more than " + std::to_string(outputLimit) +
                                                  " bytes and was stopped");
        }
        if (newline != std::string::npos && newline + 1 < output.size()) {
          return stopped(pid, Kind::kGarbage, "zivra wrote more than one line and was stopped");
        }
      } else if (n == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
  }
  inWrite.close();
  // The output is complete; the child is ending. Give it the rest of the deadline to do so.
  int status = reapBy(pid, end, cancellation.fd());
  if (status < 0) {
    bool killed = stop(pid);
    pollfd cancel{cancellation.fd(), POLLIN, 0};
    if (poll(&cancel, 1, 0) > 0) return ChildFailure{Kind::kCancelled, "cancelled", killed};
    return ChildFailure{Kind::kDeadline, "zivra did not exit within " + seconds(deadline) + " and was stopped", killed};
  }
  if (WIFSIGNALED(status)) {
    return ChildFailure{Kind::kCrash, std::string("zivra was ended by signal ") +
                                          std::to_string(WTERMSIG(status)) + " (" +
                                          strsignal(WTERMSIG(status)) + ")"};
  }
  if (!output.empty() && output.back() == '\n') output.pop_back();
  // The reading stopped the child at anything after a first line: the output is one line.
  Json response = parseBounded(output);
  if (response.is_discarded() || !response.is_object()) {
    std::string shown = output.substr(0, 200);
    std::string exit = WIFEXITED(status) && WEXITSTATUS(status) != 0
                           ? " and exited with status " + std::to_string(WEXITSTATUS(status))
                           : "";
    return ChildFailure{Kind::kGarbage, "zivra answered something that is not one JSON object" +
                                            exit + ": " + Json(shown).dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
  return response;
}

}  // namespace zivra::mcp
