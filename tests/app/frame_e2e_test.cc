// The request frame end to end: the real binary, one line out, exit status 0, stderr empty.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

// The same message answers text that is not JSON and valid JSON that is not an object.
constexpr const char* kNotAnObject = "bad_request: expected a JSON object";

// Adds nothing to DesktopTest; it gives these tests a suite name of their own.
class FrameTest : public DesktopTest {};

// The second and fourth cases differ only in extraArgs: with {""} the program does get a first
// argument, an empty one, and must fail on it instead of turning to the valid request on standard
// input.
TEST_F(FrameTest, RequestFromArgumentOrStandardInput) {
  struct Case {
    const char* label;
    std::string argument;
    std::optional<std::string> input;
    std::vector<std::string> extraArgs;
    std::string expectedOp;  // empty: the bad-request failure
  } cases[] = {
      {"argument", R"({"op":"version"})", std::nullopt, {}, "version"},
      {"standard input", "", R"({"op":"version"})", {}, "version"},
      {"second argument ignored, stdin unread", R"({"op":"version"})", R"({"op":"displays"})",
       {"garbage"}, "version"},
      {"empty first argument beats a valid stdin", "", R"({"op":"version"})", {""}, ""},
      {"empty standard input", "", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult run = desktop().runZivra(c.argument, {}, c.input, c.extraArgs);
    // Parsing makes sense only once the run is known to be well formed, so a bad run ends the test
    // here.
    ASSERT_TRUE(wellFormedResponse(run));
    Json response = parseResponse(run);
    if (c.expectedOp.empty()) {
      // Compares the whole object, so the failure may carry no "op" key.
      EXPECT_EQ(response, (Json{{"ok", false}, {"error", kNotAnObject}}));
    } else {
      EXPECT_EQ(response["op"], c.expectedOp);
      EXPECT_EQ(response["ok"], true);
    }
  }
}

// Covers bad syntax, wrong top-level types, broken encoding and sheer size. In the UTF-8 case 0xc3
// opens a two-byte sequence that 0x28 cannot continue. The deep cases would exhaust the stack of a
// parser that recursed without a limit, and then there would be no answer line at all.
TEST_F(FrameTest, MalformedRequestsGetOneFailureLine) {
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"not JSON", "op=version"},
      {"comment", "{\"op\":\"version\" /* hi */}"},
      {"trailing comma", R"({"op":"version",})"},
      {"array", R"([{"op":"version"}])"},
      {"string", R"("version")"},
      {"number", "3"},
      {"invalid UTF-8", "{\"op\":\"vers\xc3\x28ion\"}"},
      {"megabytes of garbage", std::string(4 << 20, 'x')},
      {"deep nesting", std::string(400000, '[') + std::string(400000, ']')},
      {"deep objects", [] {
         // Each level opens with five characters and closes with one, so 100000 levels make 600001
         // bytes with the "1" in the middle.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{\"a\":";
         return s + "1" + std::string(100000, '}');
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Large texts go through standard input: argument length is limited by the kernel.
    RunResult run = desktop().runZivra("", {}, c.text);
    ASSERT_TRUE(wellFormedResponse(run));
    EXPECT_EQ(parseResponse(run), (Json{{"ok", false}, {"error", kNotAnObject}}));
  }
}

// The error repeats the op after lower-casing: "DOUBLE-CLICK" comes back as "double-click". For "
// version" the message has two spaces, its own and the op's, and for an op that is no string it
// ends in a space.
TEST_F(FrameTest, OpIsLowerCasedAndMatchedExactly) {
  struct Case {
    std::string request;
    Json expected;  // the whole response for failures, the op for successes
  } cases[] = {
      {R"({"op":"VERSION"})", "version"},
      {R"({"op":"Version","extra":[1,2]})", "version"},
      {R"({"op":" version"})", Json{{"ok", false}, {"error", "bad_request: unknown op  version"}}},
      {R"({"op":"versions"})", Json{{"ok", false}, {"error", "bad_request: unknown op versions"}}},
      {R"({"op":"DOUBLE-CLICK"})", Json{{"ok", false}, {"error", "bad_request: unknown op double-click"}}},
      {R"({"op":42})", Json{{"ok", false}, {"error", "bad_request: unknown op "}}},
      {R"({"op":null})", Json{{"ok", false}, {"error", "bad_request: unknown op "}}},
      {R"({"op":true})", Json{{"ok", false}, {"error", "bad_request: unknown op "}}},
      {R"({})", Json{{"ok", false}, {"error", "bad_request: unknown op "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Json response = desktop().runZivraJson(c.request);
    // The type of the expected value picks the check: a string is the op of a success, an object
    // is the complete failure.
    if (c.expected.is_string()) {
      EXPECT_EQ(response["ok"], true);
      EXPECT_EQ(response["op"], c.expected);
    } else {
      EXPECT_EQ(response, c.expected);
    }
  }
}

// Comparing the whole object makes an added key fail as surely as a missing one.
TEST_F(FrameTest, VersionHasExactlyFourKeys) {
  Json response = desktop().runZivraJson(R"({"op":"version"})");
#if defined(__x86_64__)
  // The architecture is the one this test was compiled for, so the test and the binary it runs
  // must be built for the same one.
  const char* arch = "x86_64";
#else
  const char* arch = "arm64";
#endif
  EXPECT_EQ(response, (Json{{"ok", true}, {"op", "version"}, {"version", "3"}, {"arch", arch}}));
}

TEST_F(FrameTest, PermissionsOnANormalServer) {
  EXPECT_EQ(desktop().runZivraJson(R"({"op":"permissions"})"),
            (Json{{"ok", true},
                  {"op", "permissions"},
                  {"permissions", {{"screen", true}, {"accessibility", true}}}}));
  EXPECT_EQ(desktop().runZivraJson(R"({"op":"request_screen_access"})"),
            (Json{{"ok", true}, {"op", "request_screen_access"}, {"granted", true}}));
}

// Starts a desktop of its own because XTEST has to be off from the start. Without it input cannot
// be injected, while the screen can still be read, so only "accessibility" turns false.
TEST(FrameWithoutXtest, AccessibilityIsFalse) {
  TestDesktop untrusted;
  ASSERT_TRUE(untrusted.start({.width = 640, .height = 480, .xtest = false, .windowManager = false}))
      << untrusted.startLog();
  EXPECT_EQ(untrusted.runZivraJson(R"({"op":"permissions"})")["permissions"],
            (Json{{"screen", true}, {"accessibility", false}}));
}

// Having no server is an answer here, not an error: "ok" stays true, the list of displays is empty
// and the permissions are false.
TEST(FrameWithoutServer, EmptyAnswersAndFalsePermissions) {
  struct Case {
    const char* request;
    Json expected;
  } cases[] = {
      {R"({"op":"permissions"})",
       Json{{"ok", true}, {"op", "permissions"}, {"permissions", {{"screen", false}, {"accessibility", false}}}}},
      {R"({"op":"displays"})", Json{{"ok", true}, {"op", "displays"}, {"displays", Json::array()}}},
      {R"({"op":"request_screen_access"})",
       Json{{"ok", true}, {"op", "request_screen_access"}, {"granted", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RunResult run = runZivraWithoutDisplay(c.request);
    ASSERT_TRUE(wellFormedResponse(run));
    EXPECT_EQ(parseResponse(run), c.expected);
  }
  // A display that names no server behaves the same.
  RunResult run = runZivraWithoutDisplay(R"({"op":"permissions"})", {{"DISPLAY", ":4095"}});
  ASSERT_TRUE(wellFormedResponse(run));
  EXPECT_EQ(parseResponse(run)["permissions"]["accessibility"], false);
}

}  // namespace
}  // namespace zivra::testing

namespace zivra::testing {
namespace {

// Keeps its own desktop, since it kills the server and no other test could use it afterwards.
TEST(FrameLostConnection, ServerDyingMidRunStillGivesOneFailureLine) {
  TestDesktop doomed;
  ASSERT_TRUE(doomed.start({.width = 640, .height = 480, .windowManager = false})) << doomed.startLog();
  // "wait" connects, then settles for two seconds before it reads the desktop again. Its
  // standard output and error both go to the log, so the log must hold exactly one line.
  TempDir dir;
  std::string log = dir.path() + "/out";
  Process helper = Process::start({zivraPath(), R"({"op":"wait","settle_ms":2000})"},
                                  environmentWith({{"DISPLAY", doomed.display()}}), log);
  // 700 ms gives the helper time to start and connect, and still falls well inside its 2000 ms
  // pause, so the server is gone when the helper next needs it.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  doomed.killServer();
  // The exit status stays 0 although the operation failed; the failure is told only in the output
  // line. The 30 seconds bound a helper that hangs.
  EXPECT_EQ(helper.wait(std::chrono::seconds(30)), 0);
  std::ifstream in(log);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares the exact text, so a message from the X library on standard error, a second line or a
  // missing newline would fail. Unlike a bad request, this failure names its "op".
  EXPECT_EQ(output, R"({"error":"display_connection_lost","ok":false,"op":"wait"})" "\n");
}

}  // namespace
}  // namespace zivra::testing
