#include "tests/desktop/session_bus.h"

#include <sys/stat.h>

#include "tests/desktop/x_client.h"

namespace zivra::testing {

SessionBus::SessionBus(const std::string& display) {
  const std::string runtime = dir_.file("run");
  ::mkdir(runtime.c_str(), 0700);
  const std::string socket = runtime + "/bus";
  env_ = {{"DISPLAY", display},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket},
          {"HOME", dir_.path()},
          {"XDG_RUNTIME_DIR", runtime},
          {"XDG_CONFIG_HOME", dir_.file("config")},
          {"XDG_CACHE_HOME", dir_.file("cache")},
          {"XDG_DATA_HOME", dir_.file("data")},
          {"GSETTINGS_BACKEND", "memory"},
          {"NO_AT_BRIDGE", std::nullopt},
          {"LC_ALL", "C.UTF-8"}};
  daemon_ = Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + socket},
                           environmentWith(env_), dir_.file("dbus.log"));
  struct stat info;
  waitUntil([&] { return ::stat(socket.c_str(), &info) == 0; }, std::chrono::seconds(20));
}

SessionBus::~SessionBus() { daemon_.stop(); }

}  // namespace zivra::testing
