// Stop requests (SIGTERM, SIGINT, SIGHUP) while input is being made. They are held back for the
// lifetime of a StopSignals and collected synchronously, in the pauses between events, so a stop
// can never end the process between a press and its release: the input layer releases what it
// holds, puts the keyboard mapping back, and then ends the run itself. No signal handler runs.
#pragma once

#include <signal.h>

#include <chrono>

namespace zivra::platform {

class StopSignals {
 public:
  using Clock = std::chrono::steady_clock;

  // Blocks the stop signals on the calling thread.
  StopSignals();
  // Restores the previous signal mask (see unblock()).
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Sleeps until `deadline`. Returns early, true, when a stop signal arrives (it is consumed);
  // false once the deadline has passed.
  bool sleepUntil(Clock::time_point deadline);
  // sleepUntil, but ending as close to `deadline` as the machine allows rather than a little
  // after it: for pauses whose length is part of what the caller asked for.
  bool pauseUntil(Clock::time_point deadline);
  // Consumes a stop signal that is pending; true iff there was one.
  bool takePending();
  // Restores the previous signal mask now; a stop signal arriving later takes its usual course.
  // Idempotent.
  void unblock();

 private:
  sigset_t stops_;
  sigset_t previous_;
  bool blocked_ = false;
};

}  // namespace zivra::platform
