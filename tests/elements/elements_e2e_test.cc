// "elements", "element_at" and "element_action" end to end: the built helper against real GTK 3
// (Mousepad) and Qt 5 (FeatherPad) applications publishing on a session bus with at-spi2-core,
// on the shared test desktop. What the applications do in response is read back through their
// windows (titles, open menus) and their own trees.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tests/desktop/desktop.h"
#include "tests/desktop/session_bus.h"
#include "tests/desktop/x_client.h"
#include "tests/elements/elements_desktop.h"

namespace zivra::testing {
namespace {

using std::chrono::seconds;

// One session bus and one Mousepad for the suite: starting them takes seconds.
class ElementsTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    TestDesktop& d = sharedDesktop();
    bus_ = new SessionBus(d.display());
    mousepad_ = new std::optional<PublishingApp>(startPublishingApp(
        d, *bus_, {"mousepad", "--disable-server"}, {}, bus_->home() + "/mousepad.log"));
  }
  static void TearDownTestSuite() {
    delete mousepad_;
    delete bus_;
  }

  void SetUp() override {
    DesktopTest::SetUp();
    ASSERT_TRUE(bus_->running()) << "dbus-daemon and at-spi2-core are installed by scripts/install-deps";
    ASSERT_TRUE(mousepad_->has_value()) << readFile(bus_->home() + "/mousepad.log").value_or("");
  }

  const Env& env() { return bus_->env(); }
  // A window that has just been listed may not be mapped yet and its activation gets lost; GTK
  // gives the focus to a child of its own, so only the active window is compared.
  bool bringForward(WindowId window) {
    return waitUntil(
        [&] {
          desktop().x().activate(window, seconds(1));
          return desktop().x().activeWindow() == window;
        },
        seconds(30));
  }
  WindowId mousepadWindow() { return (*mousepad_)->window; }
  Json ask(const Json& request) { return desktop().runZivraJson(request.dump(), env()); }
  // Mousepad's tree once its editor and menus are published.
  Json mousepadTree(Json request = Json::object()) {
    request["window_id"] = mousepadWindow();
    return elementsWhen(desktop(), env(), request, [](const Json& answer) {
      return findElement(answer, "text") != nullptr && findElement(answer, "menu", "File") != nullptr;
    });
  }

  static SessionBus* bus_;
  static std::optional<PublishingApp>* mousepad_;
};
SessionBus* ElementsTest::bus_ = nullptr;
std::optional<PublishingApp>* ElementsTest::mousepad_ = nullptr;

bool hasState(const Json& element, const std::string& state) {
  for (const Json& s : element["states"]) {
    if (s == state) return true;
  }
  return false;
}

// Every parent comes before its child, the root alone has none, and every bounds lies within the
// window's.
void expectWellFormedTree(const Json& answer) {
  const Json& list = answer["elements"];
  ASSERT_FALSE(list.empty()) << answer;
  EXPECT_EQ(answer["count"], list.size());
  EXPECT_EQ(list[0]["parent"], -1);
  const Json& window = answer["window"]["bounds"];
  for (size_t i = 1; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].dump());
    int parent = list[i]["parent"];
    EXPECT_GE(parent, 0);
    EXPECT_LT(parent, static_cast<int>(i));
    const Json& b = list[i]["bounds"];
    if (b.is_null()) continue;
    EXPECT_GE(b["x"].get<double>(), window["x"].get<double>());
    EXPECT_GE(b["y"].get<double>(), window["y"].get<double>());
    EXPECT_LE(b["x"].get<double>() + b["width"].get<double>(),
              window["x"].get<double>() + window["width"].get<double>());
    EXPECT_LE(b["y"].get<double>() + b["height"].get<double>(),
              window["y"].get<double>() + window["height"].get<double>());
  }
}

