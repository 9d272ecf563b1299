/*
 * Checks a box that one thread fills while another waits on it through waitFor, which gives the
 * value or nullopt once its timeout in seconds has passed. The threaded tests share the box
 * through a shared_ptr and join the worker before ending.
 */
#include "base/box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zivra {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Box, ValueSetBeforeTheWaitIsReturnedAtOnce) {
  Box<std::string> box;
  box.set("ready");
  EXPECT_EQ(waitFor(5, box), "ready");
}

TEST(Box, EmptyStringIsAValue) {
  Box<std::string> box;
  box.set("");
  EXPECT_EQ(waitFor(5, box), std::optional<std::string>(""));
}

// A zero or negative timeout still looks once, so a value already set is found.
TEST(Box, ZeroTimeoutReadsOnce) {
  Box<int> box;
  EXPECT_EQ(waitFor(0, box), std::nullopt);
  EXPECT_EQ(waitFor(-1, box), std::nullopt);
  box.set(3);
  EXPECT_EQ(waitFor(0, box), 3);
}

TEST(Box, LaterSetWins) {
  Box<int> box;
  box.set(1);
  box.set(2);
  EXPECT_EQ(box.get(), 2);
}

TEST(Box, ValueFromAnotherThreadDuringTheWait) {
  auto box = std::make_shared<Box<std::string>>();
  std::thread worker([box] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    box->set("done");
  });
  auto start = Clock::now();
  EXPECT_EQ(waitFor(5, *box), "done");
  // Far below the 5 second timeout, so the wait must end on the set and not at the deadline.
  EXPECT_LT(secondsSince(start), 1.0);
  worker.join();
}

TEST(Box, ValueNearTheDeadlineIsReturned) {
  auto box = std::make_shared<Box<int>>();
  std::thread worker([box] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    box->set(7);
  });
  EXPECT_EQ(waitFor(0.2, *box), 7);
  worker.join();
}

TEST(Box, LateValueAfterTheDeadlineIsNotReported) {
  auto box = std::make_shared<Box<int>>();
  std::thread worker([box] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    box->set(7);  // the box outlives the wait through the shared pointer
  });
  auto start = Clock::now();
  EXPECT_EQ(waitFor(0.1, *box), std::nullopt);
  double waited = secondsSince(start);
  EXPECT_GE(waited, 0.1);
  EXPECT_LT(waited, 0.5);
  // Drops only this test's reference; the worker's copy keeps the box alive for its set at 300 ms.
  box.reset();
  worker.join();
}

}  // namespace
}  // namespace zivra
