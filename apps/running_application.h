// A live process seen as an application: its name and its bundle identifier (the desktop file id
// of the entry it was started from).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace zivra::apps {

struct RunningApplication {
  std::string name;                      // its entry's localised Name, else the process name
  std::optional<std::string> bundleId;   // its entry's desktop file id; none without an entry
  std::optional<std::string> entryPath;  // the entry file that bundleId names
};

// The application behind a live process; none when no live process has that id. The entry is
// found without reading every entry on the machine: first the entry the launcher named in the
// process's environment (GIO_LAUNCHED_DESKTOP_FILE, trusted when GIO_LAUNCHED_DESKTOP_FILE_PID
// is absent or names this process, so programs started from inside a launched one are not taken
// for it); then, given the WM_CLASS of one of its windows, the entry whose id is the class or
// the instance name (as written, then lower-cased); then the entries whose StartupWMClass equals
// the class or the instance name among those whose id shares a word with them.
std::optional<RunningApplication> runningApplication(
    int32_t pid, const std::optional<platform::WindowClass>& windowClass,
    const std::vector<std::string>& directories);

// Splits text into lower-case words of letters and digits, dropping words too short or too
// common in desktop file ids to tell applications apart ("org", "com", ...).
std::vector<std::string> distinctiveWords(const std::string& text);

}  // namespace zivra::apps
