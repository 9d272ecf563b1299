// The order tool calls of several sessions run in, and what each session has waiting.
#include "mcp/call_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "mcp/server.h"

namespace zivra::mcp {
namespace {

// Plays a script of words against a queue: "a1" queues call a1 of session a, "." runs the next
// call, "-a1" cancels a1. Returns the calls in the order they ran, the last ones after the script.
std::string play(CallQueue& queue, std::map<char, std::shared_ptr<Session>>& sessions, const std::string& script) {
  std::string order;
  auto run = [&] {
    if (std::optional<Call> call = queue.pop()) order += (order.empty() ? "" : " ") + call->id.get<std::string>();
  };
  std::istringstream words(script);
  for (std::string word; words >> word;) {
    if (word == ".") {
      run();
      continue;
    }
    bool cancelling = word.front() == '-';
    if (cancelling) word.erase(0, 1);
    std::shared_ptr<Session>& session = sessions[word.front()];
    if (!session) session = std::make_shared<Session>();
    if (cancelling) {
      EXPECT_TRUE(queue.cancel(session.get(), word)) << word;
    } else {
      queue.push(Call{word, nullptr, Json::object(), session, {}});
    }
  }
  while (!queue.empty()) run();
  return order;
}

TEST(CallQueueTest, SessionsTakeTurns) {
  struct Case {
    const char* label;
    const char* script;
    const char* order;
  } cases[] = {
      {"one session keeps its order", "a1 a2 a3", "a1 a2 a3"},
      {"sessions alternate, whoever sent first", "a1 a2 a3 b1 b2", "a1 b1 a2 b2 a3"},
      {"a session that just had its turn waits behind the others", "a0 . a1 a2 b1 c1", "a0 b1 c1 a1 a2"},
      {"a quiet session saves up no turns", "a1 . a2 . a3 . c1 c2 c3 a4", "a1 a2 a3 c1 c2 a4 c3"},
      {"a cancelled call gives up its place", "a1 a2 b1 -a1 b2", "b1 a2 b2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CallQueue queue;
    std::map<char, std::shared_ptr<Session>> sessions;
    EXPECT_EQ(play(queue, sessions, c.script), c.order);
  }
}

TEST(CallQueueTest, CountsTheCallsEachSessionHasWaiting) {
  CallQueue queue;
  std::map<char, std::shared_ptr<Session>> sessions;
  auto waiting = [&](char session) { return queue.waitingOf(sessions[session].get()); };
  std::istringstream script("a1 a2 a3 b1");
  for (std::string word; script >> word;) {
    std::shared_ptr<Session>& session = sessions[word.front()];
    if (!session) session = std::make_shared<Session>();
    queue.push(Call{word, nullptr, Json::object(), session, {}});
  }
  EXPECT_EQ(waiting('a'), 3u);
  EXPECT_EQ(waiting('b'), 1u);
  EXPECT_EQ(queue.pop()->id, "a1");  // running: no longer waiting
  EXPECT_EQ(waiting('a'), 2u);
  EXPECT_TRUE(queue.cancel(sessions['a'].get(), "a3"));
  EXPECT_FALSE(queue.cancel(sessions['b'].get(), "a2"));  // another session's call
  EXPECT_EQ(waiting('a'), 1u);
  queue.clear();
  EXPECT_EQ(waiting('a'), 0u);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace zivra::mcp
