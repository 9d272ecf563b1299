/*
 * Checks how a query becomes the path of a desktop entry, and how that path becomes the name and
 * identifier shown to callers. findApplication tries stricter lookups before looser ones: the
 * desktop file id, the exact file name, the file name up to case, then the entry's Name and at
 * last its program. Each test of it builds a small tree whose directories compete for the same
 * query, so the expected path shows which pass and which directory won. The directory list and the
 * handling of ids and suffixes are tested apart, without touching the disk.
 */
#include "apps/resolution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/app_directories.h"
#include "tests/desktop/temp_dir.h"

namespace zivra::apps {
namespace {

using testing::TempDir;
using testing::writeFile;

// The text in extra goes after the last key, so it has to consist of whole lines, each with its
// newline.
std::string entryText(const std::string& name, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

// Three application directories in precedence order, A first, plus a directory path that is a
// file and one that does not exist, which the lookup must pass over.
class ResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A", "B", "C"}) {
      std::string dir = root_.file(name);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      dirs_.push_back(dir);
    }
    ASSERT_TRUE(writeFile(root_.file("not-a-dir"), "x"));
    // After both insertions the order is A, the plain file, the missing path, B, C. An entry in B
    // or C is therefore found only if the search carries on past the two unusable paths.
    dirs_.insert(dirs_.begin() + 1, root_.file("not-a-dir"));
    dirs_.insert(dirs_.begin() + 2, root_.file("missing"));
  }

  std::string dir(const char* name) const { return root_.file(name); }
  // Creates at most one level of subdirectory. The result of mkdir is not looked at, since the
  // directory may exist already; if it could not be made, the write below fails. A failed
  // assertion here leaves only this helper, not the calling test.
  void add(const char* dirName, const std::string& file, const std::string& text) {
    std::string path = dir(dirName) + "/" + file;
    size_t slash = file.find('/');
    if (slash != std::string::npos)
      mkdir((dir(dirName) + "/" + file.substr(0, slash)).c_str(), 0755);
    ASSERT_TRUE(writeFile(path, text)) << path;
  }

  TempDir root_;
  std::vector<std::string> dirs_;
};

