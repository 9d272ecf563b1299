// Rows of a picture handed from the thread that reads and scales them to the thread that encodes
// them, so that the two halves of the work run side by side on two cores instead of one after
// the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zivra::capture {

// A ring of `slots` rows of `rowBytes` bytes each, for one producer and one consumer. Rows are
// written in place (claim(), commit()) and read in place by take(), in the order they were
// committed. The two sides
// meet through atomic counters; a side takes the lock only to sleep, when it must (the ring
// full, or empty), or to wake the other, once `batch` rows can go on rather than for every row:
// a lock passed between two cores for every row, or a wake-up per row, costs more than the row.
// Not copyable, not movable; share it (std::shared_ptr) when the producer may outlive the
// consumer.
class RowRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // REQUIRES: rowBytes >= 1, slots >= 2, 1 <= batch <= slots / 2.
  RowRelay(size_t rowBytes, size_t slots, size_t batch);
  RowRelay(const RowRelay&) = delete;
  RowRelay& operator=(const RowRelay&) = delete;

  // Producer: where the next row is to be written, waiting while the ring is full; once the
  // consumer has quit, memory that nobody reads any more. commit() hands the row over.
  uint8_t* claim();
  // Producer: hands over the row written where claim() said. False once the consumer has quit.
  bool commit();
  // Producer: no more rows will come.
  void close();

  struct Taken {
    const uint8_t* row = nullptr;  // valid until the next take() or quit()
    bool timedOut = false;         // no row by the deadline (row is null)
  };
  // Consumer: the next row, waiting for it up to `deadline`; a null row without timedOut once the
  // producer has closed and every row was taken. The row taken before goes back to the ring.
  Taken take(Clock::time_point deadline);
  // Consumer: no more rows are wanted; a waiting claim() returns, and commit() returns false.
  void quit();

 private:
  const size_t rowBytes_;
  const size_t slots_;
  const size_t batch_;
  std::vector<uint8_t> rows_;
  // Wakes the side that sleeps on changed_; the lock taken first keeps the wake-up from falling
  // between the sleeper's last look at the counters and its sleep.
  void wake();

  std::mutex lock_;
  std::condition_variable changed_;
  // Counted since the start: rows put (written by the producer), rows taken and rows handed back
  // (by the consumer; all but the row it holds). put_ - freed_ slots are in use.
  std::atomic<size_t> put_ = 0;
  std::atomic<size_t> taken_ = 0;
  std::atomic<size_t> freed_ = 0;
  std::atomic<bool> closed_ = false;
  std::atomic<bool> quit_ = false;
  std::atomic<bool> producerWaiting_ = false;
  std::atomic<bool> consumerWaiting_ = false;
};

}  // namespace zivra::capture
