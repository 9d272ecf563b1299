#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "platform/files.h"

extern char** environ;

namespace zivra::platform {
namespace {

// /proc/PID/stat is a line of a few hundred bytes; environments are rarely beyond a few pages.
constexpr size_t kMaxStatBytes = 4096;
constexpr size_t kMaxEnvironBytes = 4 << 20;

std::string procPath(int32_t pid, std::string_view file) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes the decimal digits of `value` into `out` (room for 11 bytes and a terminator) without
// allocating: it runs in the child between fork and exec.
void formatPid(pid_t value, char* out) {
  char digits[12];
  int n = 0;
  unsigned long v = static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 11);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

// Everything the child needs, prepared before fork so the child does not allocate.
struct ChildPlan {
  std::vector<std::string> environmentStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  char* pidSlot = nullptr;  // where the child writes its pid digits inside its own environment
  const char* workingDirectory = nullptr;
  std::string program;  // the file to execute: argv[0] found on PATH
  int maxFd = 1024;     // the descriptor limit, for closing one by one where close_range is missing
};

// The file that argv[0] names: itself when it holds a "/", else the first executable file of
// that name in a PATH directory. Done here rather than by execvp, which would hand a file it
// cannot execute to /bin/sh: nothing we start ever goes through a shell.
std::variant<std::string, int> findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::optional<std::string> path = environmentValue("PATH");
  std::string_view dirs =
      path ? std::string_view(*path) : std::string_view("/usr/local/bin:/usr/bin:/bin");
  int error = ENOENT;
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty PATH element means the current directory, as for the shell.
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return error;
}

[[noreturn]] void runChild(const ChildPlan& plan, int reportFd) {
  auto failWith = [reportFd](int error) {
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
  };
  // A session of its own: the program keeps running when our caller's terminal or process
  // group goes away, and never takes signals meant for us.
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults;
  std::memset(&defaults, 0, sizeof defaults);
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
  if (plan.pidSlot != nullptr) formatPid(getpid(), plan.pidSlot);
  if (plan.workingDirectory != nullptr && chdir(plan.workingDirectory) != 0) failWith(errno);
  int null = open("/dev/null", O_RDWR);
  if (null < 0) failWith(errno);
  // Nothing the program prints may land in our one response line.
  if (dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) failWith(errno);
  if (null > 2) close(null);
  // No descriptor of ours survives into the program except the report pipe, which closes on
  // exec by itself.
  bool closed =
      syscall(SYS_close_range, static_cast<unsigned>(reportFd) + 1, ~0u, 0u) == 0 &&
      (reportFd == 3 || syscall(SYS_close_range, 3u, static_cast<unsigned>(reportFd) - 1, 0u) == 0);
  if (!closed) {
    // A kernel older than close_range (5.9): one by one up to the limit.
    for (int fd = 3; fd < plan.maxFd; ++fd) {
      if (fd != reportFd) close(fd);
    }
  }
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  failWith(errno);
  _exit(127);
}

}  // namespace

std::optional<std::string> liveProcessName(int32_t pid) {
  if (pid < 1) return std::nullopt;
  std::optional<std::string> stat = readFileBytes(procPath(pid, "stat"), kMaxStatBytes);
  if (!stat) return std::nullopt;
  // "PID (COMM) STATE ...": the name may itself hold spaces and parentheses, so it runs to the
  // last ")".
  size_t open = stat->find('(');
  size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 2 >= stat->size()) {
    return std::nullopt;
  }
  char state = (*stat)[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  return stat->substr(open + 1, close - open - 1);
}

std::vector<std::optional<std::string>> processEnvironmentValues(
    int32_t pid, const std::vector<std::string_view>& names) {
  std::vector<std::optional<std::string>> values(names.size());
  if (pid < 1) return values;
  std::optional<std::string> environ = readFileBytes(procPath(pid, "environ"), kMaxEnvironBytes);
  if (!environ) return values;
  std::string_view rest = *environ;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view item = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!values[i] && item.substr(0, equals) == names[i]) {
        values[i] = std::string(item.substr(equals + 1));
      }
    }
  }
  return values;
}

int launchProgram(const LaunchRequest& request) {
  if (request.argv.empty() || request.argv[0].empty()) return ENOENT;
  ChildPlan plan;
  std::variant<std::string, int> program = findProgram(request.argv[0]);
  if (const int* error = std::get_if<int>(&program)) return *error;
  plan.program = std::get<std::string>(program);
  auto replaced = [&request](std::string_view entry) {
    size_t equals = entry.find('=');
    std::string_view name = entry.substr(0, equals);
    if (name == request.pidVariable) return true;
    for (const auto& [variable, value] : request.environment) {
      if (name == variable) return true;
    }
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!replaced(*e)) plan.environmentStrings.emplace_back(*e);
  }
  for (const auto& [variable, value] : request.environment) {
    plan.environmentStrings.push_back(variable + "=" + value);
  }
  size_t pidIndex = plan.environmentStrings.size();
  if (!request.pidVariable.empty()) {
    plan.environmentStrings.push_back(request.pidVariable + "=" + std::string(11, '0'));
  }
  for (std::string& s : plan.environmentStrings) plan.envp.push_back(s.data());
  plan.envp.push_back(nullptr);
  if (!request.pidVariable.empty()) {
    plan.pidSlot = plan.environmentStrings[pidIndex].data() + request.pidVariable.size() + 1;
  }
  for (const std::string& arg : request.argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  if (request.workingDirectory) plan.workingDirectory = request.workingDirectory->c_str();
  if (rlimit limit; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    plan.maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }

  // The child reports why it could not exec through this pipe; a successful exec closes it
  // (close-on-exec), so reading end of file means the program is running.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  Fd readEnd(fds[0]);
  // Kept above the standard streams, which the child replaces before it would report.
  int writeFd = fds[1];
  if (writeFd <= 2) {
    writeFd = fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
    int error = errno;
    close(fds[1]);
    if (writeFd < 0) return error;
  }
  Fd writeEnd(writeFd);
  pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) runChild(plan, writeEnd.get());
  writeEnd.reset();
  int childError = 0;
  ssize_t got;
  do {
    got = read(readEnd.get(), &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    // The child has exited; reap it so no zombie lingers under our name.
    waitpid(child, nullptr, 0);
    return childError != 0 ? childError : ENOEXEC;
  }
  return 0;
}

}  // namespace zivra::platform