// The entries are chosen in pairs that tell the passes apart. "Painter" finds the exact file in C
// although A, searched earlier, has PAINTER.desktop. "painter" has no exact match, so the listing
// pass runs and A wins.
TEST_F(ResolutionTest, FindApplicationCases) {
  add("A", "Sketchpad.desktop", entryText("Sketchpad"));
  add("B", "Sketchpad.desktop", entryText("Sketchpad in B"));
  add("B", "org.example.sketchpad.desktop", entryText("Sketchpad by id"));
  add("C", "PaintBox.desktop", entryText("Paint Box"));
  add("A", "PAINTER.desktop", entryText("Painter upper"));
  add("C", "Painter.desktop", entryText("Painter"));
  add("B", "kde4/org.example.edit.desktop", entryText("Nested"));
  // Hidden=true in A removes the id altogether: the entry with the same file name in B must not
  // come up in its place.
  add("A", "Hider.desktop", entryText("Hider", "Hidden=true\n"));
  add("B", "Hider.desktop", entryText("Hider below"));
  add("C", "Gone.desktop", entryText("Gone", "Hidden=true\n"));
  // This name holds the accented letter as one character, the next one as a letter plus a
  // combining accent. The queries use the opposite form each time, so comparing bytes would find
  // neither.
  add("A", "Caf\xc3\xa9.desktop", entryText("Cafe NFC"));
  add("C", "Cafe\xcc\x81 Noir.desktop", entryText("Cafe NFD"));
  // No query asks for this file. It makes the listing pass meet a name that is not valid UTF-8.
  add("A", "broken\xff.desktop", entryText("Broken bytes"));
  // A directory named like an entry. The id lookup turns it down, but the pass by exact file name
  // still returns it.
  ASSERT_EQ(mkdir((dir("B") + "/org.example.folder.desktop").c_str(), 0755), 0);

  struct {
    const char* label;
    std::string query;
    std::optional<std::string> path;
  } cases[] = {
      {"plain name", "Sketchpad", dir("A") + "/Sketchpad.desktop"},
      {"trimmed", " \t Sketchpad \n", dir("A") + "/Sketchpad.desktop"},
      {"suffix in capitals", "Sketchpad.DESKTOP", dir("A") + "/Sketchpad.desktop"},
      {"suffix mixed case", "Sketchpad.DeskTop", dir("A") + "/Sketchpad.desktop"},
      {"id lookup", "org.example.sketchpad", dir("B") + "/org.example.sketchpad.desktop"},
      {"id in a subdirectory", "kde4-org.example.edit",
       dir("B") + "/kde4/org.example.edit.desktop"},
      {"a name with the suffix is never an id", "kde4-org.example.edit.desktop", std::nullopt},
      {"id fails, listing pass finds it", "org.example.SKETCHPAD",
       dir("B") + "/org.example.sketchpad.desktop"},
      {"id fails, exact pass finds a non-entry", "org.example.folder",
       dir("B") + "/org.example.folder.desktop"},
      {"listed entry keeps its own case", "paintbox", dir("C") + "/PaintBox.desktop"},
      {"exact hit in a later directory beats a listing hit", "Painter",
       dir("C") + "/Painter.desktop"},
      {"listing pass in precedence order", "painter", dir("A") + "/PAINTER.desktop"},
      {"hidden entry deletes the id below it", "Hider", std::nullopt},
      {"hidden entry does not exist", "Gone", std::nullopt},
      {"canonical equivalence", "Cafe\xcc\x81", dir("A") + "/Caf\xc3\xa9.desktop"},
      {"canonical equivalence, listing", "caf\xc3\xa9 noir",
       dir("C") + "/Cafe\xcc\x81 Noir.desktop"},
      {"slash anywhere", "A/Sketchpad", std::nullopt},
      {"absolute path", dir("A") + "/Sketchpad.desktop", std::nullopt},
      {"empty", "", std::nullopt},
      {"blanks only", " \n\t ", std::nullopt},
      {"suffix only", ".desktop", std::nullopt},
      {"no such application", "Nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(findApplication(c.query, dirs_), c.path);
  }
}

// The last two passes read the entries themselves: first the Name of each, then the base name of
// its program. The names are searched in all directories before any program is looked at.
TEST_F(ResolutionTest, NameOrProgramWhenEveryOtherLookupFails) {
  auto entry = [](const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
  };
  add("A", "org.xfce.mousepad.desktop", entry("Mousepad", "mousepad %U"));
  add("C", "debian-xterm.desktop", entry("XTerm", "xterm"));
  // This entry and the next share the Name "Firefox ESR", so the one in B comes first by
  // precedence. Its program is found as "firefox-esr", without the directory and without the field
  // code.
  add("B", "org.mozilla.FirefoxESR.desktop",
      entry("Firefox ESR", "/usr/lib/firefox-esr/firefox-esr %u"));
  add("C", "vendor.firefox.desktop", entry("Firefox ESR", "firefox"));
  add("C", "de.example.Rechner.desktop", entry("Calculator", "calc", "Name[de]=Taschenrechner\n"));
  // The query "edit" fits this entry's program in A and the next entry's Name in C. C wins,
  // because a Name beats a program whatever the directory.
  add("A", "org.example.Editor.desktop", entry("Other", "edit"));
  add("C", "org.example.Edit.desktop", entry("Edit", "something"));
  add("A", "org.example.secret.desktop", entry("Secret", "secret", "NoDisplay=true\n"));
  // The deletion counts for the contents too: the visible entry of the same id in C cannot be
  // found by its Name.
  add("A", "gone.desktop", entry("Vanished", "vanished", "Hidden=true\n"));
  add("C", "gone.desktop", entry("Vanished", "vanished"));
  add("B", "kde4/org.example.kwrite.desktop", entry("KWrite", "kwrite"));
  add("B", "org.example.cafe.desktop", entry("Caf\xc3\xa9", "cafe"));
  // A file named as the query is found by the passes that exist before any Name is read.
  add("C", "Mousepad.desktop", entry("Not the editor", "true"));
  // Only the first word of the Exec line counts as the program, so this entry answers to "env" and
  // not to "tool".
  add("B", "wrapped.desktop", entry("Wrapped", "env LANG=C tool"));

  struct {
    const char* label;
    std::string query;
    std::optional<std::string> path;
  } cases[] = {
      {"file name first", "Mousepad", dir("C") + "/Mousepad.desktop"},
      {"file name up to case first", "mousepad", dir("C") + "/Mousepad.desktop"},
      {"Name up to case", "xterm", dir("C") + "/debian-xterm.desktop"},
      {"Name with a space, first in precedence", " firefox esr\n",
       dir("B") + "/org.mozilla.FirefoxESR.desktop"},
      {"Name before the program", "edit", dir("C") + "/org.example.Edit.desktop"},
      {"program base name", "firefox-esr", dir("B") + "/org.mozilla.FirefoxESR.desktop"},
      {"program named like no entry", "calc", dir("C") + "/de.example.Rechner.desktop"},
      {"untranslated Name", "calculator", dir("C") + "/de.example.Rechner.desktop"},
      {"entry in a subdirectory", "KWRITE", dir("B") + "/kde4/org.example.kwrite.desktop"},
      {"canonical equivalence", "CAFE\xcc\x81", dir("B") + "/org.example.cafe.desktop"},
      {"NoDisplay entries are passed over", "Secret", std::nullopt},
      {"NoDisplay entries' programs too", "secret", std::nullopt},
      {"a hidden entry deletes its id below", "Vanished", std::nullopt},
      {"the wrapper is the program", "env", dir("B") + "/wrapped.desktop"},
      {"not the wrapped program", "tool", std::nullopt},
      {"field codes are not names", "%U", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(findApplication(c.query, dirs_), c.path);
  }
}

TEST_F(ResolutionTest, LocalisedNameWhenTheLocaleHasOne) {
  add("C", "de.example.Rechner.desktop",
      "[Desktop Entry]\nName=Calculator\nName[de]=Taschenrechner\nExec=calc\n");
  const char* old = getenv("LC_ALL");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // Both lookups run while the German locale is set, and the environment is put back before
  // anything is checked. The untranslated Name has to keep working beside the translated one.
  std::optional<std::string> localised = findApplication("taschenrechner", dirs_);
  std::optional<std::string> untranslated = findApplication("Calculator", dirs_);
  if (saved) {
    setenv("LC_ALL", saved->c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  EXPECT_EQ(localised, dir("C") + "/de.example.Rechner.desktop");
  EXPECT_EQ(untranslated, dir("C") + "/de.example.Rechner.desktop");
  // The same query now fails, which also shows that the locale is read on each call and not kept
  // from the first. This relies on the surrounding locale not being German.
  EXPECT_EQ(findApplication("taschenrechner", dirs_), std::nullopt) << "not in this locale";
}

// The name comes from the entry if it has one, otherwise from the file name. An identifier is
// given only when the file could be parsed as an entry; for a missing or unreadable one it is
// empty.
TEST_F(ResolutionTest, DescribeApplication) {
  add("A", "org.example.Pad.desktop", "[Desktop Entry]\nName=Pad\nName[de]=Block\nExec=pad\n");
  // A desktop suffix is cut off the Name as well, whatever its case, so "Shown.DESKTOP" is shown
  // as "Shown".
  add("A", "suffixed.desktop", entryText("Shown.DESKTOP"));
  // A Name that is present but empty stays empty. Only a missing Name falls back to the file name,
  // as the next entry shows.
  add("A", "empty-name.desktop", entryText(""));
  add("A", "no-name.desktop", "[Desktop Entry]\nExec=x\n");
  add("A", "junk.desktop", "not an entry at all");
  add("B", "sub/nested.desktop", entryText("Nested"));
  // The invalid byte comes out as U+FFFD, since the name goes into JSON, which has to be valid
  // UTF-8.
  add("A", "bad.desktop", entryText("Bad\xff"));
  struct {
    std::string path;
    Json expected;
  } cases[] = {
      {dir("A") + "/org.example.Pad.desktop", {{"name", "Pad"}, {"bundle_id", "org.example.Pad"}}},
      {dir("A") + "/suffixed.desktop", {{"name", "Shown"}, {"bundle_id", "suffixed"}}},
      {dir("A") + "/empty-name.desktop", {{"name", ""}, {"bundle_id", "empty-name"}}},
      {dir("A") + "/no-name.desktop", {{"name", "no-name"}, {"bundle_id", "no-name"}}},
      {dir("A") + "/junk.desktop", {{"name", "junk"}, {"bundle_id", ""}}},
      {dir("A") + "/missing.desktop", {{"name", "missing"}, {"bundle_id", ""}}},
      {dir("B") + "/sub/nested.desktop", {{"name", "Nested"}, {"bundle_id", "sub-nested"}}},
      {dir("A") + "/bad.desktop", {{"name", "Bad\xef\xbf\xbd"}, {"bundle_id", "bad"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Every description repeats the path it was asked for, so it is filled in here and not in each
    // row. That is why the loop variable is not const.
    c.expected["path"] = c.path;
    EXPECT_EQ(describeApplication(c.path, dirs_), c.expected);
  }
}

TEST(AppDirectoriesTest, XdgPrecedence) {
  struct {
    const char* label;
    // No value means that the variable is unset. An empty string is a separate case, but has to
    // lead to the same default.
    std::optional<std::string> dataHome;
    std::optional<std::string> dataDirs;
    std::vector<std::string> expected;
  } cases[] = {
      {"defaults",
       std::nullopt,
       std::nullopt,
       {"/home/u/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"set",
       "/data/home/",
       "/one:/two/",
       {"/data/home/applications", "/one/applications", "/two/applications"}},
      {"relative and empty values ignored",
       "relative",
       "/one::rel:/two",
       {"/home/u/.local/share/applications", "/one/applications", "/two/applications"}},
      {"empty list means the default",
       "",
       "",
       {"/home/u/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The function gets both variables and the home directory as arguments, so the result does not
    // depend on the environment of the test. From "/one::rel:/two" only the two absolute parts
    // survive, in their order.
    EXPECT_EQ(applicationDirectoriesFor(c.dataHome, c.dataDirs, "/home/u"), c.expected);
  }
}

TEST(AppDirectoriesTest, DesktopFileIdAndSuffix) {
  std::vector<std::string> dirs{"/x/applications", "/y/applications"};
  EXPECT_EQ(desktopFileId("/x/applications/org.a.B.desktop", dirs), "org.a.B");
  // Below an application directory the slashes of the relative path turn into dashes. For a file
  // in none of the directories only the base name is left.
  EXPECT_EQ(desktopFileId("/y/applications/kde4/edit.desktop", dirs), "kde4-edit");
  EXPECT_EQ(desktopFileId("/elsewhere/tool.desktop", dirs), "tool");
  // The directory has to match up to a slash. A common beginning of the text is not enough, or
  // this id would start with "extra".
  EXPECT_EQ(desktopFileId("/x/applicationsextra/tool.desktop", dirs), "tool");
  EXPECT_TRUE(endsWithEntrySuffix("a.DESKTOP"));
  // Blanks are not trimmed here, though findApplication does forgive them around a query.
  EXPECT_FALSE(endsWithEntrySuffix("a.desktop "));
  // KELVIN SIGN lower-cases to "k": the suffix is found on the lower-cased text and stripped as
  // eight characters of the original.
  EXPECT_TRUE(endsWithEntrySuffix("tool.des\xe2\x84\xaatop"));
  // In bytes this suffix is ten long, since the special letter takes three. Cutting eight bytes
  // would leave "tool.d".
  EXPECT_EQ(stripEntrySuffix("tool.des\xe2\x84\xaatop"), "tool");
  EXPECT_EQ(stripEntrySuffix("caf\xc3\xa9.desktop"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace zivra::apps
