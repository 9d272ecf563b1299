/*
 * Pins down how the text of a desktop entry becomes a DesktopEntry: which group counts, how values
 * are trimmed and unescaped, which localised name is picked, and how much damage is tolerated.
 * Most tests hand in-memory text to the parse helper; the last one goes through real files in a
 * temporary directory. For localised names, the list made by localeVariants is passed to the
 * parser, and its order decides the result.
 */
#include "apps/desktop_entry.h"

#include <gtest/gtest.h>

#include "tests/desktop/temp_dir.h"

namespace zivra::apps {
namespace {

// With no locales given, no Name[...] key can match, so localizedName falls back to the plain
// Name.
std::optional<DesktopEntry> parse(std::string_view text, std::vector<std::string> locales = {}) {
  return parseDesktopEntry(text, locales);
}

TEST(DesktopEntryTest, ReadsTheKeysOfTheMainGroup) {
  // The spaces around the equals sign and at the end of the Name line must be trimmed. Hidden is
  // set only in the action group, so it would show a leak between groups even though the first
  // occurrence of a key wins.
  std::optional<DesktopEntry> entry = parse(
      "# comment\n"
      "\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name = Sketch Pad \n"
      "Exec=sketchpad --new %U\n"
      "Path=/srv/work\n"
      "Terminal=true\n"
      "StartupWMClass=Sketchpad\n"
      "Icon=sketchpad\n"
      "[Desktop Action New]\n"
      "Name=New Window\n"
      "Exec=other\n"
      "Hidden=true\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, "Application");
  EXPECT_EQ(entry->name, "Sketch Pad");
  EXPECT_EQ(entry->localizedName, "Sketch Pad");
  EXPECT_EQ(entry->exec, "sketchpad --new %U");
  EXPECT_EQ(entry->workingDirectory, "/srv/work");
  EXPECT_EQ(entry->startupWmClass, "Sketchpad");
  EXPECT_EQ(entry->icon, "sketchpad");
  EXPECT_TRUE(entry->terminal);
  EXPECT_FALSE(entry->hidden) << "keys of other groups do not count";
}

TEST(DesktopEntryTest, NotAnEntryWithoutTheMainGroup) {
  // Near misses of the header: no group at all, another group, wrong letter case, and a missing
  // closing bracket.
  const char* cases[] = {
      "",
      "Name=Loose key\nExec=x\n",
      "[Desktop Action]\nName=x\n",
      "[desktop entry]\nName=x\n",
      "[Desktop Entry\nName=x\n",
      "\xff\xfe\x00garbage",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
}

TEST(DesktopEntryTest, DecodesStringEscapes) {
  // Escapes are read left to right in pairs, so two backslashes before an s give one backslash and
  // a plain s, not a space. An unknown pair keeps both characters, which leaves the quoting in
  // Exec intact, and a lone backslash at the end stays.
  struct {
    const char* raw;
    const char* value;
  } cases[] = {
      {R"(a\sb)", "a b"},
      {R"(line\nbreak)", "line\nbreak"},
      {R"(tab\there)", "tab\there"},
      {R"(cr\rhere)", "cr\rhere"},
      {R"(back\\slash)", "back\\slash"},
      {R"(\\s is not a space)", "\\s is not a space"},
      {R"(keeps \" and \$)", "keeps \\\" and \\$"},
      {R"(trailing\)", "trailing\\"},
      {R"(\s\s)", "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(unescapeValue(c.raw), c.value);
    // Trimming has to come before unescaping: the value \s\s must survive as two spaces.
    std::optional<DesktopEntry> entry =
        parse(std::string("[Desktop Entry]\nName=") + c.raw + "\nExec=" + c.raw + "\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, c.value);
    EXPECT_EQ(entry->exec, c.value);
  }
}

TEST(DesktopEntryTest, LocalisedNameFollowsTheLocale) {
  const std::string text =
      "[Desktop Entry]\n"
      "Name=Default\n"
      "Name[sr]=Lang\n"
      "Name[sr@latin]=Lang Modifier\n"
      "Name[sr_RS]=Lang Country\n"
      "Name[sr_RS@latin]=Full\n"
      "Name[de]=Deutsch\n"
      "Comment[sr]=not a name\n";
  // For sr_ME@latin the variants sr_ME@latin and sr_ME match nothing, then sr@latin gives "Lang
  // Modifier". Name[sr] stands earlier in the text, so the order of the variants must win over the
  // order of the lines.
  struct {
    const char* locale;
    const char* name;
  } cases[] = {
      {"sr_RS.UTF-8@latin", "Full"},
      {"sr_RS.UTF-8", "Lang Country"},
      {"sr_ME@latin", "Lang Modifier"},
      {"sr_ME", "Lang"},
      {"de_AT.UTF-8", "Deutsch"},
      {"fr_FR.UTF-8", "Default"},
      {"C.UTF-8", "Default"},
      {"POSIX", "Default"},
      {"", "Default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    std::optional<DesktopEntry> entry = parse(text, localeVariants(c.locale));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->localizedName, c.name);
    EXPECT_EQ(entry->name, "Default") << "the unlocalised Name stays";
  }
}

TEST(DesktopEntryTest, LocaleVariantsMostSpecificFirst) {
  // The encoding is dropped, and a country outranks a modifier.
  EXPECT_EQ(localeVariants("sr_RS.UTF-8@latin"),
            (std::vector<std::string>{"sr_RS@latin", "sr_RS", "sr@latin", "sr"}));
  EXPECT_EQ(localeVariants("de_DE"), (std::vector<std::string>{"de_DE", "de"}));
  EXPECT_EQ(localeVariants("de@euro"), (std::vector<std::string>{"de@euro", "de"}));
  EXPECT_TRUE(localeVariants("C").empty());
}

TEST(DesktopEntryTest, ToleratesMalformedInput) {
  std::string longName(200000, 'n');
  // None of the bad lines may end the parse. Type appears only in the second main group, so an
  // empty type shows that group was skipped.
  std::optional<DesktopEntry> entry = parse(
      "[Desktop Entry]\r\n"
      "this line has no equals sign\n"
      "=value without key\n"
      "Bad Key=spaces in key\n"
      "Name[=broken locale\n"
      "Name=First\r\n"
      "Name=Second\n"
      "Exec=" +
      longName +
      "\n"
      "Terminal=yes\n"
      "Hidden=1\n"
      "[Desktop Entry]\n"
      "Type=Link\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "First") << "the first occurrence of a key wins; CR before LF dropped";
  EXPECT_EQ(entry->exec->size(), longName.size());
  EXPECT_FALSE(entry->terminal) << "only true and 1 are true";
  EXPECT_TRUE(entry->hidden);
  EXPECT_EQ(entry->type, "") << "a repeated main group is ignored";
}

TEST(DesktopEntryTest, RepairsInvalidUtf8InNames) {
  // The byte e9 cannot stand alone in UTF-8, and c3 lacks its second byte; each becomes U+FFFD,
  // the bytes ef bf bd.
  std::optional<DesktopEntry> entry =
      parse("[Desktop Entry]\nName=Caf\xe9\nName[de]=M\xc3\nExec=/opt/caf\xe9\n", {"de"});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Caf\xef\xbf\xbd");
  EXPECT_EQ(entry->localizedName, "M\xef\xbf\xbd");
  EXPECT_EQ(entry->exec, "/opt/caf\xe9") << "Exec is bytes for the kernel, not shown text";
}

TEST(DesktopEntryTest, ReadsFilesAndRefusesAbsurdOnes) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::writeFile(dir.file("ok.desktop"), "[Desktop Entry]\nName=Ok\n"));
  // The padding is one long comment line, so the entry is otherwise valid and only its size, 26
  // bytes over the limit, can refuse it.
  std::string huge = "[Desktop Entry]\nName=Huge\n" + std::string(kMaxEntryBytes, '#');
  ASSERT_TRUE(testing::writeFile(dir.file("huge.desktop"), huge));
  EXPECT_EQ(readDesktopEntry(dir.file("ok.desktop"))->name, "Ok");
  EXPECT_FALSE(readDesktopEntry(dir.file("huge.desktop")));
  EXPECT_FALSE(readDesktopEntry(dir.file("missing.desktop")));
  EXPECT_FALSE(readDesktopEntry(dir.path())) << "a directory is not an entry";
}

}  // namespace
}  // namespace zivra::apps