TEST_F(ElementsTest, GtkTreeListsMenusAndEditorInTheWindowsGeometry) {
  ASSERT_TRUE(bringForward(mousepadWindow()));
  Json answer = mousepadTree();
  ASSERT_EQ(answer["ok"], true) << answer;
  expectWellFormedTree(answer);
  // The snapshot comes with the tree.
  EXPECT_TRUE(answer.contains("frontmost") && answer.contains("cursor")) << answer;
  EXPECT_EQ(answer["truncated"], false);

  // The window is the X client rectangle, not the decorated frame GTK reports.
  std::optional<PixelRect> client = desktop().x().windowRect(mousepadWindow());
  ASSERT_TRUE(client);
  const Json& window = answer["window"];
  EXPECT_EQ(window["id"], mousepadWindow());
  EXPECT_EQ(window["pid"], (*mousepad_)->process.pid());
  EXPECT_EQ(window["bounds"], (Json{{"x", client->x}, {"y", client->y},
                                    {"width", client->width}, {"height", client->height}}));
  EXPECT_EQ(answer["elements"][0]["bounds"], window["bounds"]);

  for (const char* menu : {"File", "Edit", "Search", "View", "Document", "Help"}) {
    SCOPED_TRACE(menu);
    const Json* element = findElement(answer, "menu", menu);
    ASSERT_NE(element, nullptr) << answer;
    EXPECT_FALSE((*element)["bounds"].is_null());
    EXPECT_TRUE(hasState(*element, "showing"));
    EXPECT_FALSE((*element)["actions"].empty());
  }
  const Json* editor = findElement(answer, "text");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(hasState(*editor, "editable") && hasState(*editor, "focusable")) << *editor;
  EXPECT_TRUE((*editor)["value"].is_string()) << *editor;

  // The frontmost application's front window is the default scope.
  Json front = ask({{"op", "elements"}});
  ASSERT_EQ(front["ok"], true) << front;
  EXPECT_EQ(front["window"]["id"], mousepadWindow());
}

// Menu items of closed menus do not show: listed only with "all".
TEST_F(ElementsTest, HiddenElementsOnlyWithAll) {
  ASSERT_EQ(mousepadTree()["ok"], true);
  Json shown = ask({{"op", "elements"}, {"window_id", mousepadWindow()}, {"role", "menu item"}});
  ASSERT_EQ(shown["ok"], true) << shown;
  EXPECT_EQ(findElement(shown, "menu item"), nullptr) << shown;
  Json all = ask({{"op", "elements"}, {"window_id", mousepadWindow()}, {"role", "menu item"},
                 {"all", true}});
  ASSERT_EQ(all["ok"], true) << all;
  const Json* item = findElement(all, "menu item");
  ASSERT_NE(item, nullptr) << all;
  EXPECT_FALSE(hasState(*item, "showing")) << *item;
  expectWellFormedTree(all);
}

TEST_F(ElementsTest, FiltersAndLimits) {
  Json whole = mousepadTree();
  ASSERT_EQ(whole["ok"], true) << whole;
  const size_t total = whole["elements"].size();
  ASSERT_GT(total, 5u);

  struct Case {
    std::string label;
    Json request;
    std::function<void(const Json&)> check;
  } cases[] = {
      {"role and name, case-insensitive, with ancestors",
       {{"role", "MENU"}, {"name", "edi"}},
       [](const Json& a) {
         const Json& list = a["elements"];
         ASSERT_GE(list.size(), 2u) << a;
         EXPECT_EQ(list.back()["name"], "Edit");
         EXPECT_EQ(list.back()["role"], "menu");
         EXPECT_EQ(findElement(a, "menu", "File"), nullptr);
         EXPECT_EQ(a["truncated"], false);
       }},
      {"max_nodes cuts the list",
       {{"max_nodes", 3}},
       [](const Json& a) {
         EXPECT_EQ(a["count"], 3);
         EXPECT_EQ(a["truncated"], true);
       }},
      {"max_depth 1: the root and its children",
       {{"max_depth", 1}},
       [](const Json& a) {
         for (const Json& e : a["elements"]) EXPECT_LE(e["parent"].get<int>(), 0) << e;
         EXPECT_EQ(a["truncated"], true);
       }},
      {"a name nothing has: nothing listed",
       {{"name", "no element is called this"}},
       [](const Json& a) {
         EXPECT_EQ(a["count"], 0);
         EXPECT_EQ(a["elements"], Json::array());
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.request["op"] = "elements";
    c.request["window_id"] = mousepadWindow();
    Json answer = ask(c.request);
    ASSERT_EQ(answer["ok"], true) << answer;
    c.check(answer);
    if (!answer["elements"].empty()) expectWellFormedTree(answer);
  }
}

// A click at the centre of a listed menu's bounds opens that menu; element_at at the editor's
// centre returns the editor, with its ancestors up to the window.
TEST_F(ElementsTest, BoundsAreWhereThePointerActs) {
  ASSERT_TRUE(bringForward(mousepadWindow()));
  Json answer = mousepadTree();
  const Json* file = findElement(answer, "menu", "File");
  ASSERT_NE(file, nullptr) << answer;
  Json click = centreOf(*file);
  click["op"] = "click";
  click["settle_ms"] = 0;
  ASSERT_EQ(ask(click)["ok"], true);
  EXPECT_TRUE(waitUntil([&] { return !desktop().x().openMenus().empty(); }, seconds(20)))
      << "no menu opened at the centre of " << *file;
  ask({{"op", "key"}, {"keys", "escape"}, {"settle_ms", 0}});
  EXPECT_TRUE(waitUntil([&] { return desktop().x().openMenus().empty(); }, seconds(20)));

  const Json* editor = findElement(answer, "text");
  ASSERT_NE(editor, nullptr);
  Json at = centreOf(*editor);
  at["op"] = "element_at";
  Json hit = ask(at);
  ASSERT_EQ(hit["ok"], true) << hit;
  const Json& chain = hit["elements"];
  ASSERT_GE(chain.size(), 2u) << hit;
  EXPECT_EQ(chain.back()["ref"], (*editor)["ref"]) << hit;
  EXPECT_EQ(chain[0]["role"], "frame");
  for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i]["parent"], static_cast<int>(i) - 1);
  EXPECT_EQ(hit["count"], chain.size());
  EXPECT_EQ(hit["window"]["id"], mousepadWindow());
}

