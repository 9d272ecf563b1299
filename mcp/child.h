// One run of zivra as a child process: the request goes in on its standard input, its one
// response line comes back from its standard output, under a deadline and a cancellation.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "base/json.h"

namespace zivra::mcp {

// Lets another thread stop the run in progress. The run watches a pipe, so a cancellation
// wakes it at once, whatever it is waiting for. Cancellations before a run starts apply to it.
class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Thread-safe and async-signal-safe.
  void cancel();
  // Forgets earlier cancellations; call before starting a new run.
  void reset();
  // Readable once cancel() was called.
  int fd() const { return pipe_[0]; }

 private:
  int pipe_[2] = {-1, -1};
};

// Why a run gave no response.
struct ChildFailure {
  enum class Kind { kStart, kDeadline, kCancelled, kCrash, kGarbage };
  Kind kind;
  std::string message;  // readable, for the tool result
};

// Runs `helper` with `request` on its standard input and returns the JSON object of its one
// output line. At the deadline or on cancellation the child gets SIGTERM (zivra then releases
// what it holds), and SIGKILL if it is still there two seconds later; it is always reaped.
// Standard error is inherited.
std::variant<Json, ChildFailure> runChild(const std::string& helper, const std::string& request,
                                          std::chrono::milliseconds deadline,
                                          const Cancellation& cancellation);

}  // namespace zivra::mcp
