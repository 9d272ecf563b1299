// The live view's pure parts: who has control and when it returns, the events a page is sent,
// the Host names a server without a token answers, and the ops a person may run.
#include <gtest/gtest.h>

#include "mcp/takeover.h"
#include "mcp/view_events.h"
#include "mcp/view_routes.h"

namespace zivra::mcp {
namespace {

using std::chrono::seconds;

// Times are passed in, so a minute of idling is tested without waiting. The steps build on each
// other: each call sees the holder and the last input left by those before it, and `told` gathers
// the changes over the whole run.
TEST(TakeoverTest, OnePersonAtATimeUntilHandedBackOrIdle) {
  Takeover takeover(seconds(60));
  std::vector<std::optional<std::string>> told;
  takeover.setListener([&](const std::optional<std::string>& holder) { told.push_back(holder); });
  const Takeover::Clock::time_point t0{};
  EXPECT_FALSE(takeover.personHasControl(t0));
  EXPECT_FALSE(takeover.touch("ann", t0)) << "input without control";
  EXPECT_TRUE(takeover.take("ann", t0));
  EXPECT_TRUE(takeover.take("ann", t0 + seconds(1))) << "taking again keeps it";
  EXPECT_FALSE(takeover.take("bob", t0 + seconds(2)));
  EXPECT_FALSE(takeover.touch("bob", t0 + seconds(2)));
  takeover.giveBack("bob");
  EXPECT_EQ(takeover.holder(t0 + seconds(2)), "ann") << "only the holder hands back";
  // Input restarts the idle time; 60 s without any returns control.
  EXPECT_TRUE(takeover.touch("ann", t0 + seconds(50)));
  // The last input was at 50 s, so control lasts until 50 + 60 = 110 s: ann still holds it at 109
  // s and has lost it at exactly 110 s.
  EXPECT_EQ(takeover.holder(t0 + seconds(109)), "ann");
  EXPECT_EQ(takeover.idleDeadline(), t0 + seconds(110));
  // This call has to come before the next one. idleDeadline() takes no time, so it is asking for
  // the holder at 110 s that ends the control and clears the deadline.
  EXPECT_EQ(takeover.holder(t0 + seconds(110)), std::nullopt);
  EXPECT_EQ(takeover.idleDeadline(), std::nullopt);
  EXPECT_TRUE(takeover.take("bob", t0 + seconds(111)));
  takeover.giveBack("bob");
  // Only changes are told, an expiry among them. Taking again, bob's refused take and his
  // hand-back without control add no entry.
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"ann", std::nullopt, "bob", std::nullopt}));
}

// A call's start unless the test changes the phase. The point is in desktop units and agrees with
// the arguments: 640 * 1.5 = 960 and 360 * 1.5 = 540 for the frame used below.
Activity click(Source source) {
  Activity a;
  a.call = 4;
  a.tool = "click";
  a.arguments = Json{{"x", 640}, {"y", 360}};
  a.source = source;
  a.session = "2";
  a.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1778000829123));
  a.points = {{960, 540}};
  return a;
}