TEST_F(ElementsTest, GtkActionsAreSeenByTheApplication) {
  ASSERT_TRUE(bringForward(mousepadWindow()));
  Json answer = mousepadTree();
  const Json* editor = findElement(answer, "text");
  const Json* file = findElement(answer, "menu", "File");
  ASSERT_TRUE(editor != nullptr && file != nullptr) << answer;
  const std::string editorRef = (*editor)["ref"];

  // A named action, in any case: the menu opens.
  std::string action = (*file)["actions"][0];
  for (char& c : action) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json pressed = ask({{"op", "element_action"}, {"ref", (*file)["ref"]}, {"action", action}});
  ASSERT_EQ(pressed["ok"], true) << pressed;
  EXPECT_TRUE(pressed.contains("frontmost")) << "answers with the snapshot";
  EXPECT_TRUE(waitUntil([&] { return !desktop().x().openMenus().empty(); }, seconds(20)));
  ask({{"op", "key"}, {"keys", "escape"}, {"settle_ms", 0}});
  EXPECT_TRUE(waitUntil([&] { return desktop().x().openMenus().empty(); }, seconds(20)));

  // The text is replaced: the editor holds it and the document is marked modified.
  Json set = ask({{"op", "element_action"}, {"ref", editorRef}, {"action", "set_text"},
                  {"text", "héllo from the tree"}});
  ASSERT_EQ(set["ok"], true) << set;
  Json after = mousepadTree();
  const Json* edited = findElement(after, "text");
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ((*edited)["value"], "héllo from the tree");
  EXPECT_TRUE(waitUntil([&] {
    return desktop().x().windowTitle(mousepadWindow()).value_or("").starts_with("*");
  }, seconds(20))) << desktop().x().windowTitle(mousepadWindow()).value_or("");

  // Focus moves to the editor from the menu bar.
  ask({{"op", "key"}, {"keys", "f10"}, {"settle_ms", 0}});
  ask({{"op", "key"}, {"keys", "escape"}, {"settle_ms", 0}});
  Json focus = ask({{"op", "element_action"}, {"ref", editorRef}, {"action", "focus"}});
  ASSERT_EQ(focus["ok"], true) << focus;
  Json focused = mousepadTree();
  ASSERT_NE(findElement(focused, "text"), nullptr);
  EXPECT_TRUE(hasState(*findElement(focused, "text"), "focused")) << focused;
}

