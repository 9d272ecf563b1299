#include "apps/running_application.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "base/text.h"
#include "apps/app_directories.h"
#include "apps/desktop_entry.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zivra::apps {
namespace {

constexpr std::string_view kLaunchedFile = "GIO_LAUNCHED_DESKTOP_FILE";
constexpr std::string_view kLaunchedPid = "GIO_LAUNCHED_DESKTOP_FILE_PID";
constexpr size_t kMinWordLength = 3;
constexpr std::array<std::string_view, 6> kCommonWords{"org", "com",     "net",
                                                       "app", "desktop", "www"};

using Found = LocatedEntry;

// The entry the launcher recorded in the process's environment.
std::optional<Found> launchedEntry(int32_t pid) {
  std::vector<std::optional<std::string>> values =
      platform::processEnvironmentValues(pid, {kLaunchedFile, kLaunchedPid});
  const std::optional<std::string>& path = values[0];
  const std::optional<std::string>& launchedPid = values[1];
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  if (launchedPid && *launchedPid != std::to_string(pid)) return std::nullopt;
  std::optional<DesktopEntry> entry = readDesktopEntry(*path);
  if (!entry || entry->hidden) return std::nullopt;
  return Found{*path, std::move(*entry)};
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

// The entry whose desktop file id is the class or the instance name.
std::optional<Found> entryNamedAfter(const platform::WindowClass& windowClass,
                                     const std::vector<std::string>& directories) {
  for (const std::string& name : classNames(windowClass)) {
    if (std::optional<Found> found = entryForId(name, directories)) return found;
  }
  return std::nullopt;
}

// The entry that claims the class through StartupWMClass. Only entries whose file name shares a
// word with the class are read, so the cost stays a directory listing and a few small files.
std::optional<Found> entryClaiming(const platform::WindowClass& windowClass,
                                   const std::vector<std::string>& directories) {
  std::set<std::string> words;
  for (const std::string& name : {windowClass.className, windowClass.instance}) {
    for (std::string& word : distinctiveWords(name)) words.insert(std::move(word));
  }
  if (words.empty()) return std::nullopt;
  std::set<std::string> deleted;
  for (const std::string& dir : directories) {
    std::optional<std::vector<std::string>> names = platform::directoryEntries(dir);
    if (!names) continue;
    for (const std::string& file : *names) {
      if (!endsWithEntrySuffix(file)) continue;
      std::string id = stripEntrySuffix(file);
      if (deleted.count(id) != 0) continue;
      std::vector<std::string> idWords = distinctiveWords(id);
      bool related = std::any_of(idWords.begin(), idWords.end(),
                                 [&words](const std::string& w) { return words.count(w) != 0; });
      if (!related) continue;
      std::string path = dir + "/" + file;
      std::optional<DesktopEntry> entry = readDesktopEntry(path);
      if (!entry) continue;
      if (entry->hidden) {
        deleted.insert(id);
        continue;
      }
      if (entry->startupWmClass && (*entry->startupWmClass == windowClass.className ||
                                    *entry->startupWmClass == windowClass.instance)) {
        return Found{path, std::move(*entry)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> distinctiveWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    bool common = std::find(kCommonWords.begin(), kCommonWords.end(), word) != kCommonWords.end();
    if (word.size() >= kMinWordLength && !common) words.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
    } else if (c >= 'A' && c <= 'Z') {
      word += static_cast<char>(c - 'A' + 'a');
    } else {
      flush();
    }
  }
  flush();
  return words;
}

std::optional<RunningApplication> runningApplication(
    int32_t pid, const std::optional<platform::WindowClass>& windowClass,
    const std::vector<std::string>& directories) {
  std::optional<std::string> command = platform::liveProcessName(pid);
  if (!command) return std::nullopt;
  std::optional<Found> found = launchedEntry(pid);
  if (!found && windowClass) found = entryNamedAfter(*windowClass, directories);
  if (!found && windowClass) found = entryClaiming(*windowClass, directories);
  RunningApplication app;
  if (!found) {
    app.name = *command;
    return app;
  }
  app.name = found->entry.localizedName.value_or(*command);
  app.bundleId = desktopFileId(found->path, directories);
  app.entryPath = found->path;
  return app;
}

}  // namespace zivra::apps
