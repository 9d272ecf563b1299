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

std::string_view lastDotPart(std::string_view id) {
  size_t dot = id.rfind('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

}  // namespace

WindowHints hintsOf(const platform::WindowInfo& window) {
  return WindowHints{window.windowClass, window.applicationId};
}

ApplicationLookup::ApplicationLookup(std::vector<std::string> directories)
    : directories_(std::move(directories)) {}

const EntryIndex& ApplicationLookup::index(bool rebuild) {
  if (!index_ || rebuild) index_ = loadEntryIndex(directories_, rebuild);
  return *index_;
}

std::optional<size_t> ApplicationLookup::indexedPosition(const platform::WindowClass& windowClass) {
  std::vector<std::string> lowerNames;
  for (const std::string& name : {windowClass.className, windowClass.instance}) {
    if (!name.empty()) lowerNames.push_back(text::lowercase(name));
  }
  if (lowerNames.empty()) return std::nullopt;
  auto named = [&lowerNames](std::string_view key) {
    return std::find(lowerNames.begin(), lowerNames.end(), key) != lowerNames.end();
  };
  // One pass over a few hundred entries costs less than building a table of them would.
  const std::vector<IndexedEntry>& entries = index(false).entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (named(entries[i].lowerId)) return i;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (named(lastDotPart(entries[i].lowerId))) return i;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& claimed = entries[i].startupWmClass;
    if (!claimed.empty() && (claimed == windowClass.className || claimed == windowClass.instance)) {
      return i;
    }
  }
  return std::nullopt;
}

const std::optional<LocatedEntry>& ApplicationLookup::indexedEntry(
    const platform::WindowClass& windowClass) {
  auto key = std::pair(windowClass.instance, windowClass.className);
  if (auto it = classes_.find(key); it != classes_.end()) return it->second;
  std::optional<LocatedEntry>& found = classes_[key];
  while (std::optional<size_t> position = indexedPosition(windowClass)) {
    const IndexedEntry& indexed = index_->entries[*position];
    std::optional<DesktopEntry> entry = readDesktopEntry(indexed.path);
    // An entry edited in place leaves its directory's time alone: what the index says is checked
    // against the file, and a stale index is rebuilt once.
    if (entry && !entry->hidden && entry->startupWmClass.value_or("") == indexed.startupWmClass) {
      found = LocatedEntry{indexed.path, std::move(*entry)};
      break;
    }
    if (rebuilt_) break;
    rebuilt_ = true;
    index(true);
  }
  return found;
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
