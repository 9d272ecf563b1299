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
  // The child ignored SIGTERM and was killed: it could not release the keys and buttons it held.
  bool killed = false;
};

// How many bytes of output a run may write: a few times the longest answer line a picture of at
// most `maxLongSide` pixels a side can give (four bytes a pixel, base64), and never less than
// 16 MiB, which leaves room for long lists.
size_t childOutputLimit(long long maxLongSide);

// A child process whose standard input and output are pipes of ours; the caller owns both
// descriptors (close-on-exec) and reaps the child.
struct PipedChild {
  int pid = -1;
  int input = -1;   // the child's standard input
  int output = -1;  // the child's standard output
};

// Starts `program` (without arguments) with its standard input and output on new pipes,
// standard error inherited, SIGPIPE at its default and no signal blocked (the server ignores
// SIGPIPE and may block its ending signals). A readable reason when a pipe or the start fails.
std::variant<PipedChild, std::string> startPiped(const std::string& program);

// Runs `helper` with `request` on its standard input and returns the JSON object of its one
// output line. At the deadline, on cancellation, when the output passes `outputLimit` bytes or
// when anything follows its first line, the child gets SIGTERM (zivra then releases what it
// holds), and SIGKILL if it is still there two seconds later; it is always reaped. Standard
// error is inherited.
std::variant<Json, ChildFailure> runChild(const std::string& helper, const std::string& request,
                                          std::chrono::milliseconds deadline,
                                          const Cancellation& cancellation, size_t outputLimit);

}  // namespace zivra::mcp
