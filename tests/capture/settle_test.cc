// When a settle wait ends, as a pure function of its rule and of the latest change seen.
#include "capture/settle.h"

#include <gtest/gtest.h>

namespace zivra::capture {
namespace {

TEST(SettleEnd, QuietAfterTheLatestChangeElseTheReactionWindowNeverPastTheLimit) {
  const SettleRule rule{.quiet = Millis(60), .react = Millis(150), .limit = Millis(2000)};
  struct Case {
    std::string name;
    SettleRule rule;
    std::optional<Millis> lastChange;
    Millis at;
    SettleEnd by;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettlePoint end = settleEnd(c.rule, c.lastChange);
    EXPECT_EQ(end.at.count(), c.at.count());
    EXPECT_EQ(settleEndName(end.by), settleEndName(c.by));
  }
}

}  // namespace
}  // namespace zivra::capture
