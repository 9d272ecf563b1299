/*
 * Turns the text of a desktop entry into a DesktopEntry in one pass over its lines.
 * readDesktopEntry loads the bytes and takes the locale list from the environment through
 * messageLocaleVariants and localeVariants. parseDesktopEntry then cuts the lines into key, locale
 * and value, and the two slot tables say which field a plain key fills. Lines, keys and raw values
 * are views into the caller's text, so a value is copied no earlier than when unescapeValue
 * decodes it. No state outlives a call.
 */
#include "apps/desktop_entry.h"

#include <array>

#include "base/text.h"
#include "platform/files.h"

namespace zivra::apps {
namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Splits "Key" or "Key[locale]" into its two parts; none when the key is not well formed.
std::optional<std::pair<std::string_view, std::string_view>> splitKey(std::string_view key) {
  std::string_view locale;
  if (size_t open = key.find('['); open != std::string_view::npos) {
    // Rejects an empty locale as well as a missing or misplaced "]": in "Name[]" open is 4 and the
    // size 6, so 6 > 5. An empty locale in the result therefore stands for a key without brackets.
    if (key.back() != ']' || open + 2 > key.size() - 1) return std::nullopt;
    locale = key.substr(open + 1, key.size() - open - 2);
    key = key.substr(0, open);
  }
  if (key.empty()) return std::nullopt;
  for (char c : key) {
    if (!isKeyChar(c)) return std::nullopt;
  }
  return std::pair{key, locale};
}

// The match is exact: "True" and "yes" count as false.
bool booleanValue(std::string_view value) { return value == "true" || value == "1"; }

// A null field marks Type, which lives in a plain string and so needs its own seen flag. The other
// fields are optionals, where holding a value means the key has been seen.
struct KeySlot {
  std::string_view key;
  std::optional<std::string> DesktopEntry::*field;
};

constexpr std::array kStringKeys{
    KeySlot{"Type", nullptr},
    KeySlot{"Name", &DesktopEntry::name},
    KeySlot{"Exec", &DesktopEntry::exec},
    KeySlot{"Path", &DesktopEntry::workingDirectory},
    KeySlot{"StartupWMClass", &DesktopEntry::startupWmClass},
    KeySlot{"Icon", &DesktopEntry::icon},
};

struct FlagSlot {
  std::string_view key;
  bool DesktopEntry::*field;
};

constexpr std::array kFlagKeys{
    FlagSlot{"Terminal", &DesktopEntry::terminal},
    FlagSlot{"Hidden", &DesktopEntry::hidden},
    FlagSlot{"NoDisplay", &DesktopEntry::noDisplay},
};

}  // namespace

std::vector<std::string> localeVariants(std::string_view locale) {
  std::string_view modifier;
  // The modifier is cut off before the encoding, because cutting at "." first would lose it.
  // "de_AT.UTF-8@euro" leaves lang "de", country "AT" and modifier "euro", giving de_AT@euro,
  // de_AT, de@euro, de.
  if (size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view country;
  if (size_t underscore = locale.find('_'); underscore != std::string_view::npos) {
    country = locale.substr(underscore + 1);
    locale = locale.substr(0, underscore);
  }
  std::string_view lang = locale;
  if (lang.empty() || lang == "C" || lang == "POSIX") return {};
  std::vector<std::string> variants;
  std::string withCountry = std::string(lang) + "_" + std::string(country);
  if (!country.empty() && !modifier.empty()) {
    variants.push_back(withCountry + "@" + std::string(modifier));
  }
  if (!country.empty()) variants.push_back(withCountry);
  if (!modifier.empty()) variants.push_back(std::string(lang) + "@" + std::string(modifier));
  variants.emplace_back(lang);
  return variants;
}

std::vector<std::string> messageLocaleVariants() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = platform::environmentValue(variable);
    // The first non-empty variable decides even when it yields no variants: with LC_ALL=C the list
    // is empty and LANG is not consulted.
    if (value && !value->empty()) return localeVariants(*value);
  }
  return {};
}

