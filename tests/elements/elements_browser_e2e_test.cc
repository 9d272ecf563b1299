// The elements operations against Firefox ESR showing a local HTML form, on the shared test
// desktop with a session bus and at-spi2-core. The browser publishes only once accessibility is
// switched on, which "enable" does. What the page sees is read from its title, which its
// handlers set.
#include <gtest/gtest.h>

#include <string>

#include "tests/desktop/desktop.h"
#include "tests/desktop/session_bus.h"
#include "tests/desktop/x_client.h"
#include "tests/elements/elements_desktop.h"

namespace zivra::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kForm = R"html(<!doctype html><html><head><title>Form</title></head><body>
<h1>Order</h1>
<button onclick="document.title = 'pressed ' + (++window.presses)">Press me</button>
<label><input type="checkbox" onchange="document.title = 'gift ' + this.checked"> Gift wrap</label>
<label>Name <input type="text" oninput="document.title = 'typed ' + this.value"></label>
<label>Code <input type="text" maxlength="3"></label>
<script>window.presses = 0;</script>
</body></html>
)html";

// A fresh profile that opens the page and nothing else.
constexpr const char* kPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.sessionstore.resume_from_crash", false);
)";

class ElementsBrowserTest : public DesktopTest {
 protected:
  // Firefox in `bus`'s session with a fresh profile in `files`, showing `page` (HTML), with its
  // accessibility on from the start or not.
  std::optional<PublishingApp> startFirefox(SessionBus& bus, TempDir& files, const std::string& page,
                                            bool accessible) {
    if (!writeFile(files.file("page.html"), page) || !writeFile(files.file("user.js"), kPrefs)) return std::nullopt;
    return startPublishingApp(desktop(), bus,
                              {"firefox-esr", "--no-remote", "--new-instance", "--profile", files.path(),
                               "file://" + files.file("page.html")},
                              {{"GNOME_ACCESSIBILITY", accessible ? std::optional<std::string>("1") : std::nullopt}},
                              files.file("firefox.log"));
  }
};

