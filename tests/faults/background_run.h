// The helper run in the background, so that a fault test can act on the server, the desktop or
// the helper itself while the run is under way. The process id is the helper's own from the
// start (a shell execs it), and its standard output and error land in separate files, so the
// run is judged exactly as wellFormedResponse() judges a foreground one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/desktop/desktop.h"

namespace zivra::testing {

class BackgroundRun {
 public:
  struct Options {
    Env env = {};  // changes to the environment; DISPLAY is the desktop's unless set here
    // Hold the process at a gate until release(): its pid is known and nothing has run yet.
    bool gated = false;
    std::string program = zivraPath();
  };

  // Starts `options.program` with `request` as its first argument on `display`. Check
  // started() before use.
  BackgroundRun(const std::string& display, const std::string& request, Options options);
  BackgroundRun(const std::string& display, const std::string& request)
      : BackgroundRun(display, request, Options{}) {}
  ~BackgroundRun() = default;
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool started() const { return process_.pid() > 0; }
  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }
  // Opens the gate of a gated run; false when the process never reached it (within 10 s).
  bool release();
  // Sends `signal` to the process group; false when the process has exited.
  bool signal(int signal) { return process_.signal(signal); }
  // The number of sockets the process holds open now (each X connection is one); 0 once gone.
  int openSockets() const;

  // Waits up to `timeout` for the process to exit (SIGKILL after that, with timedOut set) and
  // returns what it wrote and its status.
  RunResult finish(std::chrono::milliseconds timeout = kRunTimeout);

 private:
  TempDir dir_;
  Process process_;
  std::chrono::steady_clock::time_point startedAt_;
};

// Judges a run that was sent one or more of `signals`: it either answered as every run must
// (wellFormedResponse) or was ended by one of those signals before writing anything; in both
// cases nothing went to standard error.
::testing::AssertionResult answeredOrStopped(const RunResult& run, const std::vector<int>& signals);

}  // namespace zivra::testing
