// The window inventory, the frontmost application and the application under a point, on a real
// server with openbox and fixture windows started from entries of a temporary XDG tree.
#include <gtest/gtest.h>

#include <set>

#include "tests/apps/apps_desktop.h"
#include "tests/capture/shot_check.h"

namespace zivra::testing {
namespace {

// The request helpers check with EXPECT, so a bad reply marks the test as failed but still
// returns, and the caller goes on with whatever the reply held.
class WindowsTest : public AppsDesktopTest {
 protected:
  // The id is pasted into the request text unescaped, so it must not contain quotes or
  // backslashes.
  Json windows(const std::string& bundleId) {
    Json response = zivra(R"({"op":"windows","bundle_id":")" + bundleId + R"("})");
    EXPECT_EQ(response["ok"], true);
    EXPECT_EQ(response["op"], "windows");
    return response["windows"];
  }

  // Keeps the order of the listing, so comparing the result with a vector also checks the stacking
  // order.
  static std::vector<std::string> titles(const Json& list) {
    std::vector<std::string> out;
    for (const Json& w : list) out.push_back(w["title"]);
    return out;
  }

  // The id of the display whose left edge is x.
  uint32_t displayAt(int x) {
    // The left edge must match exactly, and the first display wins if two share it. If none
    // matches, the test is marked as failed and 0 is returned.
    Json response = zivra(R"({"op":"displays"})");
    for (const Json& d : response["displays"]) {
      if (d["bounds"]["x"] == x) return d["id"];
    }
    ADD_FAILURE() << "no display at " << x;
    return 0;
  }

