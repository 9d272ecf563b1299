#include "platform/input_signals.h"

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
