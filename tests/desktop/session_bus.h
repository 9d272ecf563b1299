// A private session bus for a test desktop, as an agent desktop should have one: dbus-daemon
// with its socket in a scratch directory, whose activation starts at-spi2-core's bus launcher
// (and through it the accessibility registry) on first use. Applications started with env()
// publish their accessibility trees on it; the launcher also puts the accessibility bus's
// address on the display's root window (AT_SPI_BUS).
//
//   SessionBus bus(desktop.display());
//   Process app = Process::start({"mousepad"}, environmentWith(bus.env()));
//   desktop.runZivraJson(R"({"op":"elements"})", bus.env());
//
// The daemon and everything it activated share its process group and are stopped with it.
#pragma once

#include <string>

#include "tests/desktop/process.h"
#include "tests/desktop/temp_dir.h"

namespace zivra::testing {

class SessionBus {
 public:
  // Starts dbus-daemon for `display` and waits until its socket exists; running() tells.
  explicit SessionBus(const std::string& display);
  // A session on a Wayland desktop: DISPLAY unset and `waylandEnv` (the compositor's variables)
  // in the environment of the bus and of what it starts, so that the accessibility registry it
  // activates runs without an X server.
  explicit SessionBus(const Env& waylandEnv);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool running() { return daemon_.running(); }
  // The environment of a program in this session: DISPLAY, the bus address, and a home, runtime
  // and configuration directory of its own (nothing of the user's settings is read or written).
  const Env& env() const { return env_; }
  const std::string& home() const { return dir_.path(); }

 private:
  // The bus's socket, in the session's runtime directory.
  std::string socket() const;
  // Starts dbus-daemon with env_ and waits until its socket exists.
  void start();

  TempDir dir_;
  Process daemon_;
  Env env_;
};

}  // namespace zivra::testing
