// A go-between for X connections that leaves one of them hanging: it listens as a local display
// of its own (claimed with a lock file, as X servers claim theirs) and passes every connection
// through to a real server's socket, except the one numbered `stalled` (1 for the first made),
// which it accepts and never answers, so that client waits in its connection setup until the proxy
// is gone. Used to keep a helper's capture worker running past its bound while the rest of the run
// goes on.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zivra::testing {

class StallingProxy {
 public:
  // `display` is the real server's ":N".
  StallingProxy(const std::string& display, int stalled);
  // Closes every connection, the stalled one included.
  ~StallingProxy();
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  // The DISPLAY that reaches the server through the proxy (":N"); empty when the proxy could not
  // be set up.
  const std::string& display() const { return display_; }

 private:
  void run();

  std::string serverSocket_;
  int stalled_;
  int listener_ = -1;
  int number_ = -1;  // the proxy's display number
  int wake_[2] = {-1, -1};
  std::string display_;
  std::thread thread_;
};

}  // namespace zivra::testing