TEST_F(ElementsTest, Failures) {
  Json answer = mousepadTree();
  const Json* file = findElement(answer, "menu", "File");
  ASSERT_NE(file, nullptr) << answer;
  FixtureWindow plain = desktop().startFixture({.title = "Plain X"});
  ASSERT_TRUE(plain.ready());
  struct Case {
    std::string label;
    Json request;
    std::string error;  // the whole error, or its start when it ends in "…"
  } cases[] = {
      {"ref missing", {{"op", "element_action"}, {"action", "click"}}, "bad_request: ref is required"},
      {"ref malformed", {{"op", "element_action"}, {"ref", "button 3"}, {"action", "click"}},
       "bad_request: ref is not an element ref from \"elements\""},
      {"action missing", {{"op", "element_action"}, {"ref", (*file)["ref"]}}, "bad_request: action is required"},
      {"unknown action", {{"op", "element_action"}, {"ref", (*file)["ref"]}, {"action", "fly"}},
       "bad_request: the element has no action \"fly\"…"},
      {"set_text on a menu",
       {{"op", "element_action"}, {"ref", (*file)["ref"]}, {"action", "set_text"}, {"text", "x"}},
       "bad_request: the element is not editable"},
      {"no such element",
       {{"op", "element_action"}, {"ref", ":1.9999/org/a11y/atspi/accessible/1"}, {"action", "focus"}},
       "element_gone"},
      {"a window that publishes nothing", {{"op", "elements"}, {"window_id", plain.window()}},
       "app_not_accessible"},
      {"no window of that id", {{"op", "elements"}, {"window_id", 1}},
       "bad_request: no window on screen has the window_id 1"},
      {"element_at without a point", {{"op", "element_at"}}, "bad_request: x and y are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Json response = ask(c.request);
    EXPECT_EQ(response["ok"], false) << response;
    std::string error = response.value("error", "");
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    if (error.starts_with("app_not")) {
      EXPECT_TRUE(response["message"].is_string()) << response;
    }
  }
}

TEST_F(ElementsTest, AnApplicationThatQuitIsGone) {
  std::optional<PublishingApp> second = startPublishingApp(
      desktop(), *bus_, {"mousepad", "--disable-server"}, {}, bus_->home() + "/second.log");
  ASSERT_TRUE(second);
  Json answer = elementsWhen(desktop(), env(), {{"window_id", second->window}},
                             [](const Json& a) { return findElement(a, "menu", "File") != nullptr; });
  const Json* file = findElement(answer, "menu", "File");
  ASSERT_NE(file, nullptr) << answer;
  second->process.stop();
  Json response = ask({{"op", "element_action"}, {"ref", (*file)["ref"]}, {"action", "click"}});
  EXPECT_EQ(response["ok"], false);
  EXPECT_EQ(response["error"], "element_gone") << response;
}

TEST(ElementsWithoutBusTest, AccessibilityUnavailable) {
  TestDesktop bare;
  ASSERT_TRUE(bare.start({.width = 800, .height = 600})) << bare.startLog();
  FixtureWindow window = bare.startFixture({.title = "Alone"});
  ASSERT_TRUE(window.ready());
  TempDir runtime;
  Env noBus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.file("none")},
               {"XDG_RUNTIME_DIR", runtime.path()}};
  for (const char* request : {R"({"op":"elements"})", R"({"op":"element_at","x":100,"y":100})"}) {
    SCOPED_TRACE(request);
    Json response = bare.runZivraJson(request, noBus);
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["error"], "accessibility_unavailable") << response;
    EXPECT_NE(response.value("message", "").find("at-spi2-core"), std::string::npos) << response;
  }
}