  Json probe(int x, int y) {
    Json response =
        zivra(R"({"op":"probe","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}");
    EXPECT_EQ(response["ok"], true);
    return response;
  }
};

TEST_F(WindowsTest, FiltersByBundleIdFrontToBack) {
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  std::string other = addEntry("org.example.Other", "Other", "true");
  // The windows open from bottom to top and the listing runs from the front, so the expected
  // titles are reversed, with Foreign filtered out: Last, the untitled one as an empty string,
  // Tiny, First.
  FixtureWindow first =
      fixtureOf(pad, {.title = "First", .geometry = PixelRect{100, 100, 300, 200}});
  FixtureWindow foreign = fixtureOf(other, {.title = "Foreign"});
  FixtureWindow tiny = fixtureOf(pad, {.title = "Tiny", .geometry = PixelRect{600, 600, 10, 10}});
  FixtureWindow untitled = fixtureOf(pad, {.title = std::nullopt});
  FixtureWindow last = fixtureOf(pad, {.title = "Last \xc3\xa9"});
  for (FixtureWindow* w : {&first, &foreign, &tiny, &untitled, &last}) ASSERT_TRUE(w->ready());

  Json list = windows("org.example.Pad");
  EXPECT_EQ(titles(list), (std::vector<std::string>{"Last \xc3\xa9", "", "Tiny", "First"}));
  // The exact key count guards the shape of the reply: id, title, bounds and display_id, with
  // nothing added.
  for (const Json& w : list) {
    EXPECT_EQ(w.size(), 4u);
    EXPECT_EQ(w["bounds"].size(), 4u);
  }
  // Bounds are the frame's, in root coordinates: they hold the client's own rectangle.
  std::optional<PixelRect> client = desktop().x().windowRect(first.window());
  ASSERT_TRUE(client);
  // First was opened first, so it is the last of the four. The checks are inequalities because the
  // width of the frame's borders and title bar is up to the window manager.
  const Json& bounds = list[3]["bounds"];
  EXPECT_LE(bounds["x"].get<double>(), client->x);
  EXPECT_LE(bounds["y"].get<double>(), client->y);
  EXPECT_GE(bounds["x"].get<double>() + bounds["width"].get<double>(), client->x + client->width);
  EXPECT_GE(bounds["y"].get<double>() + bounds["height"].get<double>(), client->y + client->height);
  EXPECT_TRUE(list[3]["display_id"].is_number_unsigned());

  EXPECT_EQ(titles(windows("org.example.Other")), (std::vector<std::string>{"Foreign"}));
  EXPECT_EQ(windows("org.example.pad"), Json::array()) << "the filter is case-sensitive";
  // An empty, absent or wrongly typed bundle_id selects nothing, and the reply is an empty list
  // instead of an error or a list of all windows.
  EXPECT_EQ(windows(""), Json::array());
  EXPECT_EQ(zivra(R"({"op":"windows"})"),
            Json::parse(R"({"ok":true,"op":"windows","windows":[]})"));
  EXPECT_EQ(zivra(R"({"op":"windows","bundle_id":7})")["windows"], Json::array());
}

TEST_F(WindowsTest, WindowIdsAndApplicationsAreLeftOutOfCaptures) {
  constexpr uint32_t kOrange = 0xe67e22;
  constexpr uint32_t kGreen = 0x27ae60;
  constexpr uint32_t kBlue = 0x2e86c1;
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  std::string other = addEntry("org.example.Other", "Other", "true");
  // Two processes of one application, and a window of another.
  FixtureWindow padOne = fixtureOf(pad, {.title = "One", .geometry = PixelRect{100, 100, 300, 200}, .color = kOrange});
  FixtureWindow padTwo = fixtureOf(pad, {.title = "Two", .geometry = PixelRect{1000, 100, 300, 200}, .color = kGreen});
  FixtureWindow foreign = fixtureOf(other, {.title = "Foreign", .geometry = PixelRect{600, 500, 300, 200}, .color = kBlue});
  for (FixtureWindow* w : {&padOne, &padTwo, &foreign}) ASSERT_TRUE(w->ready());
  // Without two distinct processes the test could not show that leaving out an application reaches
  // beyond a single pid.
  ASSERT_NE(padOne.pid(), padTwo.pid());

  Json list = windows("org.example.Pad");
  ASSERT_EQ(list.size(), 2u);
  std::set<uint32_t> ids;
  for (const Json& w : list) ids.insert(w["id"].get<uint32_t>());
  // The window manager puts clients inside frames of its own. The listing must give the client
  // ids, since a caller passes them back to leave windows out.
  EXPECT_EQ(ids, (std::set<uint32_t>{padOne.window(), padTwo.window()})) << "the client windows' ids";
  // Stacking is not the subject here, so Two is looked up by title and may be in either place.
  const uint32_t twoId = list[0]["title"] == "Two" ? list[0]["id"] : list[1]["id"];

  struct Spot {
    const FixtureWindow* window;
    uint32_t color;
  };
  const Spot spots[] = {{&padOne, kOrange}, {&padTwo, kGreen}, {&foreign, kBlue}};
  // The flags follow the order of the spots: One, Two, Foreign. In the case with window ids too,
  // the application removes Foreign and the id removes Two, which leaves true, false, false. The
  // number among the application ids must be skipped without spoiling its neighbours, and
  // org.example.pad matches nothing because case counts.
  const struct {
    const char* label;
    Json capture;
    int stillMs;
    std::vector<bool> shown;  // per spot
  } cases[] = {
      {"nothing left out", Json::object(), 0, {true, true, true}},
      {"the id from the listing", {{"exclude_window_ids", {twoId}}}, 0, {true, false, true}},
      {"every window of the application", {{"exclude_apps", {"org.example.Pad"}}}, 0, {false, false, true}},
      {"after the stillness wait", {{"exclude_apps", {"org.example.Pad"}}}, 1000, {false, false, true}},
      {"two applications, junk between", {{"exclude_apps", {"org.example.Other", 7, "org.example.Pad"}}}, 0,
       {false, false, false}},
      {"with window ids too", {{"exclude_apps", {"org.example.Other"}}, {"exclude_window_ids", {twoId}}}, 0,
       {true, false, false}},
      {"no such application", {{"exclude_apps", {"org.example.None", "org.example.pad"}}}, 0, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json capture = c.capture;
    // PNG is lossless, so a sampled pixel can be compared with the fixture's colour for equality.
    capture["format"] = "png";
    // The limit has to be at least the width of the root window. A scaled-down picture would no
    // longer line up with the root coordinates used for sampling below.
    capture["max_long_side"] = 3360;
    Json response = desktop().runZivraJson(
        Json{{"op", "screenshot"}, {"settle_ms", 0}, {"still_ms", c.stillMs}, {"capture", capture}}.dump(), xdgEnv());
    ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
    std::optional<Decoded> picture = decodeShot(response["screenshot"]);
    ASSERT_TRUE(picture);
    for (size_t i = 0; i < std::size(spots); ++i) {
      // The position is read from the server because the window manager may have moved the window.
      // A client at 100,100 of 300 by 200 is sampled at its centre, 250,200.
      std::optional<PixelRect> r = desktop().x().windowRect(spots[i].window->window());
      ASSERT_TRUE(r);
      EXPECT_EQ(picture->rgb(r->x + r->width / 2, r->y + r->height / 2) == spots[i].color, c.shown[i])
          << "window " << i;
    }
  }
  // A region around one window of the application, with the application left out.
  std::optional<PixelRect> one = desktop().x().windowRect(padOne.window());
  ASSERT_TRUE(one);
  Json response = desktop().runZivraJson(
      Json{{"op", "screenshot"},
           {"settle_ms", 0},
           {"capture",
            {{"format", "png"},
             {"exclude_apps", {"org.example.Pad"}},
             {"region", {{"x", one->x}, {"y", one->y}, {"width", one->width}, {"height", one->height}}}}}}
          .dump(),
      xdgEnv());
  ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
  std::optional<Decoded> picture = decodeShot(response["screenshot"]);
  ASSERT_TRUE(picture);
  EXPECT_NE(picture->rgb(one->width / 2, one->height / 2), kOrange);
}

// Regression: an override-redirect menu of an excluded program, without class hints of its own
// (as the agent's own terminal's menu may be), stayed in the picture while the program's other
// windows were left out.
TEST_F(WindowsTest, AnExcludedApplicationLosesItsPopupsToo) {
  constexpr uint32_t kOrange = 0xe67e22;
  constexpr uint32_t kBlue = 0x2e86c1;
  addEntry("sketchpad", "Sketch Pad", "true");
  // Named by its class alone, as a program started outside zivra is.
  FixtureWindow pad = desktop().startFixture({.title = "Pad",
                                              .geometry = PixelRect{100, 100, 300, 200},
                                              .color = kOrange,
                                              .wmClass = "sketch,Sketchpad",
                                              .args = {"--popup", "120x80+600+150"}});
  // The control program has a popup too, which shows that the exclusion does not simply drop all
  // popups.
  FixtureWindow other = desktop().startFixture({.title = "Other",
                                                .geometry = PixelRect{100, 450, 300, 200},
                                                .color = kBlue,
                                                .args = {"--popup", "120x80+600+500"}});
  ASSERT_TRUE(pad.ready() && other.ready());
  std::optional<PixelRect> padRect = desktop().x().windowRect(pad.window());
  std::optional<PixelRect> otherRect = desktop().x().windowRect(other.window());
  ASSERT_TRUE(padRect && otherRect);
  struct Spot {
    const char* name;
    int x, y;
    uint32_t color;
  };
  // The main windows are measured, as the window manager may shift them, while the popups stay
  // where they asked to be. 120x80+600+150 has its centre at 600 + 60, 150 + 40, which is 660,190;
  // the other popup gives 660,540 in the same way.
  const Spot spots[] = {
      {"the application's window", padRect->x + padRect->width / 2, padRect->y + padRect->height / 2,
       kOrange},
      {"the application's popup", 660, 190, kOrange},
      {"another program's window", otherRect->x + otherRect->width / 2,
       otherRect->y + otherRect->height / 2, kBlue},
      {"another program's popup", 660, 540, kBlue},
  };
  const struct {
    const char* label;
    Json capture;
    std::vector<bool> shown;  // per spot
  } cases[] = {
      {"nothing left out", Json::object(), {true, true, true, true}},
      {"the application left out", {{"exclude_apps", {"sketchpad"}}}, {false, false, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json capture = c.capture;
    capture["format"] = "png";
    capture["max_long_side"] = 3360;
    Json response = zivra(Json{{"op", "screenshot"}, {"settle_ms", 0}, {"capture", capture}}.dump());
    ASSERT_EQ(response["ok"], true) << response.dump().substr(0, 300);
    std::optional<Decoded> picture = decodeShot(response["screenshot"]);
    ASSERT_TRUE(picture);
    for (size_t i = 0; i < std::size(spots); ++i) {
      EXPECT_EQ(picture->rgb(spots[i].x, spots[i].y) == spots[i].color, c.shown[i]) << spots[i].name;
    }
  }
}

TEST_F(WindowsTest, ApplicationFoundThroughItsWindowClass) {
  addEntry("sketchpad", "Sketch Pad", "true");
  addEntry("vendor-paint", "Paint", "true", "StartupWMClass=PaintMain\n");
  // The fixture takes its class as "instance,class". Sketchpad lower-cased equals an id, whereas
  // PaintMain resembles no id and is found through StartupWMClass.
  FixtureWindow byId = desktop().startFixture({.title = "By id", .wmClass = "sketch,Sketchpad"});
  FixtureWindow byStartupClass =
      desktop().startFixture({.title = "By startup class", .wmClass = "paint,PaintMain"});
  ASSERT_TRUE(byId.ready() && byStartupClass.ready());
  EXPECT_EQ(titles(windows("sketchpad")), (std::vector<std::string>{"By id"}));
  EXPECT_EQ(titles(windows("vendor-paint")), (std::vector<std::string>{"By startup class"}));
}

// Regression: a program started outside zivra (from a shell, a menu of another desktop) was named
// by its process, as "windows", "probe" and the frontmost application never looked at what its
// window publishes, at ids up to case or at their last part, or at StartupWMClass of an entry
// named unlike the class.
TEST_F(WindowsTest, ApplicationsStartedOutsideAreRecognised) {
  addEntry("org.xfce.mousepad", "Mousepad", "true");
  addEntry("org.kde.kwrite", "KWrite", "true");
  addEntry("Viewer", "Viewer", "true", "StartupWMClass=ViewerMain\n");
  // An entry for an interpreter that no case expects. A window wrongly attributed to it would fail
  // the comparison of bundle_id and name.
  addEntry("python3", "Python", "python3", "NoDisplay=true\n");
  struct Case {
    const char* label;
    FixtureOptions options;
    std::string bundleId;  // "" : no entry
    std::string name;
  } cases[] = {
      {"GTK application id",
       {.title = "Gtk",
        .wmClass = "editor,Editor",
        .args = {"--text-property", "_GTK_APPLICATION_ID=org.xfce.mousepad"}},
       "org.xfce.mousepad",
       "Mousepad"},
      {"KDE desktop file",
       {.title = "Kde",
        .wmClass = "x,X",
        .args = {"--text-property", "_KDE_NET_WM_DESKTOP_FILE=org.kde.kwrite"}},
       "org.kde.kwrite",
       "KWrite"},
      {"class is the last part of the id",
       {.title = "Last part", .wmClass = "kwrite,Kwrite"},
       "org.kde.kwrite",
       "KWrite"},
      {"StartupWMClass of an entry named otherwise",
       {.title = "Claimed", .wmClass = "java,ViewerMain"},
       "Viewer",
       "Viewer"},
      {"no entry", {.title = "Plain", .wmClass = "sh,Sh"}, "", "zivra-fixture"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The window covers 200 to 500 across and 200 to 400 down, so the probe at 300,300 lands
    // inside it. It closes at the end of each pass, which leaves the spot free for the next case.
    c.options.geometry = PixelRect{200, 200, 300, 200};
    FixtureWindow w = desktop().startFixture(c.options);
    ASSERT_TRUE(w.ready());
    ASSERT_TRUE(desktop().x().activate(w.window()));
    // The window manager handles activation asynchronously, so probing at once could still report
    // the earlier state.
    ASSERT_TRUE(waitUntil([&] { return desktop().x().activeWindow() == w.window(); }));
    if (!c.bundleId.empty()) {
      EXPECT_EQ(titles(windows(c.bundleId)), std::vector<std::string>{*c.options.title});
    }
    Json expected = {{"name", c.name}, {"bundle_id", c.bundleId}, {"pid", w.pid()}};
    Json response = probe(300, 300);
    expected["window_title"] = *c.options.title;
    EXPECT_EQ(response["frontmost"], expected);
    // The entry for the point has the same fields as the frontmost one plus the layer, so the
    // layer is added only after the first comparison. Ordinary windows are on layer 0.
    expected["layer"] = 0;
    EXPECT_EQ(response["app_at"], expected);
  }
}

TEST_F(WindowsTest, TitlesOfEveryEncodingComeOutAsUtf8) {
  // xterm sets only WM_NAME, as ISO 8859-1 STRING when the title fits it, and _NET_WM_PID.
  addEntry("vendor-xterm", "XTerm", "xterm", "StartupWMClass=XTerm\n");
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  Process xterm =
      Process::start({"xterm", "-T", "Titled Term \xc3\xa9"},
                     environmentWith({{"DISPLAY", desktop().display()}, {"LC_ALL", "C.UTF-8"}}));
  FixtureWindow invalid = fixtureOf(pad, {.title = "Bad \xff title"});
  ASSERT_TRUE(invalid.ready());
  Json list;
  // There is no ready() for a plain process, so the listing itself is polled until the terminal's
  // window turns up, for at most ten seconds.
  ASSERT_TRUE(waitUntil(
      [&] {
        list = windows("vendor-xterm");
        return list.size() == 1;
      },
      std::chrono::seconds(10)));
  // The accented letter is the single byte e9 in ISO 8859-1 and the two bytes c3 a9 in UTF-8, so
  // passing the property through unconverted would fail here.
  EXPECT_EQ(list[0]["title"], "Titled Term \xc3\xa9");
  // The byte ff cannot occur in UTF-8. It is replaced by U+FFFD, encoded as ef bf bd, and the text
  // around it is kept.
  EXPECT_EQ(titles(windows("org.example.Pad")),
            (std::vector<std::string>{"Bad \xef\xbf\xbd title"}));
  xterm.stop();
}

TEST_F(WindowsTest, MinimisedAndOverrideRedirectWindowsAreNotListed) {
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  FixtureWindow shown = fixtureOf(pad, {.title = "Shown"});
  FixtureWindow menu = fixtureOf(pad, {.title = "Menu", .args = {"--override-redirect"}});
  FixtureWindow hidden = fixtureOf(pad, {.title = "Hidden"});
  ASSERT_TRUE(shown.ready() && menu.ready() && hidden.ready());
  ASSERT_EQ(desktop().run({"xdotool", "windowminimize", std::to_string(hidden.window())}).status,
            0);
  // The minimise request returns before the window is necessarily unmapped, and a listing taken
  // too early would still contain it.
  ASSERT_TRUE(waitUntil([&] { return !desktop().x().viewable(hidden.window()); }));
  EXPECT_EQ(titles(windows("org.example.Pad")), (std::vector<std::string>{"Shown"}));
}

TEST_F(WindowsTest, StraddlingWindowBelongsToTheDisplayHoldingMore) {
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1440, 1080}}));
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  // 220 pixels on A, 380 on B (the frame adds a little on both sides).
  FixtureWindow w =
      fixtureOf(pad, {.title = "Straddling", .geometry = PixelRect{1700, 300, 600, 300}});
  ASSERT_TRUE(w.ready());
  Json list = windows("org.example.Pad");
  ASSERT_EQ(list.size(), 1u);
  // The left edge at 1700 is on A, so choosing the display by the window's origin would give the
  // wrong one. The larger share, 380 of 600 pixels, decides for B.
  EXPECT_EQ(list[0]["display_id"], displayAt(1920));
}

TEST_F(WindowsTest, FrontmostApplicationAndItsWindowTitle) {
  std::string pad = addEntry("org.example.Pad", "Pad", "true", "Name[de]=Block\n");
  // An empty title and a missing one are different answers: the first gives window_title as an
  // empty string, the second omits the key. A window of 10 by 10 pixels still makes its program
  // frontmost, but its title is not reported.
  struct Case {
    const char* label;
    FixtureOptions options;
    std::optional<std::string> title;  // none: no "window_title"
  } cases[] = {
      {"titled", {.title = "Pad \xc3\xa9"}, "Pad \xc3\xa9"},
      {"empty title", {.title = ""}, ""},
      {"untitled", {.title = std::nullopt}, std::nullopt},
      {"only a tiny window",
       {.title = "Tiny", .geometry = PixelRect{50, 50, 10, 10}},
       std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureWindow w = fixtureOf(pad, c.options);
    ASSERT_TRUE(w.ready());
    ASSERT_TRUE(desktop().x().activate(w.window()));
    Json frontmost = zivra(R"({"op":"probe"})")["frontmost"];
    Json expected = {{"name", "Pad"}, {"bundle_id", "org.example.Pad"}, {"pid", w.pid()}};
    if (c.title) expected["window_title"] = *c.title;
    // Whole objects are compared, so an unexpected window_title fails the case just as a missing
    // one does.
    EXPECT_EQ(frontmost, expected);
  }
  FixtureWindow w = fixtureOf(pad, {.title = "Localised", .env = {{"LC_ALL", "de_DE.UTF-8"}}});
  ASSERT_TRUE(w.ready());
  ASSERT_TRUE(desktop().x().activate(w.window()));
  // The request gets the usual XDG tree plus a German locale, which makes Name[de]=Block win over
  // Name=Pad.
  Json frontmost = desktop().runZivraJson(R"({"op":"probe"})", [&] {
    Env env = xdgEnv();
    env["LC_ALL"] = "de_DE.UTF-8";
    return env;
  }())["frontmost"];
  EXPECT_EQ(frontmost["name"], "Block") << "the entry's Name in the helper's locale";
}

// Regression: the window manager's hidden focus window, and an active window that is gone, once
// named the window manager or the helper itself as the frontmost application.
TEST(FrontmostWithoutWindowsTest, NoApplicationIsFrontmost) {
  // A desktop of its own guarantees that no fixture window is open at the first probe.
  TestDesktop own;
  ASSERT_TRUE(own.start({.width = 800, .height = 600})) << own.startLog();
  // With no application in front the reply holds an empty object, not null.
  EXPECT_EQ(own.runZivraJson(R"({"op":"probe"})")["frontmost"], Json::object());
  {
    FixtureWindow w = own.startFixture({.title = "Brief"});
    ASSERT_TRUE(w.ready());
    ASSERT_TRUE(own.x().activate(w.window()));
    EXPECT_EQ(own.runZivraJson(R"({"op":"probe"})")["frontmost"]["pid"], w.pid());
  }
  // The window closed when the block ended, so the answer must return to empty and not name the
  // program that was active a moment ago.
  EXPECT_EQ(own.runZivraJson(R"({"op":"probe"})")["frontmost"], Json::object());
}

TEST_F(WindowsTest, FrontmostOfAProgramWithoutEntry) {
  FixtureWindow w = desktop().startFixture({.title = "Plain", .wmClass = "plain,Plain"});
  ASSERT_TRUE(w.ready());
  ASSERT_TRUE(desktop().x().activate(w.window()));
  Json frontmost = zivra(R"({"op":"probe"})")["frontmost"];
  // The name has 13 characters and fits the limit uncut. The bundle_id key stays present as an
  // empty string when no entry matches.
  EXPECT_EQ(frontmost, (Json{{"name", "zivra-fixture"},
                             {"bundle_id", ""},
                             {"pid", w.pid()},
                             {"window_title", "Plain"}}))
      << "the process name (/proc/PID/comm is cut to 15 bytes)";
}

TEST_F(WindowsTest, SnapshotDisplayFollowsFrontWindowThenPointerThenMain) {
  // B does not reach the root's right edge, so a pointer there is on no display.
  ASSERT_TRUE(desktop().setMonitors({{"A", 0, 0, 1920, 1080, true}, {"B", 1920, 0, 1000, 1080}}));
  uint32_t a = displayAt(0);
  uint32_t b = displayAt(1920);
  auto snapshotDisplay = [&] { return zivra(R"({"op":"probe"})")["display"]["id"]; };

  // The window is on B and the pointer is put on A, so the two rules give different answers and
  // the result shows which one is used.
  FixtureWindow onB =
      desktop().startFixture({.title = "On B", .geometry = PixelRect{2100, 200, 400, 300}});
  ASSERT_TRUE(onB.ready());
  ASSERT_TRUE(desktop().x().activate(onB.window()));
  ASSERT_TRUE(desktop().x().warpPointer(100, 100));
  EXPECT_EQ(snapshotDisplay(), b) << "the front window's display, whatever the pointer";

  // A front application whose only window is too small to count: the pointer decides.
  FixtureWindow tiny =
      desktop().startFixture({.title = "Tiny", .geometry = PixelRect{100, 100, 10, 10}});
  ASSERT_TRUE(tiny.ready());
  ASSERT_TRUE(desktop().x().activate(tiny.window()));
  ASSERT_TRUE(desktop().x().warpPointer(2500, 500));
  EXPECT_EQ(snapshotDisplay(), b);
  ASSERT_TRUE(desktop().x().warpPointer(500, 500));
  EXPECT_EQ(snapshotDisplay(), a);
  // B ends at 1920 + 1000 = 2920, so 3200 is on neither display and the choice falls to A, the one
  // marked as main.
  ASSERT_TRUE(desktop().x().warpPointer(3200, 500));
  EXPECT_EQ(snapshotDisplay(), a) << "outside every display: the main one";
}

TEST_F(WindowsTest, AppAtSkipsTransparentWindows) {
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  FixtureWindow opaque =
      fixtureOf(pad, {.title = "Opaque", .geometry = PixelRect{400, 400, 400, 300}});
  // Covers exactly the same rectangle as the opaque window. Activating it below puts it on top, so
  // a search that ignored opacity would return it.
  FixtureWindow clear = desktop().startFixture(
      {.title = "Clear", .geometry = PixelRect{400, 400, 400, 300}, .args = {"--opacity", "0"}});
  ASSERT_TRUE(opaque.ready() && clear.ready());
  ASSERT_TRUE(desktop().x().activate(clear.window()));
  // The point 600,550 is the centre of both windows, which start at 400,400 and measure 400 by
  // 300.
  Json appAt = probe(600, 550)["app_at"];
  EXPECT_EQ(appAt, (Json{{"name", "Pad"},
                         {"bundle_id", "org.example.Pad"},
                         {"pid", opaque.pid()},
                         {"layer", 0},
                         {"window_title", "Opaque"}}));

  // Covers 550 to 650 across and 500 to 600 down, so the same point now hits the menu first.
  FixtureWindow menu = desktop().startFixture({.title = "Menu",
                                               .geometry = PixelRect{550, 500, 100, 100},
                                               .args = {"--override-redirect"}});
  ASSERT_TRUE(menu.ready());
  appAt = probe(600, 550)["app_at"];
  EXPECT_EQ(appAt["pid"], menu.pid());
  EXPECT_EQ(appAt["layer"], 101) << "override-redirect windows sit on the pop-up layer";

  // Where no window is found the value is null, unlike the empty object used for a missing
  // frontmost application.
  EXPECT_EQ(probe(3300, 1070)["app_at"], Json(nullptr)) << "bare root: no window";
}

TEST(WindowsWithoutWindowManagerTest, RootChildrenAndFocus) {
  // Without a window manager there are no frames and nothing that keeps a client list, so windows,
  // stacking and focus have to come from the server itself.
  TestDesktop bare;
  ASSERT_TRUE(bare.start({.width = 1280, .height = 800, .windowManager = false}))
      << bare.startLog();
  TempDir xdg;
  ASSERT_EQ(mkdir(xdg.file("applications").c_str(), 0755), 0);
  std::string pad = xdg.file("applications/org.example.Pad.desktop");
  ASSERT_TRUE(writeFile(pad, "[Desktop Entry]\nName=Pad\nExec=true\n"));
  // XDG_DATA_DIRS points to a directory that is never created, which keeps the entries installed
  // on the host out of the lookup.
  Env env{{"XDG_DATA_HOME", xdg.path()}, {"XDG_DATA_DIRS", xdg.file("none")}};
  FixtureOptions options{.title = "Bottom", .geometry = PixelRect{10, 10, 200, 100}};
  // The options are reused for the second window with a new title and place, so both windows carry
  // this launch variable and belong to Pad.
  options.env["GIO_LAUNCHED_DESKTOP_FILE"] = pad;
  FixtureWindow bottom = bare.startFixture(options);
  options.title = "Top";
  options.geometry = PixelRect{50, 50, 200, 100};
  FixtureWindow top = bare.startFixture(options);
  ASSERT_TRUE(bottom.ready() && top.ready());

  Json list =
      bare.runZivraJson(R"({"op":"windows","bundle_id":"org.example.Pad"})", env)["windows"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "Top");
  EXPECT_EQ(list[1]["title"], "Bottom");
  // With no frame around the client the bounds equal the requested geometry exactly, so equality
  // can be checked here.
  EXPECT_EQ(list[1]["bounds"],
            (Json{{"x", 10.0}, {"y", 10.0}, {"width", 200.0}, {"height", 100.0}}));

  // Nothing has the focus yet; activating without a window manager raises and focuses.
  EXPECT_EQ(bare.runZivraJson(R"({"op":"probe"})", env)["frontmost"], Json::object());
  // The lower of the two windows is activated, so success shows both in the focus and in the
  // reversed order of the next listing.
  Json activated =
      bare.runZivraJson(R"({"op":"activate","pid":)" + std::to_string(bottom.pid()) + "}", env);
  EXPECT_EQ(activated["activated"], true);
  EXPECT_EQ(activated["frontmost"]["pid"], bottom.pid());
  EXPECT_EQ(activated["frontmost"]["window_title"], "Bottom");
  list = bare.runZivraJson(R"({"op":"windows","bundle_id":"org.example.Pad"})", env)["windows"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "Bottom") << "raised to the top";
}

TEST_F(WindowsTest, AllListsEveryWindowWithItsApplicationMinimisedAndFocus) {
  std::string pad = addEntry("org.example.Pad", "Pad", "true");
  std::string other = addEntry("org.example.Other", "Other", "true");
  FixtureWindow hidden = fixtureOf(pad, {.title = "Hidden"});
  FixtureWindow back = fixtureOf(other, {.title = "Back"});
  FixtureWindow front = fixtureOf(pad, {.title = "Front"});
  ASSERT_TRUE(hidden.ready() && back.ready() && front.ready());
  ASSERT_EQ(desktop().run({"xdotool", "windowminimize", std::to_string(hidden.window())}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return !desktop().x().viewable(hidden.window()); }));
  ASSERT_TRUE(desktop().x().activate(front.window()));

  Json list;
  // Minimising and focusing take effect with a delay, so the whole listing is polled until the
  // three windows are there and the first has the focus. The last reply is kept for the failure
  // message and for the row checks.
  ASSERT_TRUE(waitUntil([&] {
    Json response = zivra(R"({"op":"windows","all":true})");
    list = response["windows"];
    return response["ok"] == true && list.size() == 3 && list[0]["focused"] == true;
  })) << list.dump();
  // The rows are in the order expected from the listing: the windows on screen from front to back,
  // then the minimised one. Two of them share an application, so the focused flag must belong to a
  // window and not to its program.
  struct Row {
    const FixtureWindow* window;
    const char* title;
    const char* bundleId;
    const char* name;
    bool minimized;
    bool focused;
  } rows[] = {
      {&front, "Front", "org.example.Pad", "Pad", false, true},
      {&back, "Back", "org.example.Other", "Other", false, false},
      {&hidden, "Hidden", "org.example.Pad", "Pad", true, false},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.title);
    const Json& w = list[i];
    EXPECT_EQ(w["id"], row.window->window());
    EXPECT_EQ(w["title"], row.title);
    EXPECT_EQ(w["bundle_id"], row.bundleId);
    EXPECT_EQ(w["name"], row.name);
    EXPECT_EQ(w["pid"], row.window->pid());
    EXPECT_EQ(w["minimized"], row.minimized);
    EXPECT_EQ(w["focused"], row.focused);
    EXPECT_TRUE(w["bounds"].is_object());
  }
  // Without "all" the filtered listing keeps its shape: on-screen windows, four keys each.
  Json filtered = windows("org.example.Pad");
  // Hidden belongs to the same application but is minimised, so only Front remains.
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].size(), 4u);
}

}  // namespace
}  // namespace zivra::testing
