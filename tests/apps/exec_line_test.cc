/*
 * Checks the two steps that turn the Exec value of a desktop entry into an argument vector.
 * splitExec breaks the text into arguments by its quoting rules, and expandFieldCodes then
 * replaces or drops percent codes inside arguments already split, so a name with a blank in it
 * stays one argument. One more test feeds splitExec from parseDesktopEntry, because the two layers
 * of escapes have to be undone in the right order.
 */
#include "apps/exec_line.h"

#include <gtest/gtest.h>

#include "apps/desktop_entry.h"

namespace zivra::apps {
namespace {

using Args = std::vector<std::string>;

TEST(ExecLineTest, SplitsByTheQuotingRules) {
  struct {
    const char* label;
    std::string exec;
    // No value stands for a refused line, which an unclosed quote or a line of blanks gives. A
    // pair of empty quotes is different: it counts as an argument.
    std::optional<Args> args;
  } cases[] = {
      {"plain", "app --flag value", Args{"app", "--flag", "value"}},
      {"runs of blanks", "  app \t --flag  ", Args{"app", "--flag"}},
      {"double quotes", R"(app "two words" x)", Args{"app", "two words", "x"}},
      {"escapes in quotes", R"(app "a \"q\" \` \$ \\ b")", Args{"app", R"(a "q" ` $ \ b)"}},
      {"other backslashes in quotes stay", R"(app "c:\dir")", Args{"app", R"(c:\dir)"}},
      {"quotes join parts", R"(app --name="my app"x)", Args{"app", "--name=my appx"}},
      {"empty argument", R"(app "" x)", Args{"app", "", "x"}},
      {"single quotes", R"(sh -c 'echo "$1"; exit')", Args{"sh", "-c", R"(echo "$1"; exit)"}},
      {"backslash outside quotes", R"(app a\ b)", Args{"app", "a b"}},
      {"shell metacharacters are plain",
       "app ; rm -rf ~ | cat > /tmp/x && $(id) `id` * ? # (x) $HOME",
       Args{"app", ";", "rm", "-rf", "~", "|", "cat", ">", "/tmp/x", "&&", "$(id)", "`id`", "*",
            "?", "#", "(x)", "$HOME"}},
      {"unterminated double quote", R"(app "open)", std::nullopt},
      {"unterminated single quote", "app 'open", std::nullopt},
      {"nothing", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(splitExec(c.exec), c.args);
  }
}

TEST(ExecLineTest, FourBackslashesInAFileMakeOneInAQuotedArgument) {
  // The string escapes of the file come first, then the quoting of the Exec value.
  std::optional<DesktopEntry> entry =
      parseDesktopEntry("[Desktop Entry]\nExec=app \"a\\\\\\\\b\" c\\sd\n", {});
  // The file holds four backslashes between a and b. Parsing leaves two, and the quoting rule
  // makes them one. The \s is already a blank when the line is split, so c and d come apart.
  ASSERT_TRUE(entry);
  EXPECT_EQ(splitExec(*entry->exec), (Args{"app", "a\\b", "c", "d"}));
}

// An argument left empty by a removed code disappears, but one that was empty from the start
// stays. "%%f" becomes "%f" and is not expanded a second time.
TEST(ExecLineTest, ExpandsFieldCodes) {
  FieldValues values{"Sketch Pad", "/apps/sketch.desktop", "sketch-icon"};
  FieldValues noIcon{"Sketch Pad", "/apps/sketch.desktop", std::nullopt};
  struct {
    const char* label;
    Args args;
    // A reference, so the FieldValues objects must outlive the table.
    const FieldValues& values;
    Args expanded;
  } cases[] = {
      {"file and url codes removed", {"app", "%f", "%F", "%u", "%U", "x"}, values, {"app", "x"}},
      {"deprecated codes removed", {"app", "%d", "%D", "%n", "%N", "%v", "%m"}, values, {"app"}},
      {"icon", {"app", "%i", "x"}, values, {"app", "--icon", "sketch-icon", "x"}},
      {"icon without one", {"app", "%i"}, noIcon, {"app"}},
      {"name and location",
       {"app", "--title=%c", "%k"},
       values,
       {"app", "--title=Sketch Pad", "/apps/sketch.desktop"}},
      {"percent", {"app", "100%%", "%%f"}, values, {"app", "100%", "%f"}},
      {"unknown code inside an argument", {"app", "a%zb", "%z"}, values, {"app", "ab"}},
      {"lone percent at the end", {"app", "50%"}, values, {"app", "50%"}},
      {"empty argument kept", {"app", ""}, values, {"app", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(expandFieldCodes(c.args, c.values), c.expanded);
  }
}

}  // namespace
}  // namespace zivra::apps
