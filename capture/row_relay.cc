#include "capture/row_relay.h"

namespace zivra::capture {

RowRelay::RowRelay(size_t rowBytes, size_t slots, size_t batch)
    : rowBytes_(rowBytes), slots_(slots), batch_(batch), rows_(rowBytes * slots) {}

void RowRelay::wake() {
  { std::lock_guard<std::mutex> guard(lock_); }
  changed_.notify_all();
}

uint8_t* RowRelay::claim() {
  const size_t put = put_;
  if (put - freed_ == slots_) {
    std::unique_lock<std::mutex> guard(lock_);
    producerWaiting_ = true;
    changed_.wait(guard, [&] { return quit_ || slots_ - (put - freed_) >= batch_; });
    producerWaiting_ = false;
  }
  // The slot is the producer's alone until put_ moves past it.
  return rows_.data() + (put % slots_) * rowBytes_;
}

bool RowRelay::commit() {
  if (quit_) return false;
  const size_t put = put_ + 1;
  put_ = put;
  // The consumer waits for a whole batch, which this row may have just completed.
  if (consumerWaiting_ && put - taken_ == batch_) wake();
  return true;
}

void RowRelay::close() {
  closed_ = true;
  wake();
}

RowRelay::Taken RowRelay::take(Clock::time_point deadline) {
  const size_t taken = taken_.load();
  // The row taken before goes back to the ring; the producer waits for a batch of free slots.
  freed_ = taken;
  if (producerWaiting_ && slots_ - (put_ - taken) == batch_) wake();
  if (put_ == taken && !closed_) {
    std::unique_lock<std::mutex> guard(lock_);
    consumerWaiting_ = true;
    bool ready = changed_.wait_until(guard, deadline, [&] { return closed_ || put_ - taken >= batch_; });
    consumerWaiting_ = false;
    // Rows that arrived without filling a batch still count when time is up.
    if (!ready && put_ == taken) return Taken{nullptr, true};
  }
  if (put_ == taken) return Taken{};
  taken_ = taken + 1;
  return Taken{rows_.data() + (taken % slots_) * rowBytes_, false};
}

void RowRelay::quit() {
  quit_ = true;
  wake();
}

}  // namespace zivra::capture