// Qt 5 publishes only when the accessibility bus is on the root window before it starts; the
// session's launcher put it there when Mousepad asked for the bus.
TEST_F(ElementsTest, QtTreeAndActions) {
  ASSERT_TRUE(waitUntil([&] {
    return desktop().run({"xprop", "-root", "AT_SPI_BUS"}).out.find("unix:") != std::string::npos;
  }, seconds(30)));
  std::optional<PublishingApp> featherpad =
      startPublishingApp(desktop(), *bus_, {"featherpad"}, {}, bus_->home() + "/featherpad.log");
  ASSERT_TRUE(featherpad) << "featherpad is installed by scripts/install-deps";
  ASSERT_TRUE(bringForward(featherpad->window));
  Json answer = elementsWhen(desktop(), env(), {{"window_id", featherpad->window}}, [](const Json& a) {
    return findElement(a, "push button", "New") != nullptr && findElement(a, "page tab") != nullptr;
  });
  ASSERT_EQ(answer["ok"], true) << answer;
  expectWellFormedTree(answer);
  std::optional<PixelRect> client = desktop().x().windowRect(featherpad->window);
  ASSERT_TRUE(client);
  EXPECT_EQ(answer["window"]["bounds"]["x"], client->x);
  EXPECT_EQ(answer["window"]["bounds"]["width"], client->width);
  for (const char* menu : {"File", "Edit", "Help"}) EXPECT_NE(findElement(answer, "menu item", menu), nullptr) << menu;
  auto tabs = [&] {
    Json a = ask({{"op", "elements"}, {"window_id", featherpad->window}, {"role", "page tab"}});
    size_t n = 0;
    for (const Json& e : a["elements"]) n += e["role"] == "page tab";
    return n;
  };
  const size_t before = tabs();
  ASSERT_GE(before, 1u);

  // Qt names its actions capitalised ("Press"); they are matched in any case. New opens a tab.
  const Json* newButton = findElement(answer, "push button", "New");
  Json pressed = ask({{"op", "element_action"}, {"ref", (*newButton)["ref"]}, {"action", "press"}});
  ASSERT_EQ(pressed["ok"], true) << pressed;
  EXPECT_TRUE(waitUntil([&] { return tabs() == before + 1; }, seconds(20)));
  // So does a click at the button's centre.
  Json click = centreOf(*newButton);
  click["op"] = "click";
  ASSERT_EQ(ask(click)["ok"], true);
  EXPECT_TRUE(waitUntil([&] { return tabs() == before + 2; }, seconds(20)));

  // The editor's text is set and read back; the hit test at its centre finds it.
  Json now = ask({{"op", "elements"}, {"window_id", featherpad->window}, {"role", "text"}});
  const Json* editor = nullptr;
  for (const Json& e : now["elements"]) {
    if (e["role"] == "text" && hasState(e, "multi-line") && hasState(e, "showing")) editor = &e;
  }
  ASSERT_NE(editor, nullptr) << now;
  Json set = ask({{"op", "element_action"}, {"ref", (*editor)["ref"]}, {"action", "set_text"},
                  {"text", "qt text"}});
  ASSERT_EQ(set["ok"], true) << set;
  Json at = centreOf(*editor);
  at["op"] = "element_at";
  Json hit = ask(at);
  ASSERT_EQ(hit["ok"], true) << hit;
  EXPECT_EQ(hit["elements"].back()["ref"], (*editor)["ref"]) << hit;
  EXPECT_EQ(hit["elements"].back()["value"], "qt text") << hit;
  featherpad->process.stop();
}

// A Qt 5 application started by open_app publishes even when the bus launcher never put its
// address on the display: open_app puts it there before the start. (Before, FeatherPad started
// this way published nothing and "elements" answered app_not_accessible.)
TEST_F(ElementsTest, OpenAppStartsQtSoThatItPublishes) {
  ASSERT_EQ(mousepadTree()["ok"], true) << "the session's accessibility bus runs";
  ASSERT_EQ(desktop().run({"xprop", "-root", "-remove", "AT_SPI_BUS"}).status, 0);
  ASSERT_EQ(desktop().run({"xprop", "-root", "AT_SPI_BUS"}).out.find("unix:"), std::string::npos);
  const std::string entry = bus_->home() + "/featherpad-elements.desktop";
  ASSERT_TRUE(writeFile(entry, "[Desktop Entry]\nType=Application\nName=Pad\nExec=featherpad\n"));
  Json opened = ask({{"op", "open_app"}, {"app", entry}});
  ASSERT_EQ(opened["ok"], true) << opened;
  Json answer;
  bool published = waitUntil(
      [&] {
        answer = ask({{"op", "elements"}, {"role", "push button"}, {"name", "New"}});
        return answer.value("ok", false) && findElement(answer, "push button", "New") != nullptr;
      },
      seconds(60));
  // The one zivra started: the window's owner, else the application open_app brought forward.
  const Json& pid = answer.contains("window") ? answer["window"]["pid"] : opened["frontmost"]["pid"];
  if (pid.is_number_integer() && pid.get<pid_t>() != (*mousepad_)->process.pid()) {
    kill(pid.get<pid_t>(), SIGTERM);
  }
  EXPECT_TRUE(published) << answer;
  EXPECT_NE(desktop().run({"xprop", "-root", "AT_SPI_BUS"}).out.find("unix:"), std::string::npos);
}

