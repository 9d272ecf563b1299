// The run's connection to the window system, opened once at start-up.
#pragma once

#include <memory>

namespace zivra::platform {

class XConnection;

// Opens the main connection from DISPLAY and keeps it for the run. Without a reachable server
// every platform query answers empty or false.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool connected() const { return connection_ != nullptr; }

 private:
  std::unique_ptr<XConnection> connection_;
};

// True when the main connection was open and has broken since; the run can no longer trust what
// it read from the server.
bool connectionLost();

}  // namespace zivra::platform