TEST(ViewEventsTest, StartAndEndOfACallWithItsPointsInTheFrame) {
  // A 1920x1080 display shown at 1280x720.
  const Frame frame{{0, 0, 1920, 1080}, 1280, 720};
  EXPECT_EQ(viewEvent(click(Source::kAgent), frame),
            Json::parse(R"({"phase":"start","call":4,"tool":"click","arguments":{"x":640,"y":360},"source":"agent",
                            "session":"2","time":"2026-05-05T17:07:09.123Z","point":{"x":640,"y":360}})"));
  Activity end = click(Source::kAgent);
  end.phase = Activity::Phase::kEnd;
  // Rounded to the nearest whole millisecond, so 212.6 is sent as 213 and not cut to 212.
  end.durationMs = 212.6;
  end.ok = false;
  end.error = "capture_failed";
  end.settled = Json{{"by", "quiet"}, {"ms", 74}};
  Json event = viewEvent(end, frame);
  EXPECT_EQ(event["duration_ms"], 213);
  EXPECT_EQ(event["ok"], false);
  EXPECT_EQ(event["error"], "capture_failed");
  EXPECT_EQ(event["settled"], end.settled);
  // end.error still holds its text, so this shows that a call that went well reports no error
  // whatever the field says.
  end.ok = true;
  EXPECT_EQ(viewEvent(end, frame)["error"], nullptr);
  // A drag's path; a call without a frame to show it in has no point.
  Activity drag = click(Source::kPerson);
  drag.tool = "drag";
  // The far corner maps back to the picture's last pixel: 1919 / 1.5 = 1279.33 gives 1279, and
  // 1079 / 1.5 = 719.33 gives 719. The first point also serves as the event's "point".
  drag.points = {{0, 0}, {1919, 1079}};
  Json dragged = viewEvent(drag, frame);
  EXPECT_EQ(dragged["point"], Json::parse(R"({"x":0,"y":0})"));
  EXPECT_EQ(dragged["path"], Json::parse(R"([{"x":0,"y":0},{"x":1279,"y":719}])"));
  EXPECT_FALSE(viewEvent(drag, std::nullopt).contains("point"));
}

// The count is of characters, not bytes: the text below has 8 characters but takes 10 bytes in
// UTF-8. Keys a person presses are shown as they are, and so is an agent's text.
TEST(ViewEventsTest, APersonsTypedTextIsOnlyCounted) {
  EXPECT_EQ(shownArguments(Json{{"text", "pässwörd"}}, Source::kPerson), Json::parse(R"({"text":{"characters":8}})"));
  EXPECT_EQ(shownArguments(Json{{"text", "hello"}}, Source::kAgent), Json::parse(R"({"text":"hello"})"));
  EXPECT_EQ(shownArguments(Json{{"keys", "ctrl+c"}}, Source::kPerson), Json::parse(R"({"keys":"ctrl+c"})"));
}

// The whole host has to match, with or without a port: a name that merely begins with a loopback
// name or address is refused, as are an address of three parts, a part above 255 and an unclosed
// bracket.
TEST(ViewRoutesTest, LoopbackHostNames) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8080", true},   {"127.0.0.1", true},         {"127.8.9.10:1", true},
      {"localhost:8080", true},   {"[::1]:8080", true},        {"[::1]", true},
      {"rebound.example:8080", false}, {"localhost.evil:80", false}, {"127.0.0.1.evil:80", false},
      {"128.0.0.1:80", false},    {"127.0.0:80", false},       {"127.0.0.256", false},
      {"[::2]:80", false},        {"", false},                 {"[::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(hostIsLoopback(c.host), c.loopback);
  }
}

TEST(ViewRoutesTest, APersonsOpsAndTheToolsTheyRunAs) {
  const struct {
    const char* op;
    const char* tool;
  } cases[] = {{"move", "move"}, {"click", "click"}, {"drag", "drag"}, {"scroll", "scroll"}, {"press", "key"}, {"type", "type"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    const Tool* tool = personTool(c.op);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->name, c.tool);
    EXPECT_TRUE(actsOnDesktop(*tool));
  }
  // "key" is the name of a tool, not of an op: a person's op for it is "press".
  for (const char* op : {"open_app", "key", "mouse_down", "screenshot", ""}) EXPECT_EQ(personTool(op), nullptr) << op;
  // What a person who has control refuses the agent: acting, not looking.
  for (const char* name : {"screenshot", "windows", "elements", "element_at", "displays", "wait", "cursor_position", "probe"}) {
    EXPECT_FALSE(actsOnDesktop(*findTool(name))) << name;
  }
  for (const char* name : {"open_app", "activate", "element_action", "mouse_down", "mouse_up", "key"}) {
    EXPECT_TRUE(actsOnDesktop(*findTool(name))) << name;
  }
}

}  // namespace
}  // namespace zivra::mcp
