// When a settle wait ends, as a pure function of its rule and of the latest change seen.
#include "capture/settle.h"

#include <gtest/gtest.h>

namespace zivra::capture {
namespace {

TEST(SettleEnd, QuietAfterTheLatestChangeElseTheReactionWindowNeverPastTheLimit) {
  // A rule of the defaults: quiet 60, reaction 150, limit 2000, 250 once a window has appeared.
  const SettleRule rule{.quiet = Millis(60), .react = Millis(150), .limit = Millis(2000)};
  struct Case {
    std::string name;
    SettleRule rule;
    std::optional<Millis> lastChange;
    Millis at;
    SettleEnd by;
    bool windowAppeared = false;
  } cases[] = {
      {"nothing changed", rule, std::nullopt, Millis(150), SettleEnd::kNoChange},
      {"changed while acting", rule, Millis(0), Millis(60), SettleEnd::kQuiet},
      {"changed later than the reaction window", rule, Millis(400), Millis(460), SettleEnd::kQuiet},
      {"quiet would pass the limit", rule, Millis(1950), Millis(2000), SettleEnd::kLimit},
      {"quiet ends right at the limit", rule, Millis(1940), Millis(2000), SettleEnd::kQuiet},
      {"no reaction window", {Millis(60), Millis(0), Millis(2000)}, std::nullopt, Millis(0), SettleEnd::kNoChange},
      {"limit shorter than the reaction window", {Millis(60), Millis(150), Millis(100)}, std::nullopt, Millis(100),
       SettleEnd::kLimit},
      {"limit zero", {Millis(60), Millis(150), Millis(0)}, Millis(0), Millis(0), SettleEnd::kLimit},
      {"a new window: the window's quiet interval", rule, Millis(90), Millis(340), SettleEnd::kQuiet, true},
      {"a new window, a longer quiet interval asked", {Millis(400), Millis(150), Millis(2000)}, Millis(90),
       Millis(490), SettleEnd::kQuiet, true},
      {"a new window near the limit", rule, Millis(1800), Millis(2000), SettleEnd::kLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettlePoint end = settleEnd(c.rule, c.lastChange, c.windowAppeared);
    EXPECT_EQ(end.at.count(), c.at.count());
    EXPECT_EQ(settleEndName(end.by), settleEndName(c.by));
  }
}

}  // namespace
}  // namespace zivra::capture
