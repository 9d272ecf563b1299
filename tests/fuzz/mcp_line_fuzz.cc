// One line of zivra-mcp's stdio transport, as a client writes it. Every line gets the answers the
// protocol owes it and no others: one for a request (with its id) and for a line that is not a
// valid message, none for a notification, a response or a blank line; each answer is one
// JSON-RPC 2.0 line. Tool calls run their whole path against the stand-in helper, and the server
// keeps serving: a call queued after the line is answered.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/protocol.h"
#include "mcp/server.h"
#include "tests/fuzz/mcp_fuzz_support.h"

namespace {

// A call whose arguments fail the schema check, so that it is answered without a zivra run.
// Calls run in order: once it is answered, the fuzzed line's call (if any) has been too.
constexpr std::string_view kClosingId = "zivra-fuzz-closing-call";
constexpr std::string_view kClosingCall =
    R"({"jsonrpc":"2.0","id":"zivra-fuzz-closing-call","method":"tools/call",)"
    R"("params":{"name":"click","arguments":{"x":"left"}}})";

[[noreturn]] void fail(const char* why, std::string_view line) {
  std::fprintf(stderr, "%s: %.*s\n", why, static_cast<int>(line.size()), line.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zivra::fuzz::prepareProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zivra::Json;
  namespace mcp = zivra::mcp;
  // The transport reads lines: a line never holds its newline.
  std::string_view line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));

  static const mcp::Options options = zivra::fuzz::serverOptions({});
  std::mutex mutex;
  std::condition_variable closed;
  std::vector<Json> answers;
  bool closingAnswered = false;
  {
    mcp::Server server(options, [&](const std::string& out) {
      zivra::fuzz::checkAnswerLine(out);
      Json answer = Json::parse(out);
      std::lock_guard lock(mutex);
      if (answer["id"] == kClosingId) {
        closingAnswered = true;
        closed.notify_one();
      } else {
        answers.push_back(std::move(answer));
      }
    });
    server.handleLine(line);
    server.handleLine(kClosingCall);
    std::unique_lock lock(mutex);
    closed.wait(lock, [&] { return closingAnswered; });
  }

  bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
  mcp::Message message = mcp::parseMessage(line);
  // A line that reuses the closing call's id stands in for it; its answers prove nothing.
  if (message.id == kClosingId) return 0;
  size_t owed = 0;
  if (!blank && message.kind == mcp::Message::Kind::kRequest) owed = 1;
  if (!blank && message.kind == mcp::Message::Kind::kInvalid) owed = 1;
  if (answers.size() != owed) fail("the line got a wrong number of answers", line);
  if (owed == 1 && message.kind == mcp::Message::Kind::kRequest && answers[0]["id"] != message.id) {
    fail("a request's answer carries another id", line);
  }
  return 0;
}