TEST_F(ElementsBrowserTest, FormInFirefox) {
  SessionBus bus(desktop().display());
  ASSERT_TRUE(bus.running());
  TempDir files;
  std::optional<PublishingApp> firefox = startFirefox(bus, files, kForm, false);
  ASSERT_TRUE(firefox) << "firefox-esr is installed by scripts/install-deps\n"
                       << readFile(files.file("firefox.log")).value_or("");
  const WindowId window = firefox->window;
  auto ask = [&](Json request) {
    request["window_id"] = window;
    return desktop().runZivraJson(request.dump(), bus.env());
  };
  auto title = [&] { return desktop().x().windowTitle(window).value_or(""); };
  ASSERT_TRUE(waitUntil([&] { return title().starts_with("Form"); }, seconds(120))) << title();

  // Accessibility is off in this session: the browser publishes nothing until it is switched on.
  Json off = ask({{"op", "elements"}});
  EXPECT_EQ(off["ok"], false) << off;
  EXPECT_EQ(off["error"], "app_not_accessible") << off;
  EXPECT_NE(off.value("message", "").find("enable"), std::string::npos) << off;
  Json on = ask({{"op", "elements"}, {"enable", true}});
  EXPECT_EQ(on["ok"], true) << on;

  Json answer = elementsWhen(desktop(), bus.env(), {{"window_id", window}}, [](const Json& a) {
    return findElement(a, "entry", "Name") != nullptr && findElement(a, "push button", "Press me");
  });
  ASSERT_EQ(answer["ok"], true) << answer;
  std::optional<PixelRect> client = desktop().x().windowRect(window);
  ASSERT_TRUE(client);
  EXPECT_EQ(answer["window"]["bounds"], (Json{{"x", client->x}, {"y", client->y},
                                              {"width", client->width}, {"height", client->height}}));
  const Json* button = findElement(answer, "push button", "Press me");
  const Json* checkbox = findElement(answer, "check box", "Gift wrap");
  const Json* entry = findElement(answer, "entry", "Name");
  ASSERT_TRUE(button && checkbox && entry) << answer;
  for (const Json* element : {button, checkbox, entry}) {
    EXPECT_FALSE((*element)["bounds"].is_null()) << *element;
    EXPECT_FALSE((*element)["actions"].empty()) << *element;
  }

  // A click at the button's centre presses it; so does its own action.
  Json click = centreOf(*button);
  click["op"] = "click";
  ASSERT_EQ(ask(click)["ok"], true);
  EXPECT_TRUE(waitUntil([&] { return title().starts_with("pressed 1"); }, seconds(30))) << title();
  Json press = ask({{"op", "element_action"}, {"ref", (*button)["ref"]}, {"action", "PRESS"}});
  ASSERT_EQ(press["ok"], true) << press;
  EXPECT_TRUE(waitUntil([&] { return title().starts_with("pressed 2"); }, seconds(30))) << title();

  std::string toggle = (*checkbox)["actions"][0];
  Json checked = ask({{"op", "element_action"}, {"ref", (*checkbox)["ref"]}, {"action", toggle}});
  ASSERT_EQ(checked["ok"], true) << checked;
  EXPECT_TRUE(waitUntil([&] { return title().starts_with("gift true"); }, seconds(30))) << title();

  // The browser answers success to a text replacement without doing it; the text still arrives.
  Json set = ask({{"op", "element_action"}, {"ref", (*entry)["ref"]}, {"action", "set_text"},
                  {"text", "Ada Lovelace"}});
  ASSERT_EQ(set["ok"], true) << set;
  EXPECT_TRUE(waitUntil([&] { return title().starts_with("typed Ada Lovelace"); }, seconds(30)))
      << title();
  Json focused = ask({{"op", "elements"}, {"role", "entry"}, {"name", "Name"}});
  ASSERT_FALSE(focused["elements"].empty()) << focused;
  EXPECT_EQ(focused["elements"].back()["value"], "Ada Lovelace") << focused;

  // Keys are sent only once the focus is on the element: with another window in front, either
  // the focus moves and the text arrives, or nothing is typed and the answer says so. Never do
  // the keys reach the window in front.
  {
    FixtureWindow front = desktop().startFixture({.geometry = PixelRect{200, 200, 400, 300}});
    ASSERT_TRUE(front.ready());
    ASSERT_TRUE(desktop().x().activate(front.window()));
    front.clearEvents();
    Json elsewhere = ask({{"op", "element_action"}, {"ref", (*entry)["ref"]}, {"action", "set_text"},
                          {"text", "Grace Hopper"}});
    if (elsewhere["ok"] == true) {
      EXPECT_TRUE(title().starts_with("typed Grace Hopper")) << title();
    } else {
      EXPECT_EQ(elsewhere["error"], "action_failed") << elsewhere;
      EXPECT_FALSE(title().starts_with("typed Grace")) << title();
    }
    EXPECT_TRUE(front.eventsNamed("key_press").empty()) << "keys went to the window in front";
  }
  ASSERT_TRUE(waitUntil([&] {
    desktop().x().activate(window, seconds(1));
    return desktop().x().activeWindow() == window;
  }, seconds(30)));

  // Typed text that the element does not take whole (a field of three characters) is a failure.
  const Json* code = findElement(answer, "entry", "Code");
  ASSERT_NE(code, nullptr) << answer;
  Json cut = ask({{"op", "element_action"}, {"ref", (*code)["ref"]}, {"action", "set_text"}, {"text", "abcdef"}});
  EXPECT_EQ(cut["ok"], false) << cut;
  EXPECT_EQ(cut["error"], "action_failed") << cut;
  EXPECT_TRUE(cut["message"].is_string()) << cut;

  Json at = centreOf(*entry);
  at["op"] = "element_at";
  Json hit = desktop().runZivraJson(at.dump(), bus.env());
  ASSERT_EQ(hit["ok"], true) << hit;
  EXPECT_EQ(hit["elements"].back()["ref"], (*entry)["ref"]) << hit;
  firefox->process.stop();
}

// A page of many paragraphs in one level: more calls than the bus lets one connection wait for at
// once. Every paragraph is listed, or the answer says the list is cut and why; none is dropped
// unsaid.
TEST_F(ElementsBrowserTest, ALongPageIsListedWholeOrSaysWhyNot) {
  constexpr int kParagraphs = 7500;
  SessionBus bus(desktop().display());
  ASSERT_TRUE(bus.running());
  TempDir files;
  std::string page = "<!doctype html><html><head><title>Long</title></head><body>";
  for (int i = 0; i < kParagraphs; ++i) page += "<p>Paragraph " + std::to_string(i) + "</p>";
  page += "</body></html>";
  std::optional<PublishingApp> firefox = startFirefox(bus, files, page, true);
  ASSERT_TRUE(firefox) << readFile(files.file("firefox.log")).value_or("");
  const WindowId window = firefox->window;
  auto paragraphs = [](const Json& answer) {
    int n = 0;
    for (const Json& element : answer["elements"]) n += element["role"] == "paragraph";
    return n;
  };
  // The browser builds the page's elements in its own time: asked until all are there, or the
  // answer says the list is cut.
  Json whole = elementsWhen(desktop(), bus.env(),
                            {{"window_id", window}, {"all", true}, {"role", "paragraph"}, {"max_nodes", 20000}},
                            [&](const Json& a) { return a["truncated"] == true || paragraphs(a) == kParagraphs; });
  ASSERT_EQ(whole["ok"], true) << whole.dump().substr(0, 500);
  if (whole["truncated"] == false) {
    EXPECT_EQ(paragraphs(whole), kParagraphs);
  } else {
    EXPECT_FALSE(whole["truncated_by"].empty()) << whole["truncated_by"];
  }
  firefox->process.stop();
}

}  // namespace
}  // namespace zivra::testing
