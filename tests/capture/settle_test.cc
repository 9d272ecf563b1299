// When a settle wait ends, as a pure function of its rule and of what it has seen.
#include "capture/settle.h"

#include <gtest/gtest.h>

namespace zivra::capture {
namespace {

TEST(SettleEnd, QuietAfterTheLatestChangeElseTheReactionWindowNeverPastTheLimit) {
  // The defaults: quiet 60, reaction 150, limit 2000, quiet 250 once a window has appeared.
  const SettleRule rule{.quiet = Millis(60), .react = Millis(150), .limit = Millis(2000)};
  // A reaction: drawing after the op acted. Drawing while it acted, or a caret's blink, is
  // drawing without a reaction.
  const auto reaction = [](double at) { return SettleSeen{.lastChange = Millis(at), .reacted = true}; };
  const auto noReaction = [](double at) { return SettleSeen{.lastChange = Millis(at)}; };
  const auto window = [](double at) {
    return SettleSeen{.lastChange = Millis(at), .reacted = true, .windowAppeared = true};
  };
  struct Case {
    std::string name;
    SettleRule rule;
    SettleSeen seen;
    Millis at;
    SettleEnd by;
  } cases[] = {
      {"nothing drawn", rule, {}, Millis(150), SettleEnd::kNoChange},
      {"drawn while acting only: the reaction window runs on", rule, noReaction(0), Millis(150), SettleEnd::kQuiet},
      {"a caret blinked late in the reaction window", rule, noReaction(120), Millis(180), SettleEnd::kQuiet},
      {"a reaction soon after acting", rule, reaction(40), Millis(100), SettleEnd::kQuiet},
      {"a reaction later than the reaction window", rule, reaction(400), Millis(460), SettleEnd::kQuiet},
      {"quiet would pass the limit", rule, reaction(1950), Millis(2000), SettleEnd::kLimit},
      {"quiet ends right at the limit", rule, reaction(1940), Millis(2000), SettleEnd::kQuiet},
      {"no reaction window", {Millis(60), Millis(0), Millis(2000)}, {}, Millis(0), SettleEnd::kNoChange},
      {"limit shorter than the reaction window", {Millis(60), Millis(150), Millis(100)}, {}, Millis(100),
       SettleEnd::kLimit},
      {"limit zero", {Millis(60), Millis(150), Millis(0)}, noReaction(0), Millis(0), SettleEnd::kLimit},
      {"a new window: the window's quiet interval", rule, window(90), Millis(340), SettleEnd::kQuiet},
      {"a new window, a longer quiet interval asked", {Millis(400), Millis(150), Millis(2000)}, window(90),
       Millis(490), SettleEnd::kQuiet},
      {"a new window near the limit", rule, window(1800), Millis(2000), SettleEnd::kLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettlePoint end = settleEnd(c.rule, c.seen);
    EXPECT_EQ(end.at.count(), c.at.count());
    EXPECT_EQ(settleEndName(end.by), settleEndName(c.by));
  }
}

}  // namespace
}  // namespace zivra::capture