// zivra-mcp through the official client: bounds come in the pixels of the last picture, a point
// given in them finds the element, and an action answers with a picture.
TEST_F(ElementsTest, McpToolsSpeakInPicturePixels) {
  ASSERT_TRUE(bringForward(mousepadWindow()));
  Json global = mousepadTree();
  const Json* file = findElement(global, "menu", "File");
  ASSERT_NE(file, nullptr) << global;
  auto run = [&](const Json& calls) {
    Env session = env();
    session["ZIVRA_MCP"] = std::string(ZIVRA_BINARY_DIR) + "/zivra-mcp";
    RunResult result = desktop().run({"node", ZIVRA_MCP_CLIENT, Json{{"calls", calls}}.dump()}, session);
    EXPECT_EQ(result.status, 0) << result.err;
    return Json::parse(result.out, nullptr, false);
  };
  Json out = run(Json::array({
      {{"name", "screenshot"}, {"arguments", Json::object()}},
      {{"name", "elements"}, {"arguments", {{"window_id", mousepadWindow()}, {"role", "menu"}, {"name", "File"}}}},
  }));
  ASSERT_EQ(out["results"].size(), 2u) << out;
  Json shot = Json::parse(out["results"][0]["texts"][0].get<std::string>());
  Json listed = Json::parse(out["results"][1]["texts"][0].get<std::string>());
  ASSERT_EQ(listed["ok"], true) << listed;
  const double scale = shot["screenshot"]["width"].get<double>() / shot["display"]["bounds"]["width"].get<double>();
  ASSERT_LT(scale, 1.0) << "the picture is scaled down";
  const Json& b = (*file)["bounds"];
  auto px = [&](double v) { return static_cast<long long>(std::lround(v * scale)); };
  const long long x0 = px(b["x"]), y0 = px(b["y"]);
  const Json* mapped = findElement(listed, "menu", "File");
  ASSERT_NE(mapped, nullptr) << listed;
  EXPECT_EQ((*mapped)["bounds"], (Json{{"x", x0}, {"y", y0},
                                      {"width", px(b["x"].get<double>() + b["width"].get<double>()) - x0},
                                      {"height", px(b["y"].get<double>() + b["height"].get<double>()) - y0}}));

  const Json& m = (*mapped)["bounds"];
  Json acted = run(Json::array({
      {{"name", "screenshot"}, {"arguments", Json::object()}},
      {{"name", "element_at"}, {"arguments", {{"x", m["x"].get<double>() + m["width"].get<double>() / 2},
                                               {"y", m["y"].get<double>() + m["height"].get<double>() / 2}}}},
      {{"name", "element_action"}, {"arguments", {{"ref", (*file)["ref"]}, {"action", (*file)["actions"][0]}}}},
  }));
  ASSERT_EQ(acted["results"].size(), 3u) << acted;
  Json hit = Json::parse(acted["results"][1]["texts"][0].get<std::string>());
  EXPECT_EQ(hit["elements"].back()["ref"], (*file)["ref"]) << hit;
  EXPECT_FALSE(acted["results"][2]["isError"].get<bool>()) << acted["results"][2];
  EXPECT_EQ(acted["results"][2]["images"].size(), 1u);
  EXPECT_TRUE(waitUntil([&] { return !desktop().x().openMenus().empty(); }, seconds(20)));
  ask({{"op", "key"}, {"keys", "escape"}, {"settle_ms", 0}});
  EXPECT_TRUE(waitUntil([&] { return desktop().x().openMenus().empty(); }, seconds(20)));
}

// True once the process holds SIGTERM back, as zivra does while it reads the tree: the signal is
// in its blocked mask, or it waits for it in sigtimedwait (which lifts the mask meanwhile).
bool holdsStopSignals(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (readFile(proc + "/wchan").value_or("").find("sigtimedwait") != std::string::npos) return true;
  std::optional<std::string> status = readFile(proc + "/status");
  if (!status) return false;
  size_t at = status->find("SigBlk:");
  if (at == std::string::npos) return false;
  unsigned long long mask = std::stoull(status->substr(at + 7), nullptr, 16);
  return (mask >> (SIGTERM - 1)) & 1;
}

// A stop request while "elements" works ends the run with its one line, not with silence.
TEST_F(ElementsTest, AStopSignalAnswersOneLine) {
  ASSERT_EQ(mousepadTree()["ok"], true);
  TempDir dir;
  Env session = env();
  Json request{{"op", "elements"}, {"window_id", mousepadWindow()}, {"settle_ms", 5000}};
  Process run = Process::start({zivraPath(), request.dump()}, environmentWith(session),
                               dir.file("out"));
  ASSERT_TRUE(waitUntil([&] { return holdsStopSignals(run.pid()); }, seconds(30)));
  ASSERT_TRUE(run.signal(SIGTERM));
  EXPECT_EQ(run.wait(seconds(30)), 0);
  std::string out = readFile(dir.file("out")).value_or("");
  ASSERT_TRUE(out.ends_with("\n")) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  Json answer = Json::parse(out, nullptr, false);
  EXPECT_EQ(answer["ok"], false) << out;
  EXPECT_EQ(answer["error"], "interrupted") << out;
}

