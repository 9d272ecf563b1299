// The index of installed entries: for every desktop file id the application directories define,
// the file that defines it and the window class it claims (StartupWMClass). Finding the entry of
// a window class otherwise means reading every entry on the machine, so the index is kept in a
// file between runs and read again only when a directory it was built from, or an entry file it
// read, has changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivra::apps {

struct IndexedEntry {
  std::string id;              // the desktop file id
  std::string path;            // the file that defines it (the first in precedence order)
  std::string startupWmClass;  // StartupWMClass; empty when the entry has none
  std::string lowerId;         // the id lower-cased, kept so that lookups need not do it
  bool operator==(const IndexedEntry&) const = default;
};

// A directory or entry file the index was built from and its modification time, in nanoseconds
// since 1970 (none: it did not exist).
struct IndexedDirectory {
  std::string path;
  std::optional<int64_t> modified;
  bool operator==(const IndexedDirectory&) const = default;
};

struct EntryIndex {
  // The application directories in precedence order.
  std::vector<IndexedDirectory> directories;
  // Every subdirectory listed below them.
  std::vector<IndexedDirectory> subdirectories;
  // Every entry file read: the first of each id, hidden and unreadable ones included, so that
  // one edited in place (which leaves its directory's time alone) shows as a change.
  std::vector<IndexedDirectory> files;
  // In precedence order; entries that are hidden or cannot be read are left out.
  std::vector<IndexedEntry> entries;
  bool operator==(const EntryIndex&) const = default;
};

// Reads every entry below the directories (subdirectories included, each id once: the first in
// precedence order, and none when that one says Hidden=true).
EntryIndex buildEntryIndex(const std::vector<std::string>& directories);

// The text of an index file; none when a path, id or class holds a tab or a newline, which the
// format cannot carry.
std::optional<std::string> formatEntryIndex(const EntryIndex& index);

// The index a text holds; none when it is not an index file of this format (a time that does
// not fit a signed 64-bit number included).
std::optional<EntryIndex> parseEntryIndex(std::string_view text);

// True iff the index was built from exactly `directories` and none of the directories and entry
// files it lists has been modified since (or appeared, or gone).
bool entryIndexCurrent(const EntryIndex& index, const std::vector<std::string>& directories);

// Where the index is kept: zivra-entry-index in the cache directory ($XDG_CACHE_HOME when it is
// an absolute path, else ~/.cache), which saving makes when it is missing; none without a
// usable home directory.
std::optional<std::string> entryIndexPath();

// The index for the directories: the saved one when it is current, else a new one, which is
// saved for the next run unless a directory changed too recently for its modification time to
// tell a later change apart. (An entry file edited within a clock tick of being read is not
// seen that way; the entry a lookup finds is read again all the same.) `rebuild` skips the saved one (a lookup found it stale).
EntryIndex loadEntryIndex(const std::vector<std::string>& directories, bool rebuild = false);

}  // namespace zivra::apps
