#include "apps/resolution.h"

#include <set>

#include "base/text.h"
#include "apps/app_directories.h"
#include "apps/desktop_entry.h"
#include "apps/exec_line.h"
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

bool sameName(const std::string& candidate, const std::string& lowerQuery) {
  return text::canonicallyEqual(text::lowercase(candidate), lowerQuery);
}

// The base name of the program the Exec line runs; none when the line names none.
std::optional<std::string> execProgram(const DesktopEntry& entry) {
  if (!entry.exec) return std::nullopt;
  std::optional<std::vector<std::string>> argv = splitExec(*entry.exec);
  if (!argv || argv->empty()) return std::nullopt;
  return lastComponent(argv->front());
}

// The entry a user knows by the query: the first (in precedence order) whose Name, localised or
// not, is the query up to case and canonical equivalence, else the first whose Exec program
// has the query as base name. Entries that are hidden or not shown in menus are passed over.
// This reads every entry, so it comes only after every cheaper lookup.
std::optional<std::string> entryKnownAs(const std::string& query,
                                        const std::vector<std::string>& directories) {
  std::string lowerQuery = text::lowercase(query);
  std::vector<LocatedEntry> shown;
  for (EntryFile& file : entryFiles(directories)) {
    std::optional<DesktopEntry> entry = readDesktopEntry(file.path);
    if (!entry || entry->hidden || entry->noDisplay) continue;
    shown.push_back(LocatedEntry{std::move(file.path), std::move(*entry)});
  }
  for (const LocatedEntry& found : shown) {
    for (const std::optional<std::string>& name : {found.entry.localizedName, found.entry.name}) {
      if (name && sameName(*name, lowerQuery)) return found.path;
    }
  }
  for (const LocatedEntry& found : shown) {
    std::optional<std::string> program = execProgram(found.entry);
    if (program && sameName(*program, lowerQuery)) return found.path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> findApplication(std::string_view query,
                                           const std::vector<std::string>& directories) {
  const std::string trimmed = text::trimSpaceAndNewlines(query);
  std::string name = trimmed;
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
  return entryKnownAs(trimmed, directories);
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
                    const WindowHints& hints) {
  ApplicationLookup lookup(applicationDirectories());
  const std::optional<RunningApplication>& app = lookup.running(pid, hints);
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

Outcome handleResolveApp(const Request& request, displays::Desktop&) {
  const Json* app = request.field("app");
  std::optional<std::string> path;
  if (app != nullptr && app->is_string()) path = findApplication(app->get<std::string>());
  if (!path) return Outcome::failure("app_not_found", Json{{"op", "resolve_app"}});
  return Outcome::answer(Json{{"ok", true}, {"op", request.op}, {"app", describeApplication(*path)}});
}

}  // namespace zivra::apps