// Holds a process group stopped (SIGSTOP) for its lifetime: an application that does not answer.
class StoppedApp {
 public:
  explicit StoppedApp(Process& process) : process_(process) { process_.signal(SIGSTOP); }
  ~StoppedApp() { process_.signal(SIGCONT); }
  StoppedApp(const StoppedApp&) = delete;
  StoppedApp& operator=(const StoppedApp&) = delete;

 private:
  Process& process_;
};

// An application that stopped answering is told apart from one that publishes nothing, by every
// operation; once it answers again, so do they.
TEST_F(ElementsTest, AnApplicationThatStoppedAnsweringIsNotResponding) {
  ASSERT_TRUE(bringForward(mousepadWindow()));
  Json answer = mousepadTree();
  const Json* editor = findElement(answer, "text");
  ASSERT_NE(editor, nullptr) << answer;
  Json at = centreOf(*editor);
  at["op"] = "element_at";
  struct Case {
    std::string label;
    Json request;
  } cases[] = {
      {"elements", {{"op", "elements"}, {"window_id", mousepadWindow()}}},
      {"element_at", at},
      {"element_action", {{"op", "element_action"}, {"ref", (*editor)["ref"]}, {"action", "focus"}}},
  };
  {
    StoppedApp stopped((*mousepad_)->process);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      Json response = ask(c.request);
      EXPECT_EQ(response["ok"], false) << response;
      EXPECT_EQ(response.value("error", ""), "app_not_responding") << response;
      EXPECT_TRUE(response["message"].is_string()) << response;
    }
  }
  EXPECT_EQ(mousepadTree()["ok"], true);
}

