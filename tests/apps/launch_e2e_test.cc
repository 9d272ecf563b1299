// open_app and activate on a real server with openbox, launching the fixture app from entries of
// a temporary XDG tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/apps/apps_desktop.h"

namespace zivra::testing {
namespace {

// Each test writes its entries with addEntry, opens them through openApp and compares the helper's
// answer with what the X server reports. Programs opened this way outlive the helper, so the
// fixture keeps their pids and ends them itself.
class LaunchTest : public AppsDesktopTest {
 protected:
  void TearDown() override {
    // What open_app started is no child of ours: stop it by the pid the helper reported.
    for (pid_t pid : launched_) {
      // kill with 0 or a negative number would signal a whole process group, or every process we
      // may signal, so such a pid must not get through.
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      // Waits for the process to be gone, so that its window does not linger into what runs next.
      waitUntil([pid] { return !platform::liveProcessName(pid); });
    }
  }

  // Runs open_app and remembers what it put in front, to stop it afterwards.
  Json openApp(const std::string& app) {
    // The request is built as Json and dumped, so quotes, backslashes and newlines in the app
    // string are escaped properly.
    Json response = zivra(Json{{"op", "open_app"}, {"app", app}}.dump());
    // Only what came from our entries; other windows belong to fixtures that stop themselves.
    const Json frontmost = response.value("frontmost", Json::object());
    // A failed open has no frontmost object. The empty default then gives pid 0, and nothing is
    // remembered.
    pid_t pid = frontmost.value("pid", 0);
    if (frontmost.value("bundle_id", "") != "" && pid > 0) launched_.push_back(pid);
    return response;
  }

  // An Exec line that starts the fixture with a title and a class of its own.
  static std::string fixtureExec(const std::string& title, const std::string& extra = "") {
    // The title goes between double quotes of the Exec line, so it must not hold a double quote
    // itself. The class does not vary with the entry, so it cannot by itself tell one launched
    // entry from another. Text in extra has to begin with a blank, or it would join the class
    // argument.
    return fixturePath() + " --title \"" + title + "\" --class launched,Launched" + extra;
  }

  // Asks for the windows of one application. If the answer has no "windows" key the result is
  // null, whose size is 0, so a check for one window fails plainly instead of throwing.
  Json windows(const std::string& bundleId) {
    return zivra(Json{{"op", "windows"}, {"bundle_id", bundleId}}.dump())["windows"];
  }

