#include "tests/desktop/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace zivra::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

bool makePipe(Pipe& pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

int encodeStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// A pollable handle that becomes readable when the process exits; -1 on kernels without pidfd.
int openPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reaps `pid` if it exits within `timeout`; returns its encoded status.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
  Fd pidFd(timeout.count() > 0 ? openPidFd(pid) : -1);
  auto deadline = Clock::now() + timeout;
  while (true) {
    int waitStatus = 0;
    pid_t r = waitpid(pid, &waitStatus, WNOHANG);
    if (r == pid) return encodeStatus(waitStatus);
    if (r < 0 && errno != EINTR) return -1;  // not our child any more: nothing left to wait for
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidFd.get() >= 0) {
      pollfd p{pidFd.get(), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Forks and execs. Between fork and exec only async-signal-safe calls are made, because the test
// process may have other threads. Returns the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
            int stdoutFd, int stderrFd, int keepFd) {
  if (argv.empty()) return -1;
  std::vector<char*> args = cStrings(argv);
  std::vector<char*> envp = cStrings(env);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Own process group, so a timeout or stop reaches the child's own children too and a
    // terminal's Ctrl-C reaches only the test binary, which then stops its children in order.
    setpgid(0, 0);
    // If the test process dies without cleaning up, the kernel stops the child.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (dup2(stdinFd, 0) < 0 || dup2(stdoutFd, 1) < 0 || dup2(stderrFd, 2) < 0) _exit(127);
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // also from here, so a signal sent right away finds the group
  return pid;
}

void ignoreSigpipeOnce() {
  // Writing a request to a child that has already exited must fail with EPIPE, not kill the test.
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Appends what is readable now to `out`; false once the pipe is at end of file or broken.
bool drain(int fd, std::string& out) {
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

std::vector<std::string> environmentWith(const Env& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

RunResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::optional<std::string>& stdinText,
                     std::chrono::milliseconds timeout) {
  ignoreSigpipeOnce();
  RunResult result;
  Pipe in, out, err;
  if (!makePipe(in) || !makePipe(out) || !makePipe(err)) return result;
  auto started = Clock::now();
  pid_t pid = spawn(argv, env, in.read.get(), out.write.get(), err.write.get(), -1);
  if (pid < 0) return result;
  in.read.reset();
  out.write.reset();
  err.write.reset();
  for (int fd : {in.write.get(), out.read.get(), err.read.get()}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  std::string input = stdinText.value_or("");
  size_t written = 0;
  if (input.empty()) in.write.reset();
  Fd pidFd(openPidFd(pid));

  auto deadline = started + timeout;
  std::optional<int> status;
  while (!status) {
    pollfd fds[4];
    int n = 0;
    fds[n++] = {out.read.get(), POLLIN, 0};
    fds[n++] = {err.read.get(), POLLIN, 0};
    fds[n++] = {pidFd.get(), POLLIN, 0};  // a negative fd is ignored by poll
    if (in.write.get() >= 0) fds[n++] = {in.write.get(), POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      result.timedOut = true;
      status = reap(pid, std::chrono::milliseconds(5000));
      break;
    }
    // Without a pidfd the exit is noticed by polling waitpid every few milliseconds.
    int slice = pidFd.get() >= 0 ? static_cast<int>(left.count()) : 2;
    if (poll(fds, n, std::min(slice, static_cast<int>(left.count()))) < 0 && errno != EINTR) break;
    if (out.read.get() >= 0 && !drain(out.read.get(), result.out)) out.read.reset();
    if (err.read.get() >= 0 && !drain(err.read.get(), result.err)) err.read.reset();
    if (in.write.get() >= 0) {
      ssize_t w = write(in.write.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.write.reset();
    }
    status = reap(pid, std::chrono::milliseconds(0));
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // What the child wrote before exiting is in the pipes now; descendants that inherited them are
  // not waited for.
  if (out.read.get() >= 0) drain(out.read.get(), result.out);
  if (err.read.get() >= 0) drain(err.read.get(), result.err);
  result.status = status.value_or(-1);
  return result;
}

Process::~Process() { stop(); }

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Process Process::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& logPath, int keepFd) {
  Fd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  Fd log(logPath.empty() ? -1
                         : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  int output = log.get() >= 0 ? log.get() : devNull.get();
  if (devNull.get() < 0) return Process();
  pid_t pid = spawn(argv, env, devNull.get(), output, output, keepFd);
  return pid > 0 ? Process(pid) : Process();
}

bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  status_ = reap(pid_, std::chrono::milliseconds(0));
  return !status_;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!status_) status_ = reap(pid_, timeout);
  return status_;
}

bool Process::signal(int signal) {
  if (!running()) return false;
  return kill(-pid_, signal) == 0;
}

void Process::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  kill(-pid_, SIGTERM);
  if (wait(grace)) return;
  kill(-pid_, SIGKILL);
  wait(std::chrono::milliseconds(10'000));
}

}  // namespace zivra::testing
