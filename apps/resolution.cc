#include "apps/resolution.h"

#include <set>

#include "app/globals.h"
#include "app/request.h"
#include "base/text.h"
#include "apps/app_directories.h"
#include "apps/desktop_entry.h"
#include "apps/running_application.h"
#include "platform/files.h"

namespace zivra::apps {
namespace {

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::optional<std::string> findApplication(std::string_view query,
                                           const std::vector<std::string>& directories) {
  std::string name = text::trimSpaceAndNewlines(query);
  if (name.empty()) return std::nullopt;
  // Paths are never resolved here: open_app takes absolute entry paths itself.
  if (name.find('/') != std::string::npos) return std::nullopt;
  bool hasSuffix = endsWithEntrySuffix(name);
  if (name.find('.') != std::string::npos && !hasSuffix) {
    if (std::optional<LocatedEntry> found = entryForId(name, directories)) return found->path;
  }
  if (hasSuffix) name = stripEntrySuffix(name);
  if (name.empty()) return std::nullopt;

  // Ids that a Hidden=true entry deleted for the directories after it.
  std::set<std::string> deleted;
  for (const std::string& dir : directories) {
    std::string candidate = dir + "/" + name + std::string(kEntrySuffix);
    if (!platform::fileExists(candidate)) continue;
    if (hiddenEntry(candidate)) {
      deleted.insert(name);
      break;
    }
    return candidate;
  }
  std::string target = text::lowercase(name) + std::string(kEntrySuffix);
  for (const std::string& dir : directories) {
    std::optional<std::vector<std::string>> entries = platform::directoryEntries(dir);
    if (!entries) continue;
    for (const std::string& entry : *entries) {
      if (!text::canonicallyEqual(text::lowercase(entry), target)) continue;
      std::string id = stripEntrySuffix(entry);
      if (deleted.count(id) != 0) continue;
      std::string path = dir + "/" + entry;
      if (hiddenEntry(path)) {
        deleted.insert(id);
        continue;
      }
      return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> findApplication(std::string_view query) {
  return findApplication(query, applicationDirectories());
}

Json describeApplication(const std::string& path, const std::vector<std::string>& directories) {
  std::optional<DesktopEntry> entry = readDesktopEntry(path);
  // The display name: the localised Name, else (like a file manager) the file's own name.
  std::string name = entry && entry->localizedName ? *entry->localizedName : lastComponent(path);
  if (endsWithEntrySuffix(name)) name = stripEntrySuffix(name);
  if (name.empty()) {
    if (entry && entry->name) {
      name = *entry->name;
    } else {
      name = withoutExtension(lastComponent(path));
    }
  }
  std::string bundleId = entry ? desktopFileId(path, directories) : std::string();
  return Json{{"name", text::repairUtf8(name)},
              {"bundle_id", text::repairUtf8(bundleId)},
              {"path", text::repairUtf8(path)}};
}

Json describeApplication(const std::string& path) {
  return describeApplication(path, applicationDirectories());
}

std::optional<std::string> bundleIdentifier(const std::string& path) {
  if (!readDesktopEntry(path)) return std::nullopt;
  return desktopFileId(path, applicationDirectories());
}

Json appDescription(int32_t pid, const std::optional<std::string>& fallbackName,
                    const std::optional<platform::WindowClass>& windowClass) {
  std::optional<RunningApplication> app =
      runningApplication(pid, windowClass, applicationDirectories());
  std::string name;
  if (app && !app->name.empty()) {
    name = app->name;
  } else if (fallbackName) {
    name = *fallbackName;
  }
  std::string bundleId = app && app->bundleId ? *app->bundleId : std::string();
  return Json{
      {"name", text::repairUtf8(name)}, {"bundle_id", text::repairUtf8(bundleId)}, {"pid", pid}};
}

void handleResolveApp() {
  const Json* app = app::field(app::request, "app");
  std::optional<std::string> path;
  if (app != nullptr && app->is_string()) path = findApplication(app->get<std::string>());
  if (!path) app::fail("app_not_found", Json{{"op", "resolve_app"}});
  app::emit(Json{{"ok", true}, {"op", app::op}, {"app", describeApplication(*path)}});
}

}  // namespace zivra::apps
