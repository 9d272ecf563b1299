// The HTTP sessions: expiry after their idle time, the cap, and sessions in use.
#include "mcp/session_table.h"

#include <gtest/gtest.h>

#include "mcp/server.h"

namespace zivra::mcp {
namespace {

using std::chrono::seconds;
const SessionTable::Clock::time_point kStart{};

TEST(SessionTableTest, UnusedSessionsExpireAfterTheIdleTimeAndOnlyThen) {
  struct Case {
    const char* label;
    seconds busyFor;  // a request of the session under way this long after its opening
    seconds askedAt;  // after the opening
    bool found;
  } cases[] = {
      {"just within the idle time", seconds(0), seconds(59), true},
      {"at the idle time", seconds(0), seconds(60), false},
      {"long after", seconds(0), seconds(100'000), false},
      {"the idle time counts from the last request's end", seconds(50), seconds(109), true},
      {"and runs out after it", seconds(50), seconds(110), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SessionTable table(seconds(60), 10);
    ASSERT_TRUE(table.open("s", std::make_shared<Session>(), kStart));
    table.release("s", kStart);
    if (c.busyFor > seconds(0)) {
      ASSERT_TRUE(table.acquire("s", kStart));
      table.release("s", kStart + c.busyFor);
    }
    EXPECT_EQ(table.acquire("s", kStart + c.askedAt) != nullptr, c.found);
    // An expired session is gone for good, as an ended one is.
    if (!c.found) {
      EXPECT_EQ(table.acquire("s", kStart), nullptr);
    }
  }
}

TEST(SessionTableTest, ASessionWithARequestUnderWayNeitherExpiresNorMakesRoom) {
  SessionTable table(seconds(60), 2);
  auto busy = std::make_shared<Session>();
  ASSERT_TRUE(table.open("busy", busy, kStart));  // its opening request never ends
  ASSERT_TRUE(table.open("idle", std::make_shared<Session>(), kStart + seconds(1)));
  table.release("idle", kStart + seconds(1));
  EXPECT_EQ(table.acquire("busy", kStart + seconds(3600)), busy);

  // At the cap the session unused longest makes room, never one in use.
  ASSERT_TRUE(table.open("new", std::make_shared<Session>(), kStart + seconds(2)));
  EXPECT_EQ(table.acquire("idle", kStart + seconds(2)), nullptr);
  EXPECT_NE(table.acquire("busy", kStart + seconds(2)), nullptr);
  // Every session in use: the next is refused, and nothing was ended for it.
  EXPECT_FALSE(table.open("refused", std::make_shared<Session>(), kStart + seconds(3)));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.acquire("refused", kStart + seconds(3)), nullptr);
}

TEST(SessionTableTest, AtTheCapTheSessionUnusedLongestEnds) {
  SessionTable table(seconds(600), 3);
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(table.open(id, std::make_shared<Session>(), kStart));
  }
  // a was used last, c before it, b earliest.
  table.release("b", kStart + seconds(1));
  table.release("c", kStart + seconds(2));
  table.release("a", kStart + seconds(3));
  ASSERT_TRUE(table.open("d", std::make_shared<Session>(), kStart + seconds(4)));
  EXPECT_EQ(table.acquire("b", kStart + seconds(4)), nullptr);
  for (const char* id : {"a", "c", "d"}) EXPECT_NE(table.acquire(id, kStart + seconds(4)), nullptr) << id;
  EXPECT_EQ(table.size(), 3u);
}

TEST(SessionTableTest, EndedSessionsAreGoneAndExpiredOnesAreNotReportedEnded) {
  SessionTable table(seconds(60), 10);
  ASSERT_TRUE(table.open("s", std::make_shared<Session>(), kStart));
  table.release("s", kStart);
  EXPECT_TRUE(table.end("s", kStart + seconds(1)));
  EXPECT_FALSE(table.end("s", kStart + seconds(1)));
  EXPECT_EQ(table.acquire("s", kStart + seconds(1)), nullptr);
  // A DELETE of an expired session gets 404 as one of an ended session does.
  ASSERT_TRUE(table.open("t", std::make_shared<Session>(), kStart));
  table.release("t", kStart);
  EXPECT_FALSE(table.end("t", kStart + seconds(60)));
  // A request that ends after its session was ended changes nothing.
  table.release("s", kStart + seconds(2));
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace zivra::mcp
