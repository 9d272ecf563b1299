// Child processes for tests: start a program with a chosen environment, collect its output with
// a deadline, and stop it by process id. Every child is put in its own process group and is sent
// SIGTERM by the kernel if the test process dies first, so a crashed or killed test binary leaves
// no server or fixture behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zivra::testing {

// Changes to the inherited environment: a value sets the variable, an empty optional removes it.
using Env = std::map<std::string, std::optional<std::string>>;

// The process environment with `changes` applied, as NAME=VALUE strings.
std::vector<std::string> environmentWith(const Env& changes);

// What a finished run produced. `status` is the exit status, 128 + the signal number when a
// signal ended the process, or -1 when it could not be started. `seconds` is the wall time from
// start to exit.
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
  double seconds = 0;
  bool timedOut = false;  // killed (SIGKILL to its process group) when the deadline passed
};

inline constexpr std::chrono::milliseconds kRunTimeout{60'000};

// Runs argv[0] (searched on PATH) with the environment `env` (NAME=VALUE strings), feeding
// `stdinText` on standard input (empty input when absent) and capturing standard output and
// error until the process exits. Output that descendants keep writing after the process itself
// has exited is not waited for.
RunResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::optional<std::string>& stdinText = {},
                     std::chrono::milliseconds timeout = kRunTimeout);

// Owns one running child process; the destructor stops it. Movable, not copyable.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] (searched on PATH) with `env`. Standard input reads /dev/null; standard output
  // and error append to `logPath` (discarded when empty). `keepFd`, when not -1, stays open in the
  // child under the same number. Returns a Process that is not running when the start failed.
  static Process start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& logPath = {}, int keepFd = -1);

  pid_t pid() const { return pid_; }
  // True iff the child was started and has not been reaped.
  bool running();
  // Waits up to `timeout` for the child to exit and reaps it. Returns its status as RunResult
  // encodes it, or none if it is still running.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends `signal` to the child's process group; false if there is no running child.
  bool signal(int signal);
  // SIGTERM to the process group, up to `grace` to exit, then SIGKILL; always reaps.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace zivra::testing
