// The hand-over of scaled rows from the reading thread to the encoding one: every row arrives
// intact and in order whichever side is faster, the end and a stalled producer are told apart,
// and an encoder that gives up releases a producer waiting on a full ring.
#include "capture/row_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace zivra::capture {
namespace {

using namespace std::chrono_literals;

constexpr size_t kRowBytes = 13;

std::vector<uint8_t> rowOf(size_t index) {
  std::vector<uint8_t> row(kRowBytes);
  for (size_t i = 0; i < kRowBytes; ++i) row[i] = static_cast<uint8_t>(index * 31 + i);
  return row;
}

// A producer's whole step: the row written where claim() says, then handed over.
bool put(RowRelay& relay, const std::vector<uint8_t>& row) {
  std::memcpy(relay.claim(), row.data(), row.size());
  return relay.commit();
}

RowRelay::Clock::time_point after(std::chrono::milliseconds wait) { return RowRelay::Clock::now() + wait; }

TEST(RowRelayTest, RowsArriveIntactAndInOrderWhicheverSideIsFaster) {
  const struct {
    const char* name;
    size_t slots;
    size_t batch;
    std::chrono::microseconds producerPause;  // every 7th row
    std::chrono::microseconds consumerPause;  // every 5th row
  } cases[] = {
      {"producer slower", 8, 4, 300us, 0us},
      {"consumer slower (ring runs full)", 8, 4, 0us, 300us},
      {"both at full speed", 32, 16, 0us, 0us},
      {"smallest ring", 2, 1, 50us, 50us},
  };
  constexpr size_t kRows = 700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowRelay relay(kRowBytes, c.slots, c.batch);
    std::thread producer([&] {
      for (size_t i = 0; i < kRows; ++i) {
        if (i % 7 == 0) std::this_thread::sleep_for(c.producerPause);
        EXPECT_TRUE(put(relay, rowOf(i)));
      }
      relay.close();
    });
    size_t received = 0;
    for (;;) {
      RowRelay::Taken taken = relay.take(after(10s));
      ASSERT_FALSE(taken.timedOut);
      if (taken.row == nullptr) break;
      ASSERT_EQ(std::vector<uint8_t>(taken.row, taken.row + kRowBytes), rowOf(received)) << "row " << received;
      ++received;
      if (received % 5 == 0) std::this_thread::sleep_for(c.consumerPause);
    }
    producer.join();
    EXPECT_EQ(received, kRows);
  }
}

TEST(RowRelayTest, AStalledProducerTimesOutButRowsAlreadyPutAreTaken) {
  RowRelay relay(kRowBytes, 8, 4);
  // Fewer rows than a batch, then nothing: the consumer gets them once its time is up.
  for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(put(relay, rowOf(i)));
  for (size_t i = 0; i < 2; ++i) {
    RowRelay::Taken taken = relay.take(after(50ms));
    ASSERT_NE(taken.row, nullptr);
    EXPECT_EQ(std::memcmp(taken.row, rowOf(i).data(), kRowBytes), 0);
  }
  auto started = RowRelay::Clock::now();
  RowRelay::Taken taken = relay.take(after(50ms));
  EXPECT_TRUE(taken.timedOut);
  EXPECT_EQ(taken.row, nullptr);
  EXPECT_GE(RowRelay::Clock::now() - started, 50ms);
  // Closing is the end, not a time-out.
  relay.close();
  taken = relay.take(after(50ms));
  EXPECT_FALSE(taken.timedOut);
  EXPECT_EQ(taken.row, nullptr);
}

TEST(RowRelayTest, QuittingReleasesAProducerWaitingOnAFullRing) {
  RowRelay relay(kRowBytes, 4, 2);
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(put(relay, rowOf(i)));
  bool refused = false;
  std::thread producer([&] { refused = !put(relay, rowOf(4)); });
  std::this_thread::sleep_for(20ms);
  relay.quit();
  producer.join();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(put(relay, rowOf(5)));
}

}  // namespace
}  // namespace zivra::capture
