// Reading freedesktop desktop entries (the files that describe installed applications): the keys
// of the "Desktop Entry" group that this program uses, with string escapes decoded and Name
// localised for the message locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivra::apps {

// Files larger than this are not desktop entries worth reading; they are treated as unreadable.
inline constexpr size_t kMaxEntryBytes = 1 << 20;

struct DesktopEntry {
  std::string type;                          // Type; empty when missing
  std::optional<std::string> name;           // Name as written, unlocalised
  std::optional<std::string> localizedName;  // the best Name[locale] for the locale, else Name
  std::optional<std::string> exec;           // Exec, escapes decoded, quoting left for the launch
  std::optional<std::string> workingDirectory;  // Path
  std::optional<std::string> startupWmClass;    // StartupWMClass
  std::optional<std::string> icon;              // Icon
  bool terminal = false;                        // Terminal=true
  bool hidden = false;                          // Hidden=true: the entry counts as deleted
  bool noDisplay = false;                       // NoDisplay=true: not shown in menus
};

// The locale names a localised key is looked up under, most specific first, for a locale text
// of the form lang_COUNTRY.ENCODING@MODIFIER (the encoding is ignored): lang_COUNTRY@MODIFIER,
// lang_COUNTRY, lang@MODIFIER, lang; the parts that are missing are left out. Empty for "", "C"
// and "POSIX" (also with an encoding, as in "C.UTF-8").
std::vector<std::string> localeVariants(std::string_view locale);

// localeVariants of the message locale: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty.
std::vector<std::string> messageLocaleVariants();

// Decodes the escapes of a string value: \s space, \n, \t, \r and \\. A backslash before any
// other character, or at the end, is kept as written.
std::string unescapeValue(std::string_view value);

// Parses the text of a desktop entry. Only the first group named "Desktop Entry" is read; the
// first occurrence of a key wins; lines that are neither comments, group headers nor key=value
// pairs are ignored. `locales` is a localeVariants list that picks localizedName. Name values
// with invalid UTF-8 are repaired (U+FFFD). None when the text has no "Desktop Entry" group.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text,
                                              const std::vector<std::string>& locales);

// Reads and parses the file at `path` for the message locale; none when it cannot be read, is
// larger than kMaxEntryBytes, or is not a desktop entry.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path);

}  // namespace zivra::apps
