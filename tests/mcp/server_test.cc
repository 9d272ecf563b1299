// The server's queue as watchers of the desktop see it, with the fake zivra (fake_zivra.sh) as
// the helper: a call refused for its session's bound is answered at once and still published.
#include "mcp/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace zivra::mcp {
namespace {

using namespace std::chrono_literals;

// Lines and records arriving from the server's threads, and a wait for the one wanted.
class Collected {
 public:
  void add(Json item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    arrived_.notify_all();
  }
  // The first item that `matches`, waiting up to 10 s for it; null when none came.
  Json await(const std::function<bool(const Json&)>& matches) {
    std::unique_lock lock(mutex_);
    Json found;
    arrived_.wait_for(lock, 10s, [&] {
      for (const Json& item : items_) {
        if (matches(item)) found = item;
      }
      return !found.is_null();
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> items_;
};

std::string typeCall(int id, const char* text) {
  return serialize(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                        {"params", {{"name", "type"}, {"arguments", {{"text", text}}}}}});
}

TEST(ServerTest, ACallPastItsSessionsBoundIsAnsweredAtOnceAndWatchersSeeItsStartAndEnd) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zivra-server-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "mode") << "hang\n";
  setenv("FAKE_ZIVRA_MODE_FILE", (dir / "mode").c_str(), 1);
  setenv("FAKE_ZIVRA_LOG", (dir / "log").c_str(), 1);

  Options options;
  options.helper = ZIVRA_FAKE_HELPER;
  options.maxQueuedCalls = 1;
  Collected stdioAnswers, answers, records;
  Server server(options, [&](const std::string& line) { stdioAnswers.add(Json::parse(line)); });
  server.activity().subscribe([&](const Activity& a) {
    records.add(Json{{"end", a.phase == Activity::Phase::kEnd}, {"text", a.arguments.value("text", "")},
                     {"session", a.session}, {"error", a.error}});
  });
  auto reply = [&](const std::string& line) { answers.add(Json::parse(line)); };
  std::shared_ptr<Session> session = server.openSession();
  auto record = [&](const char* text, bool end) {
    return records.await([&](const Json& r) { return r["text"] == text && r["end"] == end; });
  };

  server.handleLine(typeCall(1, "running"), session, reply);
  ASSERT_FALSE(record("running", false).is_null());  // it hangs
  server.handleLine(typeCall(2, "waiting"), session, reply);
  server.handleLine(typeCall(3, "refused"), session, reply);
  Json refused = answers.await([](const Json& a) { return a["id"] == 3; });
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["content"][0]["text"],
            "too many calls waiting: this client has 1 calls queued already; send more once they are answered");
  EXPECT_EQ(record("refused", false)["session"], session->label);
  EXPECT_EQ(record("refused", true)["error"], refused["result"]["content"][0]["text"]);

  // Standard input's one client has no bound: both of these wait, and are answered in turn.
  server.handleLine(typeCall(4, "stdio one"));
  server.handleLine(typeCall(5, "stdio two"));
  std::ofstream(dir / "mode") << "ok\n";
  server.handleLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", session, reply);
  EXPECT_EQ(record("running", true)["error"], "cancelled");
  for (int id : {4, 5}) {
    Json answer = stdioAnswers.await([&](const Json& a) { return a["id"] == id; });
    EXPECT_FALSE(answer.is_null()) << id;
    EXPECT_FALSE(answer["result"].contains("isError")) << id;
  }
  EXPECT_FALSE(answers.await([](const Json& a) { return a["id"] == 2; }).is_null());
  server.finish();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zivra::mcp
