/*
 * Lets fuzz targets run the MCP server without a desktop: a shell script that gives one fixed
 * answer takes the helper's place, and a token file is written beside it. `prepareProcess` has to
 * run before a server uses either file, and registers their removal at exit. `serverOptions` then
 * points the server at the script, and `checkAnswerLine` aborts on a malformed answer, which
 * libFuzzer records as a crash.
 */
#include "tests/fuzz/mcp_fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <variant>

#include "base/json.h"

namespace zivra::fuzz {
namespace {

// The stand-in's one response: what zivra answers, trimmed to the members the server reads.
constexpr std::string_view kCannedResponse =
    R"({"ok":true,"op":"any","secure_input":false,"version":"3",)"
    R"("display":{"bounds":{"x":0,"y":0,"width":1920,"height":1080},"is_main":true,"index":0,)"
    R"("pixel_width":1920,"pixel_height":1080,"scale":1.0},)"
    R"("displays":[{"bounds":{"x":0,"y":0,"width":1920,"height":1080},"is_main":true,"index":0,)"
    R"("pixel_width":1920,"pixel_height":1080,"scale":1.0}],)"
    R"("cursor":{"x":960,"y":540},"frontmost":{"name":"fixture","pid":1},)"
    R"("screenshot":{"width":1280,"height":720,"media_type":"image/jpeg","data":"/9j/4AAQ"},)"
    R"("window":{"bounds":{"x":10,"y":20,"width":300,"height":200}},)"
    R"("elements":[{"role":"push button","name":"OK","bounds":{"x":15,"y":25,"width":40,"height":20}}]})";

// The process id keeps fuzzers running side by side from overwriting each other's files.
std::string scratchPath(std::string_view name) {
  return "/dev/shm/zivra-fuzz-" + std::to_string(getpid()) + "-" + std::string(name);
}

const std::string& helperPath() {
  static const std::string path = scratchPath("helper");
  return path;
}

void fail(const char* why, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", why, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void removeScratch() {
  unlink(helperPath().c_str());
  unlink(tokenFile().c_str());
}

}  // namespace

const std::string& tokenFile() {
  static const std::string path = scratchPath("token");
  return path;
}

void prepareProcess() {
  // With the signal ignored, a write to a closed pipe returns an error instead of ending the
  // fuzzer.
  std::signal(SIGPIPE, SIG_IGN);
  {
    std::ofstream helper(helperPath(), std::ios::trunc);
    // Reads the request to its end, so that the server's write never meets a closed pipe.
    helper << "#!/bin/sh\ncat >/dev/null\nprintf '%s\\n' '" << kCannedResponse << "'\n";
    std::ofstream token(tokenFile(), std::ios::trunc);
    token << kToken << "\n";
    if (!helper || !token) fail("cannot write the fuzz scratch files", helperPath());
  }
  if (chmod(helperPath().c_str(), 0700) != 0) fail("cannot make the stand-in executable", helperPath());
  // Registered after both path strings were first used, so they are destroyed only after
  // `removeScratch` has read them.
  std::atexit(removeScratch);
}

mcp::Options serverOptions(std::vector<std::string> args) {
  args.insert(args.end(), {"--helper", helperPath()});
  auto parsed = mcp::parseOptions(args);
  // The pointer reaches into the local `parsed`, which is why the options are returned by value.
  auto* options = std::get_if<mcp::Options>(&parsed);
  if (!options) fail("the fuzz target's own options do not parse", args.front());
  // A call that hangs is reported by libFuzzer's own timeout long before this.
  options->deadline = std::chrono::milliseconds(5000);
  return *options;
}

void checkAnswerLine(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) fail("an answer spans lines", line);
  // Without exceptions, text that is not JSON gives a discarded value, which the object check
  // below also catches.
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) fail("an answer is not a JSON object", line);
  if (message.value("jsonrpc", "") != "2.0") fail("an answer is not JSON-RPC 2.0", line);
  // The two `contains` calls are equal when both members are present or both are absent, so one
  // comparison refuses either case.
  if (!message.contains("id") || message.contains("result") == message.contains("error")) {
    fail("an answer is neither one result nor one error for an id", line);
  }
}

}  // namespace zivra::fuzz
