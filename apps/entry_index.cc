#include "apps/entry_index.h"

#include <charconv>
#include <chrono>
#include <set>

#include "base/text.h"
#include "apps/app_directories.h"
#include "apps/desktop_entry.h"
#include "platform/files.h"

namespace zivra::apps {
namespace {

constexpr std::string_view kHeader = "zivra entry index 3";
constexpr std::string_view kFileName = "/zivra-entry-index";
constexpr std::string_view kDirectoryTag = "dir";
constexpr std::string_view kSubdirectoryTag = "sub";
constexpr std::string_view kFileTag = "file";
constexpr std::string_view kEntryTag = "entry";
constexpr std::string_view kMissing = "-";
constexpr size_t kMaxIndexBytes = 16 << 20;
// File systems stamp modification times with a coarse clock (a scheduler tick or so): a change
// that lands in the same tick as the listing leaves the time as it was. An index is saved only
// when every directory it lists has been quiet for longer than that.
constexpr auto kQuietTime = std::chrono::seconds(2);

bool carriable(std::string_view field) {
  return field.find_first_of("\t\n") == std::string_view::npos;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// Digits only; a number past the signed 64-bit range (19 digits can be) is no time.
std::optional<int64_t> parseTime(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool quiet(const EntryIndex& index) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto limit = now - std::chrono::duration_cast<std::chrono::nanoseconds>(kQuietTime).count();
  for (const auto* list : {&index.directories, &index.subdirectories}) {
    for (const IndexedDirectory& dir : *list) {
      if (dir.modified && *dir.modified > limit) return false;
    }
  }
  return true;
}

std::optional<EntryIndex> savedIndex(const std::string& path) {
  std::optional<std::string> text = platform::readFileBytes(path, kMaxIndexBytes);
  if (!text) return std::nullopt;
  return parseEntryIndex(*text);
}

}  // namespace

EntryIndex buildEntryIndex(const std::vector<std::string>& directories) {
  // Every time is read before the listing it stands for: an entry added in between makes the
  // index look older than its directory, so it is built again rather than trusted without it.
  EntryIndex index;
  for (const std::string& dir : directories) {
    index.directories.push_back(IndexedDirectory{dir, platform::modificationTime(dir)});
  }
  std::vector<ListedDirectory> walked;
  std::vector<EntryFile> files = entryFiles(directories, &walked);
  std::set<std::string> given(directories.begin(), directories.end());
  for (ListedDirectory& dir : walked) {
    if (given.count(dir.path) == 0) {
      index.subdirectories.push_back(IndexedDirectory{std::move(dir.path), dir.modified});
    }
  }
  for (EntryFile& file : files) {
    index.files.push_back(IndexedDirectory{file.path, platform::modificationTime(file.path)});
    std::optional<DesktopEntry> entry = readDesktopEntry(file.path);
    if (!entry || entry->hidden) continue;
    std::string lowerId = text::lowercase(file.id);
    index.entries.push_back(IndexedEntry{std::move(file.id), std::move(file.path),
                                         entry->startupWmClass.value_or(""), std::move(lowerId)});
  }
  return index;
}

std::optional<std::string> formatEntryIndex(const EntryIndex& index) {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& [tag, list] : {std::pair{kDirectoryTag, &index.directories},
                                  std::pair{kSubdirectoryTag, &index.subdirectories},
                                  std::pair{kFileTag, &index.files}}) {
    for (const IndexedDirectory& dir : *list) {
      if (!carriable(dir.path)) return std::nullopt;
      text += std::string(tag) + "\t" +
              (dir.modified ? std::to_string(*dir.modified) : std::string(kMissing)) + "\t" +
              dir.path + "\n";
    }
  }
  for (const IndexedEntry& entry : index.entries) {
    for (const std::string* field :
         {&entry.id, &entry.path, &entry.startupWmClass, &entry.lowerId}) {
      if (!carriable(*field)) return std::nullopt;
    }
    text += std::string(kEntryTag) + "\t" + entry.id + "\t" + entry.lowerId + "\t" +
            entry.startupWmClass + "\t" + entry.path + "\n";
  }
  return text;
}

std::optional<EntryIndex> parseEntryIndex(std::string_view text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos || text.substr(0, end) != kHeader) return std::nullopt;
  text.remove_prefix(end + 1);
  EntryIndex index;
  while (!text.empty()) {
    end = text.find('\n');
    // Every line ends in a newline: a file cut short is not an index.
    if (end == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields = splitTabs(text.substr(0, end));
    text.remove_prefix(end + 1);
    // The order of the file: given directories, subdirectories, entry files, entries; each
    // list may follow only the ones before it.
    std::vector<IndexedDirectory>* list = nullptr;
    if (fields[0] == kDirectoryTag && index.subdirectories.empty() && index.files.empty()) {
      list = &index.directories;
    } else if (fields[0] == kSubdirectoryTag && index.files.empty()) {
      list = &index.subdirectories;
    } else if (fields[0] == kFileTag) {
      list = &index.files;
    }
    if (fields.size() == 3 && list != nullptr && index.entries.empty()) {
      IndexedDirectory dir{std::string(fields[2]), std::nullopt};
      if (fields[1] != kMissing) {
        dir.modified = parseTime(fields[1]);
        if (!dir.modified) return std::nullopt;
      }
      list->push_back(std::move(dir));
    } else if (fields.size() == 5 && fields[0] == kEntryTag) {
      index.entries.push_back(IndexedEntry{std::string(fields[1]), std::string(fields[4]),
                                           std::string(fields[3]), std::string(fields[2])});
    } else {
      return std::nullopt;
    }
  }
  return index;
}

bool entryIndexCurrent(const EntryIndex& index, const std::vector<std::string>& directories) {
  if (index.directories.size() != directories.size()) return false;
  for (size_t i = 0; i < directories.size(); ++i) {
    if (index.directories[i].path != directories[i]) return false;
  }
  // A few hundred entry files cost a stat each: far less than reading them again.
  for (const auto* list : {&index.directories, &index.subdirectories, &index.files}) {
    for (const IndexedDirectory& dir : *list) {
      if (platform::modificationTime(dir.path) != dir.modified) return false;
    }
  }
  return true;
}

std::optional<std::string> entryIndexPath() {
  std::optional<std::string> cache = platform::environmentValue("XDG_CACHE_HOME");
  if (cache && cache->starts_with('/')) return *cache + std::string(kFileName);
  std::string home = platform::homeDirectory();
  if (home.starts_with('/')) return home + "/.cache" + std::string(kFileName);
  return std::nullopt;
}

EntryIndex loadEntryIndex(const std::vector<std::string>& directories, bool rebuild) {
  std::optional<std::string> path = entryIndexPath();
  if (path && !rebuild) {
    if (std::optional<EntryIndex> saved = savedIndex(*path);
        saved && entryIndexCurrent(*saved, directories)) {
      return std::move(*saved);
    }
  }
  EntryIndex index = buildEntryIndex(directories);
  if (path && quiet(index)) {
    // A failure to save costs the next run a rebuild, nothing more.
    std::string directory = path->substr(0, path->rfind('/'));
    if (std::optional<std::string> text = formatEntryIndex(index);
        text && platform::makeDirectories(directory)) {
      platform::replaceFile(*path, *text);
    }
  }
  return index;
}

}  // namespace zivra::apps
