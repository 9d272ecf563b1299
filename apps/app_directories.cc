#include "apps/app_directories.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.h"
#include "apps/desktop_entry.h"
#include "platform/files.h"

namespace zivra::apps {
namespace {

constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";
constexpr std::string_view kApplications = "/applications";

std::string withoutTrailingSlashes(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

// XDG values must be absolute paths; anything else is ignored.
bool usable(std::string_view dir) { return !dir.empty() && dir.front() == '/'; }

// Longer names than this do not exist on Linux file systems; a component only grows as the
// search moves right, so the search stops there.
constexpr size_t kMaxNameLength = 255;

// The entry for `rest` below `dir`, trying "rest.desktop" first and then, at each "-", a
// subdirectory named by the part before it. `visited` holds the (directory, rest) pairs already
// searched in vain under their real directory names, so links that loop back cost one visit
// each instead of doubling the work at every dash.
std::optional<std::string> findBelow(const std::string& dir, std::string_view rest,
                                     std::set<std::pair<std::string, size_t>>& visited) {
  std::optional<std::string> real = platform::realPath(dir);
  if (!real || !visited.emplace(*real, rest.size()).second) return std::nullopt;
  std::string direct = dir + "/" + std::string(rest) + std::string(kEntrySuffix);
  if (platform::fileExists(direct)) return direct;
  for (size_t dash = rest.find('-'); dash != std::string_view::npos && dash <= kMaxNameLength;
       dash = rest.find('-', dash + 1)) {
    std::string_view component = rest.substr(0, dash);
    if (component.empty() || component == "." || component == "..") continue;
    std::string sub = dir + "/" + std::string(component);
    if (!platform::isDirectory(sub)) continue;
    if (std::optional<std::string> found = findBelow(sub, rest.substr(dash + 1), visited)) {
      return found;
    }
  }
  return std::nullopt;
}

// Nothing installs entries this deep; the bound only stops a pathological tree.
constexpr int kMaxEntryDepth = 8;

struct EntryWalk {
  std::set<std::string> ids;
  std::set<std::string> visited;  // real paths of directories listed
  std::vector<EntryFile> files;
  std::vector<ListedDirectory>* walked;
};

void walkEntries(const std::string& dir, const std::string& idPrefix, int depth, EntryWalk& walk) {
  std::optional<std::string> real = platform::realPath(dir);
  if (!real || !walk.visited.insert(*real).second) return;
  std::optional<int64_t> modified = platform::modificationTime(dir);
  std::optional<std::vector<std::string>> names = platform::directoryEntries(dir);
  if (!names) return;
  if (walk.walked != nullptr) walk.walked->push_back(ListedDirectory{dir, modified});
  std::sort(names->begin(), names->end());
  std::vector<std::string> subdirectories;
  for (const std::string& name : *names) {
    std::string path = dir + "/" + name;
    if (!endsWithEntrySuffix(name)) {
      if (depth < kMaxEntryDepth && platform::isDirectory(path)) subdirectories.push_back(name);
      continue;
    }
    std::string id = idPrefix + stripEntrySuffix(name);
    if (walk.ids.insert(id).second) walk.files.push_back(EntryFile{std::move(id), path});
  }
  for (const std::string& name : subdirectories) {
    walkEntries(dir + "/" + name, idPrefix + name + "-", depth + 1, walk);
  }
}

}  // namespace

std::vector<std::string> applicationDirectoriesFor(const std::optional<std::string>& dataHome,
                                                   const std::optional<std::string>& dataDirs,
                                                   const std::string& home) {
  std::vector<std::string> dirs;
  if (dataHome && usable(*dataHome)) {
    dirs.push_back(withoutTrailingSlashes(*dataHome) + std::string(kApplications));
  } else if (usable(home)) {
    dirs.push_back(withoutTrailingSlashes(home) + "/.local/share" + std::string(kApplications));
  }
  std::string_view list = dataDirs && !dataDirs->empty() ? *dataDirs : kDefaultDataDirs;
  while (true) {
    size_t colon = list.find(':');
    std::string_view dir = list.substr(0, colon);
    if (usable(dir)) dirs.push_back(withoutTrailingSlashes(dir) + std::string(kApplications));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

std::vector<std::string> applicationDirectories() {
  return applicationDirectoriesFor(platform::environmentValue("XDG_DATA_HOME"),
                                   platform::environmentValue("XDG_DATA_DIRS"),
                                   platform::homeDirectory());
}

bool endsWithEntrySuffix(std::string_view name) {
  std::string lower = text::lowercase(name);
  return lower.size() >= kEntrySuffix.size() &&
         std::string_view(lower).substr(lower.size() - kEntrySuffix.size()) == kEntrySuffix;
}

std::string stripEntrySuffix(std::string_view name) {
  std::u32string points = text::codePoints(name);
  // Count code points from the end so a multi-byte character that lower-cases into the suffix
  // (KELVIN SIGN for "k") goes as one character.
  size_t keep = points.size() > kEntrySuffix.size() ? points.size() - kEntrySuffix.size() : 0;
  size_t bytes = 0;
  for (size_t i = 0; i < keep; ++i) {
    std::string encoded;
    text::appendUtf8(encoded, points[i]);
    bytes += encoded.size();
  }
  return std::string(name.substr(0, bytes));
}

std::string desktopFileId(const std::string& path, const std::vector<std::string>& directories) {
  std::string relative;
  for (const std::string& dir : directories) {
    if (path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
        path[dir.size()] == '/') {
      relative = path.substr(dir.size() + 1);
      break;
    }
  }
  if (relative.empty()) {
    size_t slash = path.rfind('/');
    relative = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  for (char& c : relative) {
    if (c == '/') c = '-';
  }
  return endsWithEntrySuffix(relative) ? stripEntrySuffix(relative) : relative;
}

bool hiddenEntry(const std::string& path) {
  std::optional<DesktopEntry> entry = readDesktopEntry(path);
  return entry && entry->hidden;
}

std::optional<LocatedEntry> entryForId(std::string_view id,
                                       const std::vector<std::string>& directories) {
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::string& dir : directories) {
    std::set<std::pair<std::string, size_t>> visited;
    std::optional<std::string> path = findBelow(dir, id, visited);
    if (!path) continue;
    std::optional<DesktopEntry> entry = readDesktopEntry(*path);
    if (!entry) continue;
    if (entry->hidden) return std::nullopt;
    return LocatedEntry{std::move(*path), std::move(*entry)};
  }
  return std::nullopt;
}

std::vector<EntryFile> entryFiles(const std::vector<std::string>& directories,
                                  std::vector<ListedDirectory>* walked) {
  EntryWalk walk{{}, {}, {}, walked};
  for (const std::string& dir : directories) walkEntries(dir, "", 0, walk);
  return std::move(walk.files);
}

}  // namespace zivra::apps
