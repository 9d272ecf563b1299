// A bare or odd environment: HOME and the XDG variables unset, empty, relative, pointing at
// files or at nothing, the locale and PATH gone. The ops that read them (application lookup and
// launch, window inventory, capture) answer as they always do, in one well-formed line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/desktop/desktop.h"

namespace zivra::testing {
namespace {

const std::vector<std::string> kVariables = {
    "HOME",   "XDG_DATA_HOME",   "XDG_DATA_DIRS",  "XDG_RUNTIME_DIR",
    "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "LANG",
    "LC_ALL", "LC_MESSAGES",     "LANGUAGE"};

// Every variable above set to `value` (none: unset).
Env allSetTo(const std::optional<std::string>& value) {
  Env env;
  for (const std::string& name : kVariables) env[name] = value;
  return env;
}

Env with(Env env, const Env& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

class EnvironmentTest : public DesktopTest {};

TEST_F(EnvironmentTest, UnsetEmptyOrOddHomeAndXdgVariables) {
  TempDir scratch;
  ASSERT_TRUE(writeFile(scratch.file("a-file"), "not a directory"));
  const struct {
    const char* name;
    Env env;
  } environments[] = {
      {"all unset", allSetTo(std::nullopt)},
      {"all unset, PATH too", with(allSetTo(std::nullopt), {{"PATH", std::nullopt}})},
      {"all empty", allSetTo("")},
      {"all relative", allSetTo("relative/dir")},
      {"all a regular file", allSetTo(scratch.file("a-file"))},
      {"all missing directories", allSetTo(scratch.file("missing"))},
      {"separators only", with(allSetTo(std::nullopt), {{"XDG_DATA_DIRS", ":::"}, {"HOME", "/"}})},
      {"a huge data path list",
       with(allSetTo(std::nullopt),
            {{"XDG_DATA_DIRS", "/" + std::string(100'000, 'd') + ":/usr/share"},
             {"XDG_DATA_HOME", "/" + std::string(5'000, 'h')}})},
      {"odd locale",
       with(allSetTo(std::nullopt), {{"LANG", "xx_YY.BOGUS@none"}, {"LC_ALL", "\xff\xfe"}})},
  };
  // Requests whose answers the environment may change but never the shape of.
  const std::vector<std::string> requests = {
      R"({"op":"resolve_app","app":"vim"})",
      R"({"op":"resolve_app","app":"org.example.None"})",
      R"({"op":"open_app","app":"no-such-application"})",
      R"({"op":"windows","bundle_id":"vim"})",
      R"({"op":"probe","x":10,"y":10})",
      R"({"op":"screenshot","settle_ms":0,"capture":{"max_long_side":160}})",
  };
  int runs = 0;
  for (const auto& e : environments) {
    SCOPED_TRACE(e.name);
    for (const std::string& request : requests) {
      SCOPED_TRACE(request);
      RunResult run = desktop().runZivra(request, e.env);
      ++runs;
      ASSERT_TRUE(wellFormedResponse(run));
      Json response = parseResponse(run);
      std::string op = Json::parse(request)["op"];
      if (op == "open_app") {
        EXPECT_EQ(response, (Json{{"ok", false}, {"error", "app_not_found"}}));
      } else if (op == "resolve_app") {
        EXPECT_EQ(response.value("op", ""), "resolve_app") << response;
        if (!response.value("ok", false)) {
          EXPECT_EQ(response.value("error", ""), "app_not_found");
        }
      } else {
        // Nothing these ops do depends on those variables.
        EXPECT_EQ(response.value("ok", false), true) << response.dump().substr(0, 300);
      }
    }
  }
  RecordProperty("helper_runs", runs);
}

}  // namespace
}  // namespace zivra::testing
