/*
 * Builds the environment of a private D-Bus session around one scratch directory and runs the bus
 * daemon in it. Both constructors must finish env_ before calling start(), because the daemon is
 * launched with that same environment and passes it on to what it activates.
 */
#include "tests/desktop/session_bus.h"

#include <sys/stat.h>

#include "tests/desktop/x_client.h"

namespace zivra::testing {
namespace {

// The session's own directories and settings, under `dir`.
Env sessionEnv(const TempDir& dir, const std::string& socket) {
  return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket},
          {"HOME", dir.path()},
          {"XDG_RUNTIME_DIR", dir.file("run")},
          {"XDG_CONFIG_HOME", dir.file("config")},
          {"XDG_CACHE_HOME", dir.file("cache")},
          {"XDG_DATA_HOME", dir.file("data")},
          {"GSETTINGS_BACKEND", "memory"},
          {"NO_AT_BRIDGE", std::nullopt},
          {"LC_ALL", "C.UTF-8"}};
}

}  // namespace

SessionBus::SessionBus(const std::string& display) {
  env_ = sessionEnv(dir_, socket());
  env_["DISPLAY"] = display;
  start();
}

SessionBus::SessionBus(const Env& waylandEnv) {
  env_ = sessionEnv(dir_, socket());
  env_["DISPLAY"] = std::nullopt;
  // Only these names are taken over, so the session keeps its own HOME and XDG_RUNTIME_DIR. An
  // entry holding an empty optional is copied too and removes the variable.
  for (const char* name : {"WAYLAND_DISPLAY", "SWAYSOCK", "GDK_BACKEND", "QT_QPA_PLATFORM"}) {
    if (auto it = waylandEnv.find(name); it != waylandEnv.end()) env_[name] = it->second;
  }
  start();
}

std::string SessionBus::socket() const { return dir_.file("run") + "/bus"; }

void SessionBus::start() {
  ::mkdir(dir_.file("run").c_str(), 0700);
  // With --nofork the daemon stays the process that daemon_ tracks, so running() and stop() act on
  // it directly.
  daemon_ = Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket()},
                           environmentWith(env_), dir_.file("dbus.log"));
  struct stat info;
  waitUntil([&] { return ::stat(socket().c_str(), &info) == 0; }, std::chrono::seconds(20));
}

SessionBus::~SessionBus() { daemon_.stop(); }

}  // namespace zivra::testing
