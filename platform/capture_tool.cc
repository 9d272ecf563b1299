#include "platform/capture_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/input_signals.h"

extern char** environ;

namespace zivra::platform {
namespace {

constexpr std::chrono::milliseconds kToolPollInterval{5};

}  // namespace


std::string temporaryDirectory() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

int64_t processId() { return static_cast<int64_t>(::getpid()); }

uint64_t millisecondsSince1970() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string executableDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().string();
}

std::optional<OwnedFile> OwnedFile::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return OwnedFile(path);
}

OwnedFile::OwnedFile(OwnedFile&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

OwnedFile::~OwnedFile() {
  // A failure to remove (the file is gone already) changes nothing for the caller.
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::optional<int> runAndWait(const std::string& path, const std::vector<std::string>& arguments,
                              bool* stopped) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A stop request while the tool runs must not end the helper before its caller has removed
  // the tool's file: the stop signals are held back here and collected between looks at the
  // child, which itself starts with them unblocked and at their default action.
  StopSignals stops;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t stopSet;
  sigemptyset(&stopSet);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSet, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stopSet);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (stops.sleepUntil(StopSignals::Clock::now() + kToolPollInterval)) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (stopped != nullptr) *stopped = true;
      return std::nullopt;
    }
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace zivra::platform
