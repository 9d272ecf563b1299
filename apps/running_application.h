// A live process seen as an application: its name and its bundle identifier (the desktop file id
// of the entry it was started from).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "apps/app_directories.h"
#include "apps/entry_index.h"
#include "platform/windows.h"

namespace zivra::apps {

struct RunningApplication {
  std::string name;                      // its entry's localised Name, else the process name
  std::optional<std::string> bundleId;   // its entry's desktop file id; none without an entry
  std::optional<std::string> entryPath;  // the entry file that bundleId names
};

// What one of the process's windows says about the application that shows it.
struct WindowHints {
  std::optional<platform::WindowClass> windowClass;  // WM_CLASS
  std::optional<std::string> applicationId;          // see platform::WindowInfo
};

// The hints of a window listed with its class.
WindowHints hintsOf(const platform::WindowInfo& window);

// Finds the applications behind live processes, the one rule by which every operation names a
// running program. The entry of a process is, in this order:
//   1. the entry the launcher named in its environment (GIO_LAUNCHED_DESKTOP_FILE, trusted when
//      GIO_LAUNCHED_DESKTOP_FILE_PID is absent or names this process, so programs started from
//      inside a launched one are not taken for it);
//   2. the entry whose id the window publishes (an absolute entry path is read as it is);
//   3. the entry whose id is the window's class or instance name, as written or lower-cased;
//   4. the first entry, in precedence order, whose id equals the class or the instance name up
//      to case, then the first whose id's last dot-separated part does ("mousepad" for
//      "org.xfce.mousepad"), then the first whose StartupWMClass equals either name, wherever
//      it lies in the directories (through the entry index).
// A process is never matched by its executable: interpreters and wrappers run many programs,
// and a program without an entry stays without one. Each (process, hints) pair and each window
// class is looked up once per object, and the index is loaded at most once (twice when it
// proves stale).
class ApplicationLookup {
 public:
  explicit ApplicationLookup(std::vector<std::string> directories);

  // The application behind a live process; none when no live process has that id.
  const std::optional<RunningApplication>& running(int32_t pid, const WindowHints& hints);

  const std::vector<std::string>& directories() const { return directories_; }

 private:
  const EntryIndex& index(bool rebuild);
  // Step 4 for a class, remembered.
  const std::optional<LocatedEntry>& indexedEntry(const platform::WindowClass& windowClass);
  // The position in the index of the entry step 4 names; none when there is none.
  std::optional<size_t> indexedPosition(const platform::WindowClass& windowClass);

  std::vector<std::string> directories_;
  std::optional<EntryIndex> index_;
  bool rebuilt_ = false;
  std::map<std::pair<std::string, std::string>, std::optional<LocatedEntry>> classes_;
  std::map<std::tuple<int32_t, bool, std::string, std::string, std::optional<std::string>>,
           std::optional<RunningApplication>>
      known_;
};

// ApplicationLookup::running for one process, with the WM_CLASS of one of its windows.
std::optional<RunningApplication> runningApplication(
    int32_t pid, const std::optional<platform::WindowClass>& windowClass,
    const std::vector<std::string>& directories);

}  // namespace zivra::apps
