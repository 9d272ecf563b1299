#include "apps/running_application.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "apps/desktop_entry.h"
#include "platform/process.h"

namespace zivra::apps {
namespace {

constexpr std::string_view kLaunchedFile = "GIO_LAUNCHED_DESKTOP_FILE";
constexpr std::string_view kLaunchedPid = "GIO_LAUNCHED_DESKTOP_FILE_PID";

// An entry file named by absolute path, unless it is unreadable or hidden.
std::optional<LocatedEntry> entryAtPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::optional<DesktopEntry> entry = readDesktopEntry(path);
  if (!entry || entry->hidden) return std::nullopt;
  return LocatedEntry{path, std::move(*entry)};
}

// The entry the launcher recorded in the process's environment.
std::optional<LocatedEntry> launchedEntry(int32_t pid) {
  std::vector<std::optional<std::string>> values =
      platform::processEnvironmentValues(pid, {kLaunchedFile, kLaunchedPid});
  const std::optional<std::string>& path = values[0];
  const std::optional<std::string>& launchedPid = values[1];
  if (!path) return std::nullopt;
  if (launchedPid && *launchedPid != std::to_string(pid)) return std::nullopt;
  return entryAtPath(*path);
}

// The entry whose id the window publishes. GTK publishes its application id, which by
// convention is the desktop file id; KDE publishes the id, sometimes with the suffix, or a path.
std::optional<LocatedEntry> publishedEntry(const std::string& applicationId,
                                           const std::vector<std::string>& directories) {
  if (applicationId.starts_with('/')) {
    return endsWithEntrySuffix(applicationId) ? entryAtPath(applicationId) : std::nullopt;
  }
  std::string id =
      endsWithEntrySuffix(applicationId) ? stripEntrySuffix(applicationId) : applicationId;
  return entryForId(id, directories);
}

std::vector<std::string> classNames(const platform::WindowClass& windowClass) {
  std::vector<std::string> names;
  for (const std::string& name : {windowClass.className, windowClass.instance}) {
    if (name.empty()) continue;
    for (const std::string& candidate : {name, text::lowercase(name)}) {
      if (std::find(names.begin(), names.end(), candidate) == names.end()) {
        names.push_back(candidate);
      }
    }
  }
  return names;
}

// The entry whose desktop file id is the class or the instance name: a few file tests, no
// listing, so it comes before the index.
std::optional<LocatedEntry> entryNamedAfter(const platform::WindowClass& windowClass,
                                            const std::vector<std::string>& directories) {
  for (const std::string& name : classNames(windowClass)) {
    if (std::optional<LocatedEntry> found = entryForId(name, directories)) return found;
  }
  return std::nullopt;
}

std::string lastDotPart(const std::string& id) {
  size_t dot = id.rfind('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

}  // namespace

WindowHints hintsOf(const platform::WindowInfo& window) {
  return WindowHints{window.windowClass, window.applicationId};
}

ApplicationLookup::ApplicationLookup(std::vector<std::string> directories)
    : directories_(std::move(directories)) {}

const ApplicationLookup::Keys& ApplicationLookup::keys(bool rebuild) {
  if (keys_ && !rebuild) return *keys_;
  keys_.emplace();
  keys_->index = loadEntryIndex(directories_, rebuild);
  const std::vector<IndexedEntry>& entries = keys_->index.entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string lower = text::lowercase(entries[i].id);
    // emplace keeps the first entry of a key: precedence order.
    keys_->lowerLastParts.emplace(lastDotPart(lower), i);
    keys_->lowerIds.emplace(std::move(lower), i);
    if (!entries[i].startupWmClass.empty()) {
      keys_->startupClasses.emplace(entries[i].startupWmClass, i);
    }
  }
  return *keys_;
}

std::optional<LocatedEntry> ApplicationLookup::indexedEntry(
    const platform::WindowClass& windowClass) {
  std::vector<std::string> names;
  for (const std::string& name : {windowClass.className, windowClass.instance}) {
    if (!name.empty()) names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  while (true) {
    const Keys& found = keys(false);
    std::optional<size_t> position;
    for (const auto* map : {&found.lowerIds, &found.lowerLastParts}) {
      for (const std::string& name : names) {
        auto it = map->find(text::lowercase(name));
        if (it != map->end() && (!position || it->second < *position)) position = it->second;
      }
      if (position) break;
    }
    if (!position) {
      for (const std::string& name : names) {
        auto it = found.startupClasses.find(name);
        if (it != found.startupClasses.end() && (!position || it->second < *position)) {
          position = it->second;
        }
      }
    }
    if (!position) return std::nullopt;
    const IndexedEntry& indexed = found.index.entries[*position];
    std::optional<DesktopEntry> entry = readDesktopEntry(indexed.path);
    // An entry edited in place leaves its directory's time alone: what the index says is checked
    // against the file, and a stale index is rebuilt once.
    if (entry && !entry->hidden && entry->startupWmClass.value_or("") == indexed.startupWmClass) {
      return LocatedEntry{indexed.path, std::move(*entry)};
    }
    if (rebuilt_) return std::nullopt;
    rebuilt_ = true;
    keys(true);
  }
}

const std::optional<RunningApplication>& ApplicationLookup::running(int32_t pid,
                                                                    const WindowHints& hints) {
  platform::WindowClass windowClass = hints.windowClass.value_or(platform::WindowClass{});
  auto key = std::tuple(pid, hints.windowClass.has_value(), windowClass.instance,
                        windowClass.className, hints.applicationId);
  auto it = known_.find(key);
  if (it != known_.end()) return it->second;
  std::optional<RunningApplication>& app = known_[key];
  std::optional<std::string> command = platform::liveProcessName(pid);
  if (!command) return app;
  std::optional<LocatedEntry> found = launchedEntry(pid);
  if (!found && hints.applicationId) found = publishedEntry(*hints.applicationId, directories_);
  if (!found && hints.windowClass) found = entryNamedAfter(windowClass, directories_);
  if (!found && hints.windowClass) found = indexedEntry(windowClass);
  app.emplace();
  if (!found) {
    app->name = *command;
    return app;
  }
  app->name = found->entry.localizedName.value_or(*command);
  app->bundleId = desktopFileId(found->path, directories_);
  app->entryPath = found->path;
  return app;
}

std::optional<RunningApplication> runningApplication(
    int32_t pid, const std::optional<platform::WindowClass>& windowClass,
    const std::vector<std::string>& directories) {
  ApplicationLookup lookup(directories);
  return lookup.running(pid, WindowHints{windowClass, std::nullopt});
}

}  // namespace zivra::apps
