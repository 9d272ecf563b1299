#include "tests/faults/background_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

namespace zivra::testing {
namespace {

// $0 the program, $1 the request, $2 the error file, $3 the gate (a FIFO) or empty. The shell
// execs the program, so the process keeps its id, and it reads the gate first when there is one.
constexpr const char* kLauncher =
    "if [ -n \"$3\" ]; then read -r _ < \"$3\"; fi; exec \"$0\" \"$1\" 2>\"$2\"";

}  // namespace

BackgroundRun::BackgroundRun(const std::string& display, const std::string& request,
                             Options options) {
  if (dir_.path().empty()) return;
  std::string gate;
  if (options.gated) {
    gate = dir_.file("gate");
    if (mkfifo(gate.c_str(), 0600) != 0) return;
  }
  Env env = options.env;
  if (!env.contains("DISPLAY")) env["DISPLAY"] = display;
  startedAt_ = std::chrono::steady_clock::now();
  process_ = Process::start(
      {"/bin/sh", "-c", kLauncher, options.program, request, dir_.file("stderr"), gate},
      environmentWith(env), dir_.file("stdout"));
}

bool BackgroundRun::release() {
  // Non-blocking, so a shell that died before opening the gate cannot hang the test: ENXIO
  // means no reader yet.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = open(dir_.file("gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      bool written = write(fd, "\n", 1) == 1;
      close(fd);
      return written;
    }
    if (errno != ENXIO || !process_.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

int BackgroundRun::openSockets() const {
  int sockets = 0;
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid()) + "/fd", error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::filesystem::path target = std::filesystem::read_symlink(it->path(), error);
    if (error) {
      error.clear();  // the descriptor was closed meanwhile
      continue;
    }
    if (target.string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

RunResult BackgroundRun::finish(std::chrono::milliseconds timeout) {
  RunResult result;
  std::optional<int> status = process_.wait(timeout);
  if (!status) {
    result.timedOut = true;
    process_.signal(SIGKILL);
    status = process_.wait(std::chrono::seconds(10));
  }
  result.status = status.value_or(-1);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
  result.out = readFile(dir_.file("stdout")).value_or("");
  result.err = readFile(dir_.file("stderr")).value_or("");
  return result;
}

::testing::AssertionResult answeredOrStopped(const RunResult& run,
                                             const std::vector<int>& signals) {
  if (!run.out.empty() || run.timedOut) return wellFormedResponse(run);
  bool bySignal = std::any_of(signals.begin(), signals.end(),
                              [&](int signal) { return run.status == 128 + signal; });
  if (bySignal && run.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no answer, status " << run.status << ", stderr: " << run.err;
}

}  // namespace zivra::testing