// A stop request while zivra waits for an application that does not answer ends the run at once,
// as "interrupted", and leaves nothing behind: the application answers the next run.
TEST_F(ElementsTest, AStopRequestEndsAWaitForAnApplicationAtOnce) {
  ASSERT_EQ(mousepadTree()["ok"], true);
  TempDir dir;
  {
    StoppedApp stopped((*mousepad_)->process);
    Json request{{"op", "elements"}, {"window_id", mousepadWindow()}};
    Process run = Process::start({zivraPath(), request.dump()}, environmentWith(env()), dir.file("out"));
    ASSERT_TRUE(waitUntil([&] { return holdsStopSignals(run.pid()); }, seconds(30)));
    // Well inside the wait for the application, and short of the time it is given to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.signal(SIGTERM));
    EXPECT_EQ(run.wait(seconds(30)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
  }
  std::string out = readFile(dir.file("out")).value_or("");
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  Json answer = Json::parse(out, nullptr, false);
  EXPECT_EQ(answer["error"], "interrupted") << out;
  EXPECT_EQ(mousepadTree()["ok"], true);
}

// An application that answers, but slowly, is read until the walk's time limit; the answer holds
// what was read by then and says why it is cut. Here the application runs for a few milliseconds
// in every 0.7 s: about one round of calls each time, and never silent for long enough to be
// taken as not responding.
TEST_F(ElementsTest, AWalkPastItsTimeLimitAnswersWhatItRead) {
  ASSERT_EQ(mousepadTree()["ok"], true);
  Process& mousepad = (*mousepad_)->process;
  std::atomic<bool> done = false;
  std::thread slow([&] {
    while (!done) {
      mousepad.signal(SIGSTOP);
      for (int i = 0; i < 7 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      mousepad.signal(SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const auto asked = std::chrono::steady_clock::now();
  Json answer = ask({{"op", "elements"}, {"window_id", mousepadWindow()}, {"all", true}});
  const auto took = std::chrono::steady_clock::now() - asked;
  done = true;
  slow.join();
  mousepad.signal(SIGCONT);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["truncated"], true) << answer;
  EXPECT_EQ(answer["truncated_by"], Json::array({"time_limit"})) << answer;
  ASSERT_GE(answer["elements"].size(), 1u);
  EXPECT_EQ(answer["elements"][0]["role"], "frame");
  expectWellFormedTree(answer);
  EXPECT_LT(took, seconds(20));
}

// A NUL cannot be carried to the application nor typed: the text is refused before anything is
// done, and the editor keeps what it held.
TEST_F(ElementsTest, SetTextRefusesATextHoldingNul) {
  ASSERT_TRUE(bringForward(mousepadWindow()));
  Json answer = mousepadTree();
  const Json* editor = findElement(answer, "text");
  ASSERT_NE(editor, nullptr) << answer;
  const std::string ref = (*editor)["ref"];
  Json before = ask({{"op", "element_action"}, {"ref", ref}, {"action", "set_text"}, {"text", "kept"}});
  ASSERT_EQ(before["ok"], true) << before;
  Json refused = ask({{"op", "element_action"}, {"ref", ref}, {"action", "set_text"},
                      {"text", std::string("AB\0CD", 5)}});
  EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "bad_request: text must not hold NUL characters"}}));
  Json after = mousepadTree();
  ASSERT_NE(findElement(after, "text"), nullptr) << after;
  EXPECT_EQ((*findElement(after, "text"))["value"], "kept");
}

// The text of the accessibility bus's address on the root window.
std::optional<std::string> rootBusAddress(TestDesktop& desktop) {
  std::string out = desktop.run({"xprop", "-root", "AT_SPI_BUS"}).out;
  size_t open = out.find('"');
  size_t close = out.rfind('"');
  if (open == std::string::npos || close <= open) return std::nullopt;
  return out.substr(open + 1, close - open - 1);
}

// Closed menus' items do not show: their own children are never asked for. Every element asked
// for its children over the bus (seen by a monitor of the bus) is one that is listed.
TEST_F(ElementsTest, ChildrenAreAskedOnlyOfShowingElements) {
  Json tree = mousepadTree();
  ASSERT_EQ(tree["ok"], true) << tree;
  std::optional<std::string> address = rootBusAddress(desktop());
  ASSERT_TRUE(address);
  TempDir dir;
  Process monitor = Process::start(
      {"dbus-monitor", "--address", *address, "type='method_call',member='GetChildren'"},
      environmentWith(env()), dir.file("calls"));
  ASSERT_TRUE(waitUntil([&] {
    return readFile(dir.file("calls")).value_or("").find("NameAcquired") != std::string::npos;
  }, seconds(30)));
  Json answer = ask({{"op", "elements"}, {"window_id", mousepadWindow()}});
  ASSERT_EQ(answer["ok"], true) << answer;
  const std::string bus = answer["elements"][0]["ref"].get<std::string>().substr(
      0, answer["elements"][0]["ref"].get<std::string>().find('/'));
  // The last call seen ends the run's; a moment for the monitor to write it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  monitor.stop();
  std::set<std::string> listed = {"/org/a11y/atspi/accessible/root"};  // the application's windows
  for (const Json& element : answer["elements"]) {
    const std::string ref = element["ref"];
    listed.insert(ref.substr(ref.find('/')));
  }
  size_t asked = 0;
  std::string calls = readFile(dir.file("calls")).value_or("");
  for (size_t at = calls.find("method call"); at != std::string::npos; at = calls.find("method call", at + 1)) {
    std::string line = calls.substr(at, calls.find('\n', at) - at);
    if (line.find("destination=" + bus + " ") == std::string::npos) continue;
    size_t path = line.find("path=");
    std::string askedPath = line.substr(path + 5, line.find(';', path) - path - 5);
    ++asked;
    EXPECT_TRUE(listed.count(askedPath)) << askedPath << " was asked for its children";
  }
  EXPECT_GT(asked, 1u) << calls;
}

// Qt names its spin box's role "spin box", GTK "spin button": both are listed by the protocol's
// own name, so that one filter finds both.
TEST_F(ElementsTest, RolesAreTheProtocolsNamesWhateverTheToolkit) {
  ASSERT_TRUE(waitUntil([&] { return rootBusAddress(desktop()).has_value(); }, seconds(30)));
  std::optional<PublishingApp> featherpad =
      startPublishingApp(desktop(), *bus_, {"featherpad"}, {}, bus_->home() + "/featherpad-roles.log");
  ASSERT_TRUE(featherpad);
  Json answer = elementsWhen(desktop(), env(), {{"window_id", featherpad->window}, {"all", true}},
                             [](const Json& a) { return findElement(a, "push button", "New") != nullptr; });
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_NE(findElement(answer, "spin button"), nullptr) << answer;
  EXPECT_EQ(findElement(answer, "spin box"), nullptr) << answer;
  for (const Json& element : answer["elements"]) {
    EXPECT_FALSE(element["role"].get<std::string>().empty()) << element;
  }
  featherpad->process.stop();
}

}  // namespace
}  // namespace zivra::testing
