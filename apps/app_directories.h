// Where desktop entries are installed, and how an entry is named by its desktop file id (the
// application's bundle identifier here): the path below its applications directory with "/"
// turned into "-" and without the ".desktop" suffix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop_entry.h"

namespace zivra::apps {

// The extension of a desktop entry file.
inline constexpr std::string_view kEntrySuffix = ".desktop";

// The application directories in precedence order, built from the values of XDG_DATA_HOME and
// XDG_DATA_DIRS and the home directory: dataHome (default home + "/.local/share") followed by
// "/applications", then each directory of dataDirs (default "/usr/local/share:/usr/share")
// followed by "/applications". Relative and empty values are ignored as the XDG rules say;
// trailing slashes are dropped.
std::vector<std::string> applicationDirectoriesFor(const std::optional<std::string>& dataHome,
                                                   const std::optional<std::string>& dataDirs,
                                                   const std::string& home);

// applicationDirectoriesFor this process's environment.
std::vector<std::string> applicationDirectories();

// True iff the text ends with ".desktop" in any letter case (ASCII or not: the comparison is on
// the Unicode lower-case form).
bool endsWithEntrySuffix(std::string_view name);

// The text without its last eight characters (code points): the suffix endsWithEntrySuffix saw.
std::string stripEntrySuffix(std::string_view name);

// The desktop file id of the entry at `path`: relative to the first directory of `directories`
// that holds it, "/" turned into "-", the suffix stripped in any case. A path below none of them
// is named by its last component without the suffix.
std::string desktopFileId(const std::string& path, const std::vector<std::string>& directories);

// True iff the file at `path` is a readable desktop entry that says Hidden=true.
bool hiddenEntry(const std::string& path);

// A desktop entry and the file it was read from.
struct LocatedEntry {
  std::string path;
  DesktopEntry entry;
};

// The entry whose desktop file id is `id`: the first readable entry in precedence order. None
// when there is none, or when that first entry is hidden (Hidden=true deletes the id for the
// directories after it too). The id may name an entry in a subdirectory ("kde-foo" finds
// kde/foo.desktop); "." and ".." never become path components.
std::optional<LocatedEntry> entryForId(std::string_view id,
                                       const std::vector<std::string>& directories);

// An entry file and the desktop file id it defines.
struct EntryFile {
  std::string id;
  std::string path;
};

// Every file named *.desktop (any case) below the directories, subdirectories included, each id
// once: the first file in precedence order, whatever it holds (a hidden one deletes the id, which
// only reading tells). Within a directory, names come in byte order, each file before the
// subdirectories. A directory reached twice (through links) is listed once. `walked`, when given,
// receives every directory listed, with its modification time read just before the listing, so
// that a file added meanwhile shows as a later change of the directory.
struct ListedDirectory {
  std::string path;
  std::optional<int64_t> modified;
};
std::vector<EntryFile> entryFiles(const std::vector<std::string>& directories,
                                  std::vector<ListedDirectory>* walked = nullptr);

}  // namespace zivra::apps
