// Desktop entries and application queries that no sane system holds: invalid UTF-8, a 900 KB
// Name, a 2 MB file, a 100 000-character Exec line, NUL bytes, unbalanced quotes, odd file
// names, FIFOs, directories and links where entries should be, and queries to match. The
// lookup and the launch answer each in one well-formed line; a query never names a file it does
// not spell, and a lookup never runs away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/desktop/desktop.h"
#include "tests/faults/repeated.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

// A string literal with the NUL bytes inside it.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

std::string entry(const std::string& body) { return "[Desktop Entry]\nType=Application\n" + body; }

class DesktopEntryFaultsTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* dir : {"data", "data/applications", "system", "system/applications"}) {
      ASSERT_EQ(mkdir(xdg_.file(dir).c_str(), 0755), 0);
    }
  }

  std::string applications() const { return xdg_.file("data/applications"); }
  std::string path(const std::string& name) const { return applications() + "/" + name; }

  void add(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(writeFile(path(name), bytes)) << name;
  }

  Env env() const {
    return {{"XDG_DATA_HOME", xdg_.file("data")}, {"XDG_DATA_DIRS", xdg_.file("system")}};
  }

  // The request goes on standard input (some are larger than one argument may be); a run must
  // answer well within the bound, however hard the lookup.
  RunResult ask(const Json& request) {
    return desktop().run({zivraPath()}, with(env(), {{"DISPLAY", desktop().display()}}),
                         request.dump(), 30s);
  }

  static Env with(Env env, const Env& more) {
    for (const auto& [name, value] : more) env[name] = value;
    return env;
  }

  TempDir xdg_;
};

