// Pauses of the input layer: they end at their deadline, not before and (on a machine whose
// sleeps overrun) not much after, and a stop request during any part of one ends it as a stop.
#include "platform/input_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace zivra::platform {
namespace {

using namespace std::chrono_literals;
using Clock = StopSignals::Clock;

TEST(PauseTest, EndsAtTheDeadlineNotBefore) {
  StopSignals signals;
  std::vector<Clock::duration> late;
  for (int i = 0; i < 20; ++i) {
    const Clock::time_point deadline = Clock::now() + 5ms;
    EXPECT_FALSE(signals.pauseUntil(deadline));
    const Clock::time_point ended = Clock::now();
    EXPECT_GE(ended, deadline);
    late.push_back(ended - deadline);
  }
  // Most pauses end within the awake tail of their deadline; a sleep alone overruns by 0.1 ms
  // or more on a virtual machine. Generous, since a busy machine may deschedule the thread.
  std::sort(late.begin(), late.end());
  EXPECT_LT(late[late.size() / 2], 1ms);
}

TEST(PauseTest, AStopDuringThePauseEndsIt) {
  {
    SCOPED_TRACE("while asleep");
    StopSignals signals;
    const pthread_t self = pthread_self();
    std::thread sender([&] {
      std::this_thread::sleep_for(2ms);
      pthread_kill(self, SIGTERM);
    });
    const Clock::time_point started = Clock::now();
    EXPECT_TRUE(signals.pauseUntil(started + 2s));
    EXPECT_LT(Clock::now() - started, 1s);
    sender.join();
    EXPECT_FALSE(signals.takePending()) << "the stop was consumed";
  }
  {
    SCOPED_TRACE("in the last stretch, which is waited out awake");
    StopSignals signals;
    pthread_kill(pthread_self(), SIGTERM);
    EXPECT_TRUE(signals.pauseUntil(Clock::now() + 50us));
    EXPECT_FALSE(signals.takePending()) << "the stop was consumed";
  }
}

}  // namespace
}  // namespace zivra::platform