  // Pids to stop in TearDown. The same pid can be in the list twice, for instance when an entry is
  // opened a second time and the running instance answers.
  std::vector<pid_t> launched_;
};

TEST_F(LaunchTest, OpensByIdNameAndPath) {
  std::string byId = addEntry("org.example.ById", "By Id", fixtureExec("Launched by id"));
  addEntry("Sketchpad", "Sketch Pad", fixtureExec("Launched by name"));
  // This directory is not part of the XDG tree, so the entry in it can be reached only by its full
  // path, and its identifier is expected to be the bare file name.
  TempDir elsewhere;
  std::string byPath = elsewhere.file("Outside.desktop");
  ASSERT_TRUE(writeFile(
      byPath, "[Desktop Entry]\nName=Outside\nExec=" + fixtureExec("Launched by path") + "\n"));
  struct {
    std::string app;
    std::string bundleId;
    std::string name;
    std::string title;
  } cases[] = {
      {"org.example.ById", "org.example.ById", "By Id", "Launched by id"},
      {" sketchpad.DESKTOP\n", "Sketchpad", "Sketch Pad", "Launched by name"},
      {byPath, "Outside", "Outside", "Launched by path"},
  };
  // The programs of earlier rows are still running, so each open has to put its window in front of
  // theirs. The second row also shows that blanks, case and a suffix in the query do not matter,
  // while the identifier returned keeps the spelling of the file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    Json response = openApp(c.app);
    ASSERT_EQ(response["ok"], true) << response;
    EXPECT_EQ(response["op"], "open_app");
    EXPECT_FALSE(response.contains("screenshot"));
    const Json& frontmost = response["frontmost"];
    EXPECT_EQ(frontmost["bundle_id"], c.bundleId);
    EXPECT_EQ(frontmost["name"], c.name);
    EXPECT_EQ(frontmost["window_title"], c.title);
    ASSERT_TRUE(frontmost["pid"].is_number_integer());
    // The reported pid has to be the fixture's own process, not that of a shell or helper standing
    // between.
    EXPECT_EQ(platform::liveProcessName(frontmost["pid"]), "zivra-fixture");
    EXPECT_EQ(desktop().x().activeWindow().has_value(), true);
  }
}

// Opening an entry whose program already runs must reuse that process. The pid, the title and the
// number of windows are checked together, because a second instance would show the same title.
TEST_F(LaunchTest, SecondOpenActivatesTheRunningInstance) {
  addEntry("org.example.Once", "Once", fixtureExec("Only once"));
  Json first = openApp("org.example.Once");
  ASSERT_EQ(first["ok"], true) << first;
  pid_t pid = first["frontmost"]["pid"];
  // Something else comes to the front in between.
  FixtureWindow other = desktop().startFixture({.title = "Other"});
  ASSERT_TRUE(other.ready());
  // Without this the first instance would still be in front, and the second open could pass
  // without activating anything.
  ASSERT_TRUE(desktop().x().activate(other.window()));

  Json second = openApp("org.example.Once");
  ASSERT_EQ(second["ok"], true) << second;
  EXPECT_EQ(second["frontmost"]["pid"], pid) << "the running instance came to the front";
  EXPECT_EQ(second["frontmost"]["window_title"], "Only once");
  EXPECT_EQ(windows("org.example.Once").size(), 1u) << "no second process, no second window";
}

// Regression: an instance started outside zivra was not recognised, so open_app started a second
// one instead of bringing the first to the front.
TEST_F(LaunchTest, OpenActivatesAnInstanceStartedOutside) {
  // The entry's own title differs from that of the running window, so a wrongly started copy would
  // show up as "Second instance".
  addEntry("org.example.Gtk", "Gtk", fixtureExec("Second instance"));
  // Neither the class nor the title of this window mentions the entry. The only link is the
  // _GTK_APPLICATION_ID property, whose value equals the desktop file id.
  FixtureWindow outside =
      desktop().startFixture({.title = "Started outside",
                              .wmClass = "gtk-program,Gtk-program",
                              .args = {"--text-property", "_GTK_APPLICATION_ID=org.example.Gtk"}});
  FixtureWindow other = desktop().startFixture({.title = "Other"});
  ASSERT_TRUE(outside.ready() && other.ready());
  ASSERT_TRUE(desktop().x().activate(other.window()));

  Json response = openApp("org.example.Gtk");
  ASSERT_EQ(response["ok"], true) << response;
  // The pid of the fixture started here proves that the existing window was chosen, not merely one
  // that looks like it.
  EXPECT_EQ(response["frontmost"]["pid"], outside.pid());
  EXPECT_EQ(response["frontmost"]["window_title"], "Started outside");
  EXPECT_EQ(windows("org.example.Gtk").size(), 1u) << "nothing was started";
}

// Regression: Mousepad started from a shell was named by its process with no bundle identifier,
// was not among the windows of org.xfce.mousepad, and open_app opened a second document in it
// instead of bringing it forward. Its window publishes _GTK_APPLICATION_ID when it has a session
// bus, as in a desktop session, and its entry has no StartupWMClass.
TEST_F(LaunchTest, MousepadStartedFromAShell) {
  TempDir home;
  // HOME and the XDG directories point into a scratch directory, so settings and a session saved
  // by the user cannot change which window or document appears.
  Env env = {{"DISPLAY", desktop().display()},
             {"HOME", home.path()},
             {"XDG_CONFIG_HOME", home.path()},
             {"XDG_CACHE_HOME", home.path()},
             {"LC_ALL", "C.UTF-8"}};
  // dbus-run-session supplies the session bus and runs mousepad as its child. The pid of this
  // Process is therefore the wrapper's, and Mousepad's own has to be learnt from the helper
  // further down.
  Process shell = Process::start({"dbus-run-session", "--", "mousepad"}, environmentWith(env),
                                 home.file("mousepad.log"));
  ASSERT_TRUE(shell.running());
  // The machine's own entries, as a user's session sees them.
  Env system = xdgEnv();
  system["XDG_DATA_DIRS"] = "/usr/share";
  // Requests in this test go through this function and not through zivra(), so that the helper
  // looks in the system's application directory.
  auto ask = [&](const Json& request) { return desktop().runZivraJson(request.dump(), system); };
  Json list;
  // Starting a bus and a GTK program can be slow, hence the longer limit. The list of the last
  // poll is kept, both for the failure message and for the title read next.
  ASSERT_TRUE(waitUntil(
      [&] {
        list = ask({{"op", "windows"}, {"bundle_id", "org.xfce.mousepad"}})["windows"];
        return list.size() == 1;
      },
      std::chrono::seconds(30)))
      << list << readFile(home.file("mousepad.log")).value_or("");
  // The title is taken from the running window instead of being written out, since its wording is
  // up to Mousepad.
  const std::string title = list[0]["title"];

  Json frontmost;
  // A window can be listed before it becomes the active one, so this polls until the front window
  // carries the same title.
  ASSERT_TRUE(waitUntil([&] {
    frontmost = ask({{"op", "probe"}})["frontmost"];
    return frontmost.value("window_title", "") == title;
  })) << frontmost;
  EXPECT_EQ(frontmost["bundle_id"], "org.xfce.mousepad");
  EXPECT_EQ(frontmost["name"], "Mousepad");
  pid_t pid = frontmost["pid"];
  // Recorded as soon as it is known: if an assertion below ends the test early, TearDown still
  // stops Mousepad.
  launched_.push_back(pid);

  // The identifier and the display name must both lead to the running instance. A new window is
  // brought to the front in each round, so that each open has something to undo.
  for (const char* app : {"org.xfce.mousepad", "Mousepad"}) {
    SCOPED_TRACE(app);
    FixtureWindow other = desktop().startFixture({.title = "Other"});
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(desktop().x().activate(other.window()));
    Json response = ask({{"op", "open_app"}, {"app", app}});
    ASSERT_EQ(response["ok"], true) << response;
    EXPECT_EQ(response["frontmost"]["pid"], pid);
    EXPECT_EQ(response["frontmost"]["window_title"], title) << "no second document";
  }
  kill(pid, SIGTERM);
  // dbus-run-session exits when its child does, so the end of the wrapper shows that Mousepad
  // really went away.
  EXPECT_TRUE(shell.wait(std::chrono::seconds(10)));
}

// Two kinds of failure are kept apart: "app_not_found" means no entry matched, while "open failed"
// means an entry was found but its program could not be started.
TEST_F(LaunchTest, LaunchFailures) {
  // An absolute program and one looked up on PATH fail in different places but have to give the
  // same message.
  addEntry("missing", "Missing", "/nonexistent/zivra-program --flag");
  addEntry("not-on-path", "Not on PATH", "zivra-no-such-program");
  addEntry("unbalanced", "Unbalanced", fixturePath() + " --title \"open");
  addEntry("no-exec", "No Exec", "");
  // This entry is sound, so the rows that use its path fail because of the spelling alone. A path
  // is matched exactly: a suffix in capitals, a trailing blank or a relative path is not found,
  // although a query by name forgives case and blanks.
  std::string real = addEntry("Real", "Real", fixtureExec("Real"));
  struct {
    std::string request;
    Json expected;
  } cases[] = {
      {R"({"op":"open_app","app":"missing"})",
       {{"ok", false}, {"error", "open failed: No such file or directory"}}},
      {R"({"op":"open_app","app":"not-on-path"})",
       {{"ok", false}, {"error", "open failed: No such file or directory"}}},
      {R"({"op":"open_app","app":"unbalanced"})",
       {{"ok", false}, {"error", "open failed: the entry's Exec line cannot be parsed"}}},
      {R"({"op":"open_app","app":"no-exec"})",
       {{"ok", false}, {"error", "open failed: the entry's Exec line cannot be parsed"}}},
      {R"({"op":"open_app"})", {{"ok", false}, {"error", "bad_request: app is required"}}},
      {R"({"op":"open_app","app":42})", {{"ok", false}, {"error", "bad_request: app is required"}}},
      {R"({"op":"open_app","app":null})",
       {{"ok", false}, {"error", "bad_request: app is required"}}},
      {R"({"op":"open_app","app":"nothing-like-it"})", {{"ok", false}, {"error", "app_not_found"}}},
      {Json{{"op", "open_app"}, {"app", applications() + "/Real.DESKTOP"}}.dump(),
       {{"ok", false}, {"error", "app_not_found"}}},
      {Json{{"op", "open_app"}, {"app", real + " "}}.dump(),
       {{"ok", false}, {"error", "app_not_found"}}},
      {R"({"op":"open_app","app":"applications/Real.desktop"})",
       {{"ok", false}, {"error", "app_not_found"}}},
      {Json{{"op", "open_app"}, {"app", applications() + "/Gone.desktop"}}.dump(),
       {{"ok", false}, {"error", "app_not_found"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The whole object is compared, so an extra key fails too. These failures carry no "op",
    // unlike those of resolve_app.
    EXPECT_EQ(zivra(c.request), c.expected);
  }
}

// Under a process limit that leaves no room for another thread, the launch cannot get a thread
// to run on: that is a failed open like any other, answered in the one response line. The
// limit does not bind root, so root runs the helper as nobody.
TEST_F(LaunchTest, NoThreadForTheLaunchIsAFailedOpen) {
  std::string path = addEntry("org.example.NoThread", "No Thread", fixtureExec("Never shown"));
  // The tree and a copy of the helper, where nobody can reach them whatever the build's place.
  ASSERT_EQ(chmod(xdg_.path().c_str(), 0755), 0);
  const std::string helper = xdg_.file("zivra");
  std::error_code copyError;
  // The overload with an error_code reports a failed copy as a test failure instead of throwing.
  std::filesystem::copy_file(zivraPath(), helper, copyError);
  ASSERT_FALSE(copyError) << copyError.message();
  ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
  std::vector<std::string> argv;
  // setpriv has to come first on the command line, so that prlimit and the helper already run
  // under the other user. Dropping the groups as well leaves no rights of root behind.
  if (geteuid() == 0) {
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // The limit counts the processes and threads of the user, and the helper itself takes up the one
  // that is allowed. Any further thread it asks for is refused.
  argv.insert(argv.end(), {"prlimit", "--nproc=1", "--", helper,
                           Json{{"op", "open_app"}, {"app", path}}.dump()});
  Env env = xdgEnv();
  // The leak checker of a sanitizer build needs a thread of its own at exit.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appended last because a later option overrides an earlier one. With the variable unset the
  // value is ":detect_leaks=0", and the leading colon is only a separator.
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  RunResult run = desktop().run(argv, env);
  ASSERT_TRUE(wellFormedResponse(run));
  Json response = parseResponse(run);
  // The default is true, so a response without "ok" fails the check as well.
  EXPECT_EQ(response.value("ok", true), false) << response;
  const std::string error = response.value("error", "");
  // The prefix is 13 characters long, so a longer text means that a reason follows it. The wording
  // of the reason is left open.
  EXPECT_TRUE(error.starts_with("open failed: ") && error.size() > 13) << response;
}

// Each fragment of the title would create the marker file if a shell read it: the one after the
// semicolon, the one in $( ) and the one in backticks.
TEST_F(LaunchTest, ShellMetacharactersStayPlainArguments) {
  TempDir scratch;
  std::string marker = scratch.file("marker");
  std::string title =
      "a; touch " + marker + " | cat && $(touch " + marker + ") `touch " + marker + "`";
  // Here ";touch" and the marker path stand outside the quotes, so they reach the fixture as two
  // more arguments.
  addEntry("meta", "Meta",
           fixturePath() + " --title \"" + title + "\" --class 'meta;x,Meta|y' ;touch " + marker);
  Json response = openApp("meta");
  // The fixture refuses the stray arguments after the class and exits: the launch itself works.
  ASSERT_EQ(response["ok"], true) << response;
  // The same entry without the stray arguments, so that the window stays and its title can be
  // compared character by character. The unescaped dollar sign and backticks inside the double
  // quotes must come through unchanged.
  addEntry("meta2", "Meta", fixturePath() + " --title \"" + title + "\" --class 'meta;x,Meta|y'");
  response = openApp("meta2");
  ASSERT_EQ(response["ok"], true) << response;
  EXPECT_EQ(response["frontmost"]["window_title"], title);
  EXPECT_EQ(response["frontmost"]["bundle_id"], "meta2");
  // Read only after both launches, so it covers the unquoted and the quoted form.
  EXPECT_FALSE(readFile(marker)) << "no shell ever ran";
}

TEST_F(LaunchTest, EntryPathAndTerminal) {
  TempDir work;
  // The log name is relative, so the file turns up in the work directory only if the program was
  // started there.
  addEntry("in-dir", "In Dir", fixtureExec("In dir", " --log relative.log"),
           "Path=" + work.path() + "\n");
  Json response = openApp("in-dir");
  ASSERT_EQ(response["ok"], true) << response;
  // The open can be answered before the log is written, so the file is polled for.
  EXPECT_TRUE(waitUntil([&] { return readFile(work.file("relative.log")).has_value(); }))
      << "the program runs in the entry's Path";

  // sleep has no window of its own. The window that comes to the front can only be the terminal's,
  // and it has to be reported under the identifier of the entry.
  addEntry("in-terminal", "In Terminal", "sleep 30", "Terminal=true\n");
  response = openApp("in-terminal");
  ASSERT_EQ(response["ok"], true) << response;
  EXPECT_EQ(response["frontmost"]["bundle_id"], "in-terminal")
      << "the terminal that runs the program is the application";
  EXPECT_EQ(windows("in-terminal").size(), 1u);
}

TEST_F(LaunchTest, ActivateBringsAWindowBehindToTheFront) {
  // The two rectangles overlap, offset by 50 pixels each way, so raising the first window really
  // changes what covers what.
  FixtureWindow behind =
      desktop().startFixture({.title = "Behind", .geometry = PixelRect{300, 300, 400, 300}});
  FixtureWindow front =
      desktop().startFixture({.title = "Front", .geometry = PixelRect{350, 350, 400, 300}});
  ASSERT_TRUE(behind.ready() && front.ready());
  ASSERT_TRUE(desktop().x().activate(front.window()));

  // The pid is sent as a string here and has to be accepted like a number. The capture settings
  // are there to show that they have no effect on this operation.
  Json response = zivra(R"({"op":"activate","pid":")" + std::to_string(behind.pid()) +
                        R"(","capture":{"max_long_side":64}})");
  EXPECT_EQ(response["ok"], true);
  EXPECT_EQ(response["op"], "activate");
  EXPECT_EQ(response["activated"], true);
  EXPECT_FALSE(response.contains("screenshot")) << "activate never captures";
  EXPECT_EQ(response["frontmost"]["pid"], behind.pid());
  EXPECT_EQ(response["frontmost"]["window_title"], "Behind");
  EXPECT_EQ(desktop().x().activeWindow(), behind.window());
  std::vector<WindowId> stacking = desktop().x().clientStacking();
  ASSERT_FALSE(stacking.empty());
  // The stacking list runs from bottom to top, so its last window is the uppermost. Being active
  // and being on top are separate states, and both are checked.
  EXPECT_EQ(stacking.back(), behind.window()) << "raised to the top";

  // The other window is now the one behind, so this activation has real work to do as well.
  response = zivra(R"({"op":"activate","pid":)" + std::to_string(front.pid()) + ".9}");
  EXPECT_EQ(response["activated"], true);
  EXPECT_EQ(response["frontmost"]["pid"], front.pid()) << "1234.9 asks process 1234";
}

TEST_F(LaunchTest, ActivateWithoutProcessOrWindow) {
  // Waited for before its pid is used, so the number belongs to a program that has ended.
  Process exited = Process::start({"true"}, environmentWith({}));
  ASSERT_TRUE(exited.wait(std::chrono::seconds(5)));
  // A live process without any window has to give the same answer as a dead one.
  Process windowless = Process::start({"sleep", "30"}, environmentWith({}));
  struct {
    std::string pid;
    // Null marks the rows whose pid counts as missing. The other rows expect a normal answer with
    // "activated" false, even for numbers that fit no pid: 2147483648 is one more than a 32-bit
    // signed integer holds and must not wrap round to some other process.
    Json activated;
  } cases[] = {
      {std::to_string(exited.pid()), false},
      {std::to_string(windowless.pid()), false},
      {"-1", false},
      {"2147483648", false},
      {"1e300", false},
      {"\"abc\"", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    Json response = zivra(R"({"op":"activate","pid":)" + c.pid + "}");
    if (c.activated.is_null()) {
      EXPECT_EQ(response, (Json{{"ok", false}, {"error", "bad_request: pid is required"}}));
    } else {
      EXPECT_EQ(response["ok"], true);
      EXPECT_EQ(response["activated"], c.activated);
      // The front window is reported even when nothing was activated.
      EXPECT_TRUE(response.contains("frontmost"));
    }
  }
  EXPECT_EQ(zivra(R"({"op":"activate"})"),
            (Json{{"ok", false}, {"error", "bad_request: pid is required"}}));
}

// Resolving an application only reads files, so this test needs no X server and runs the helper
// without a display.
TEST(ResolveAppTest, OnTheWire) {
  TempDir xdg;
  ASSERT_EQ(mkdir(xdg.file("applications").c_str(), 0755), 0);
  std::string pad = xdg.file("applications/org.example.Pad.desktop");
  ASSERT_TRUE(writeFile(pad, "[Desktop Entry]\nName=Pad\nExec=pad\n"));
  // XDG_DATA_DIRS names a directory that does not exist. Left unset, it would fall back to the
  // system's directories, and installed applications could match.
  Env env{{"XDG_DATA_HOME", xdg.path()}, {"XDG_DATA_DIRS", xdg.file("none")}};
  Json found = {{"ok", true},
                {"op", "resolve_app"},
                {"app", {{"name", "Pad"}, {"bundle_id", "org.example.Pad"}, {"path", pad}}}};
  // A missing, empty or non-string "app" gives this same answer rather than a bad_request, and so
  // does a full path, which open_app would accept.
  Json notFound = {{"ok", false}, {"error", "app_not_found"}, {"op", "resolve_app"}};
  struct {
    std::string request;
    Json expected;
  } cases[] = {
      {R"({"op":"resolve_app","app":"org.example.Pad"})", found},
      {R"({"op":"RESOLVE_APP","app":" org.example.Pad.Desktop \n"})", found},
      {R"({"op":"resolve_app","app":"ORG.EXAMPLE.PAD"})", found},
      {Json{{"op", "resolve_app"}, {"app", pad}}.dump(), notFound},
      {R"({"op":"resolve_app","app":12})", notFound},
      {R"({"op":"resolve_app"})", notFound},
      {R"({"op":"resolve_app","app":""})", notFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RunResult run = runZivraWithoutDisplay(c.request, env);
    ASSERT_TRUE(wellFormedResponse(run));
    EXPECT_EQ(parseResponse(run), c.expected);
  }
}

}  // namespace
}  // namespace zivra::testing