TEST_F(DesktopEntryFaultsTest, AbsurdEntriesAndQueriesAnswerInOneLine) {
  add("bad-utf8.desktop",
      entry("Name=Caf\xc3 \xff\xfe \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80\nName[de]=\xff\n"
            "Exec=true \xff\n"));
  add("huge-name.desktop", entry("Name=" + repeated("N", 900'000) + "\nExec=true\n"));
  add("huge-file.desktop",
      entry("Name=Huge\nExec=true\nX-Filler=" + repeated("f", 2'000'000) + "\n"));
  add("long-exec.desktop", entry("Name=Long Exec\nExec=true " + repeated("a", 100'000) + "\n"));
  add("too-long-exec.desktop", entry("Name=Too Long\nExec=true " + repeated("a", 200'000) + "\n"));
  add("many-args.desktop", entry("Name=Many\nExec=true" + repeated(" a", 60'000) + "\n"));
  add("nul.desktop", entry(bytes("Name=Nul\0Name\nExec=tr\0ue\nIcon=\0\n")));
  add("nul-group.desktop", bytes("[Desktop\0Entry]\nName=G\nExec=true\n"));
  add("long-line.desktop", entry("Name=Long Line\nExec=true\n" + repeated("x", 900'000)));
  std::string keys;
  for (int i = 0; i < 40'000; ++i) keys += "Name[l" + std::to_string(i) + "]=n\n";
  add("many-keys.desktop", entry(keys + "Name=Many Keys\nExec=true\n"));
  add("quotes.desktop", entry("Name=Quotes\nExec=\"unterminated 'quote \\\"esc\\\\ \\\n"));
  add("field-codes.desktop", entry("Name=Codes\nExec=true %f %F %u %U %i %c %k %% %z % %%%\n"));
  add("crlf-bom.desktop",
      "\xef\xbb\xbf[Desktop Entry]\r\nType=Application\r\nName=Bom\r\nExec=true\r\n");
  add("combining.desktop", entry("Name=e" + repeated("\u0301", 100'000) + "\nExec=true\n"));
  add("empty.desktop", "");
  add("no-group.desktop", "Name=Orphan\nExec=true\n");
  add("\xff\xfe.desktop", entry("Name=Bad File Name\nExec=true\n"));
  add(repeated("l", 247) + ".desktop", entry("Name=Longest File Name\nExec=true\n"));
  ASSERT_EQ(mkfifo(path("fifo.desktop").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(path("dir.desktop").c_str(), 0755), 0);
  ASSERT_EQ(symlink("self.desktop", path("self.desktop").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere/x.desktop", path("dangling.desktop").c_str()), 0);
  std::filesystem::create_directories(path("kde/sub"));
  add("kde/sub/deep.desktop", entry("Name=Deep\nExec=true\n"));
  const int entries = 23;

  const std::vector<std::string> ids = {
      "bad-utf8", "huge-name", "huge-file", "long-exec",   "too-long-exec",    "many-args",
      "nul",      "nul-group", "long-line", "many-keys",   "quotes",           "field-codes",
      "crlf-bom", "combining", "empty",     "no-group",    repeated("l", 247), "fifo",
      "dir",      "self",      "dangling",  "kde-sub-deep"};
  std::vector<std::string> queries = ids;
  for (const std::string& id : ids) queries.push_back(id + ".desktop");
  for (const std::string& odd :
       {std::string(""), std::string(" \t\n"), std::string("."), std::string(".."),
        std::string("/"), std::string("../../etc/passwd"), std::string("a.b.c"),
        std::string("HUGE-NAME.DESKTOP"), std::string(".desktop"), std::string("kde-"),
        std::string("-kde-sub-deep"), std::string("kde--sub-deep"), repeated("x", 100'000),
        repeated("a-", 50'000) + "a.b", "e" + repeated("\u0301", 50'000)}) {
    queries.push_back(odd);
  }
  int runs = 0;
  for (const std::string& query : queries) {
    SCOPED_TRACE("resolve_app " + query.substr(0, 80));
    RunResult run = ask({{"op", "resolve_app"}, {"app", query}});
    ++runs;
    ASSERT_TRUE(wellFormedResponse(run));
    Json response = parseResponse(run);
    EXPECT_EQ(response.value("op", ""), "resolve_app");
    if (!response.value("ok", false)) {
      EXPECT_EQ(response, (Json{{"ok", false}, {"error", "app_not_found"}, {"op", "resolve_app"}}));
    }
  }

  // Launching: the entries that start (each then waits for the application to come forward,
  // which "true" never does) and those that cannot.
  const std::vector<std::string> launches = {"bad-utf8",
                                             "long-exec",
                                             "too-long-exec",
                                             "many-args",
                                             "nul",
                                             "quotes",
                                             "field-codes",
                                             "huge-file",
                                             "empty",
                                             "fifo",
                                             "dir",
                                             "self",
                                             path("huge-name.desktop"),
                                             path("kde/sub/deep.desktop")};
  for (const std::string& app : launches) {
    SCOPED_TRACE("open_app " + app);
    RunResult run = ask({{"op", "open_app"}, {"app", app}, {"settle_ms", 0}});
    ++runs;
    ASSERT_TRUE(wellFormedResponse(run));
    Json response = parseResponse(run);
    if (!response.value("ok", false)) {
      std::string error = response.value("error", "");
      EXPECT_TRUE(error == "app_not_found" || error.rfind("open failed: ", 0) == 0) << response;
    }
  }
  RecordProperty("entries", entries);
  RecordProperty("helper_runs", runs);
}

// A NUL byte ends a path where the system reads it. A query that spells a name with a NUL in it
// names no file; it must not reach the file whose name is the part before the NUL. Here that
// file, "trap", is not an entry's name at all, and launching it leaves a mark.
TEST_F(DesktopEntryFaultsTest, ANulByteInTheQueryNamesNoFile) {
  const std::string mark = xdg_.file("launched");
  add("trap", entry("Name=Trap\nExec=touch " + mark + "\n"));
  const Json requests[] = {
      {{"op", "resolve_app"}, {"app", bytes("trap\0")}},
      {{"op", "resolve_app"}, {"app", bytes("trap\0.desktop")}},
      {{"op", "open_app"}, {"app", bytes("trap\0")}, {"settle_ms", 0}},
      {{"op", "open_app"}, {"app", path("trap") + bytes("\0.desktop")}, {"settle_ms", 0}},
  };
  for (const Json& request : requests) {
    SCOPED_TRACE(request.dump());
    RunResult run = ask(request);
    ASSERT_TRUE(wellFormedResponse(run));
    Json response = parseResponse(run);
    EXPECT_EQ(response.value("ok", true), false) << response;
    EXPECT_EQ(response.value("error", ""), "app_not_found") << response;
  }
  EXPECT_FALSE(std::filesystem::exists(mark))
      << "a query with a NUL byte launched " << path("trap");
}

// Directory links that lead back where they start turn the subdirectory search of an id
// ("a-b" may be a/b.desktop) into a tree of paths that doubles with every dash. The lookup
// must still answer, and soon.
TEST_F(DesktopEntryFaultsTest, LinksBackToTheSameDirectoryDoNotStallTheLookup) {
  ASSERT_EQ(symlink(".", path("loop").c_str()), 0);
  ASSERT_EQ(symlink(".", path("loop-loop").c_str()), 0);
  const std::string id = repeated("loop-", 40) + "x.y";
  for (const char* op : {"resolve_app", "open_app"}) {
    SCOPED_TRACE(op);
    RunResult run = ask({{"op", op}, {"app", id}, {"settle_ms", 0}});
    if (!wellFormedResponse(run)) {
      ADD_FAILURE() << wellFormedResponse(run).message() << "\nseconds: " << run.seconds;
      continue;
    }
    EXPECT_EQ(parseResponse(run).value("error", ""), "app_not_found");
  }
}

}  // namespace
}  // namespace zivra::testing