std::string unescapeValue(std::string_view value) {
  static constexpr std::pair<char, char> kEscapes[] = {
      {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    const std::pair<char, char>* escape = nullptr;
    if (c == '\\' && i + 1 < value.size()) {
      for (const auto& candidate : kEscapes) {
        if (candidate.first == value[i + 1]) escape = &candidate;
      }
    }
    // A backslash before anything else is not an escape of the string type (Exec's own quoting
    // uses \" and \$, for example): both characters stay for whoever reads the value next.
    if (escape == nullptr) {
      out += c;
      continue;
    }
    out += escape->second;
    // Skips the second character so that it cannot start another escape: two backslashes followed
    // by n give a backslash and n, not a newline.
    ++i;
  }
  return out;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text,
                                              const std::vector<std::string>& locales) {
  DesktopEntry entry;
  bool seenGroup = false;
  bool inGroup = false;
  bool haveType = false;
  // Which of kFlagKeys have been seen: the first occurrence wins, as for strings.
  std::array<bool, kFlagKeys.size()> haveFlag{};
  // The localised Name found so far and the rank of its locale in `locales` (lower is better).
  std::optional<std::string> localized;
  size_t localizedRank = locales.size();

  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Has to come before trimBlanks, which does not remove a carriage return and would be stopped
    // by it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header without its closing bracket leaves the current group in force. The check also
      // rules out a lone "[", so the size below is at least 2.
      if (line.back() != ']') continue;
      std::string_view group = line.substr(1, line.size() - 2);
      // Only the first group of that name counts; a repeated one is a broken file's leftovers.
      inGroup = group == kMainGroup && !seenGroup;
      if (inGroup) seenGroup = true;
      continue;
    }
    if (!inGroup) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::optional<std::pair<std::string_view, std::string_view>> key =
        splitKey(trimBlanks(line.substr(0, equals)));
    if (!key) continue;
    std::string_view raw = trimBlanks(line.substr(equals + 1));
    auto [name, locale] = *key;

    if (!locale.empty()) {
      // Other localised keys end here; falling through would let Icon[de] fill the plain icon
      // field.
      if (name != "Name") continue;
      // Tries only ranks better than the one held. With locales de_AT and de, Name[de] sets rank
      // 1, a later Name[de_AT] replaces it at rank 0, and then nothing is left to try. A repeat of
      // the same locale loses too.
      for (size_t rank = 0; rank < localizedRank; ++rank) {
        if (locales[rank] == locale) {
          localized = text::repairUtf8(unescapeValue(raw));
          localizedRank = rank;
          break;
        }
      }
      continue;
    }
    bool flag = false;
    for (size_t i = 0; i < kFlagKeys.size(); ++i) {
      if (kFlagKeys[i].key != name) continue;
      // A flag is false by default, so haveFlag is what keeps Hidden=false followed by Hidden=true
      // at false.
      if (!haveFlag[i]) entry.*kFlagKeys[i].field = booleanValue(raw);
      haveFlag[i] = true;
      flag = true;
    }
    if (flag) continue;
    for (const KeySlot& slot : kStringKeys) {
      if (slot.key != name) continue;
      if (slot.field == nullptr) {
        if (!haveType) entry.type = unescapeValue(raw);
        haveType = true;
      } else if (!(entry.*slot.field)) {
        std::string value = unescapeValue(raw);
        // Name alone is repaired; the other values keep their bytes, since a path or command need
        // not be valid UTF-8.
        entry.*slot.field = name == "Name" ? text::repairUtf8(value) : std::move(value);
      }
      break;
    }
  }
  // A group without keys still gives an entry, filled with the defaults.
  if (!seenGroup) return std::nullopt;
  entry.localizedName = localized ? localized : entry.name;
  return entry;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
  std::optional<std::string> bytes = platform::readFileBytes(path, kMaxEntryBytes);
  if (!bytes) return std::nullopt;
  return parseDesktopEntry(*bytes, messageLocaleVariants());
}

}  // namespace zivra::apps
