#include "platform/input_signals.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace zivra::platform {

StopSignals::StopSignals() {
  sigemptyset(&stops_);
  sigaddset(&stops_, SIGTERM);
  sigaddset(&stops_, SIGINT);
  sigaddset(&stops_, SIGHUP);
  blocked_ = pthread_sigmask(SIG_BLOCK, &stops_, &previous_) == 0;
}

StopSignals::~StopSignals() { unblock(); }

namespace {

// A sleep ends 0.1 to 0.25 ms after its deadline on a virtual machine: the kernel's timer slack
// (made as small as it goes below) and the wake-up of an idle core. The last stretch of a pause
// is therefore waited out awake, reading the clock; short, so that it costs little processor
// time.
constexpr std::chrono::microseconds kAwakeTail{150};

// The calling thread's timer slack, 50 us by default, set to the least the kernel allows.
void leastTimerSlack() {
  static thread_local bool set = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)set;
}

}  // namespace

bool StopSignals::sleepUntil(Clock::time_point deadline) {
  for (;;) {
    Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                     static_cast<long>(ns % 1'000'000'000)};
    if (!blocked_) {
      // Without the mask a stop signal kills the process as usual; just sleep.
      nanosleep(&timeout, nullptr);
      continue;
    }
    // Waits for a stop signal with the deadline as timeout: the pause and the check for a stop
    // request are one call. EAGAIN is the timeout; EINTR another signal's handler, so go on.
    if (sigtimedwait(&stops_, nullptr, &timeout) > 0) return true;
  }
}

bool StopSignals::pauseUntil(Clock::time_point deadline) {
  leastTimerSlack();
  if (sleepUntil(deadline - kAwakeTail)) return true;
  while (Clock::now() < deadline) {
  }
  // A stop request that came while awake counts as one during the pause.
  return takePending();
}

bool StopSignals::takePending() {
  if (!blocked_) return false;
  timespec zero{0, 0};
  return sigtimedwait(&stops_, nullptr, &zero) > 0;
}

void StopSignals::unblock() {
  if (!blocked_) return;
  blocked_ = false;
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zivra::platform
