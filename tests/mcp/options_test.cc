// The server's command line.
#include "mcp/options.h"

#include <gtest/gtest.h>

namespace zivra::mcp {
namespace {

// Checks how command-line arguments become settings, which values are refused, and that the help
// text names the options. Parsing gives one of three results: the filled options, an error text,
// or a request for help, so each test first asks which one it holds before reading it. Further
// tests cover the address syntax for HTTP, the limits that only apply with HTTP, and how the
// waiting mode follows from two options together. Each parse starts anew, and no state passes
// between tests.
TEST(OptionsTest, EveryOptionIsReadAndBadValuesAreRefused) {
  // The arguments mix the two spellings, "--name value" and "--name=value", as both must be read
  // alike.
  auto parsed = parseOptions({"--max-long-side", "800", "--format=png", "--quality", "0.5",
                              "--max-image-bytes", "30000", "--settle-ms", "0", "--still-ms=500",
                              "--exclude-app", "xterm", "--exclude-app", "org.a.B", "--helper",
                              "/x/zivra", "--no-auto-screenshot", "--deadline-ms", "250", "--record",
                              "/tmp/run 1", "--record-max-mb=64"});
  // The error text is fetched only when the assertion fails, so the get does not throw on a
  // successful parse.
  ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
  const Options& o = std::get<Options>(parsed);
  EXPECT_EQ(o.maxLongSide, 800);
  EXPECT_EQ(o.format, "png");
  EXPECT_EQ(o.quality, 0.5);
  EXPECT_EQ(o.maxImageBytes, 30000);
  EXPECT_EQ(o.settleMs, 0);
  EXPECT_EQ(o.stillMs, 500);
  // A repeated option adds to the list in the order given instead of replacing the earlier value.
  EXPECT_EQ(o.excludeApps, (std::vector<std::string>{"xterm", "org.a.B"}));
  EXPECT_EQ(o.helper, "/x/zivra");
  EXPECT_FALSE(o.autoScreenshot);
  EXPECT_EQ(o.deadline, std::chrono::milliseconds(250));
  // The space stays in the path, since each argument is taken whole and not split again.
  EXPECT_EQ(o.recordDir, "/tmp/run 1");
  EXPECT_EQ(o.recordMaxMb, 64);

  Options defaults = std::get<Options>(parseOptions({}));
  EXPECT_EQ(defaults.maxLongSide, 1280);
  EXPECT_TRUE(defaults.autoScreenshot);
  EXPECT_EQ(defaults.deadline, std::chrono::seconds(60));
  // These have no preset value: each tests false until its option is given, so "not given" can be
  // told from a chosen value.
  EXPECT_FALSE(defaults.format || defaults.quality || defaults.settleMs || defaults.stillMs || defaults.recordDir ||
               defaults.recordMaxMb);

  // Each list must fail as a whole. The cases cover values out of range, trailing text as in
  // "12x", a missing or empty value, and an unknown name. The last one has a valid size but lacks
  // "--record", which it depends on; the fractional size comes with "--record" so that only the
  // fraction can be at fault.
  const std::vector<std::string> bad[] = {
      {"--max-long-side", "0"}, {"--max-long-side", "12x"}, {"--format", "gif"},
      {"--quality", "0"},       {"--quality", "2"},         {"--settle-ms", "-1"},
      {"--settle-ms", "6000"},  {"--still-ms", "3001"},     {"--exclude-app", ""},
      {"--max-image-bytes"},    {"--frobnicate"},            {"--helper="},
      {"--record", ""},         {"--record-max-mb", "0"},   {"--record", "d", "--record-max-mb", "1.5"},
      {"--record-max-mb", "64"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    EXPECT_TRUE(std::holds_alternative<std::string>(parseOptions(args)));
  }
  // The help request takes the place of the options, even after a valid setting has been read.
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseOptions({"--settle-ms", "5", "--help"})));
}

// A bare port gets the loopback host, so listening on other interfaces has to be asked for. An
// IPv6 host must be in brackets, which are removed from the result; without them "::1:8080" does
// not show where the host ends. Port 0 is accepted, 65536 is past the 16-bit range, and a host
// without a port is refused.
TEST(OptionsTest, HttpAddressIsAPortWithAnOptionalHost) {
  struct Case {
    const char* text;
    std::optional<HttpAddress> address;
  } cases[] = {
      {"8080", HttpAddress{"127.0.0.1", 8080}},
      {"0", HttpAddress{"127.0.0.1", 0}},
      {"0.0.0.0:8080", HttpAddress{"0.0.0.0", 8080}},
      {"desk-3.example:80", HttpAddress{"desk-3.example", 80}},
      {"[::1]:9000", HttpAddress{"::1", 9000}},
      {"[::]:9000", HttpAddress{"::", 9000}},
      {"", std::nullopt},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"host:", std::nullopt},
      {":8080", std::nullopt},
      {"::1:8080", std::nullopt},
      {"[::1]", std::nullopt},
      {"a b:80", std::nullopt},
      {"http://host:80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHttpAddress(c.text), c.address);
  }

  auto parsed = parseOptions({"--http", "0.0.0.0:8080", "--token-file", "/run/token", "--allow-origin",
                              "https://a.example", "--allow-origin=http://b.example"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
  const Options& o = std::get<Options>(parsed);
  EXPECT_EQ(o.http, (HttpAddress{"0.0.0.0", 8080}));
  EXPECT_EQ(o.tokenFile, "/run/token");
  EXPECT_EQ(o.allowedOrigins, (std::vector<std::string>{"https://a.example", "http://b.example"}));
  EXPECT_FALSE(std::get<Options>(parseOptions({})).http);
  // The first list spells out its type because the loop cannot deduce one from bare braces. The
  // first two cases are well formed but come without "--http"; the third has a port that is no
  // number.
  for (const auto& args : {std::vector<std::string>{"--token-file", "/t"}, {"--allow-origin", "x"},
                           {"--http", "x:y"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_TRUE(std::holds_alternative<std::string>(parseOptions(args)));
  }
}

// The limits are checked in one table: first the value that holds when only "--http" is given,
// then the value after setting that one option. A new limit needs a row with its default and a way
// to read it.
TEST(OptionsTest, TheLimitsOfTheHttpTransportHaveDefaultsAndNeedHttp) {
  struct Limit {
    const char* option;
    long long byDefault;
    const char* given;
    // A function pointer lets one table read fields of different types; the lambdas convert to it
    // because they capture nothing. Each casts to long long, durations through their count.
    long long (*read)(const Options&);
  } limits[] = {
      {"--max-connections-per-address", 32, "3", [](const Options& o) { return static_cast<long long>(o.maxConnectionsPerAddress); }},
      {"--header-deadline-s", 10, "2", [](const Options& o) { return static_cast<long long>(o.headerDeadline.count()); }},
      {"--body-deadline-s", 30, "5", [](const Options& o) { return static_cast<long long>(o.bodyDeadline.count()); }},
      {"--session-idle-s", 1800, "60", [](const Options& o) { return static_cast<long long>(o.sessionIdle.count()); }},
      {"--max-sessions", 1000, "7", [](const Options& o) { return static_cast<long long>(o.maxSessions); }},
      {"--max-queued-calls", 4, "1", [](const Options& o) { return static_cast<long long>(o.maxQueuedCalls); }},
  };
  Options defaults = std::get<Options>(parseOptions({"--http", "8080"}));
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.option);
    EXPECT_EQ(limit.read(defaults), limit.byDefault);
    // "--http" has to be present here, as a limit without it is refused.
    auto parsed = parseOptions({"--http", "8080", std::string(limit.option) + "=" + limit.given});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(limit.read(std::get<Options>(parsed)), std::stoll(limit.given));
  }

  // The whole error text is compared, so rewording a message means changing it here. Zero,
  // negative, fractional and too large values are reported with the option and the value as typed.
  // In the last case two options lack "--http", and the message names just "--max-sessions".
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--http", "80", "--max-connections-per-address", "0"}, "bad value for --max-connections-per-address: 0"},
      {{"--http", "80", "--header-deadline-s", "0.5"}, "bad value for --header-deadline-s: 0.5"},
      {{"--http", "80", "--body-deadline-s", "3601"}, "bad value for --body-deadline-s: 3601"},
      {{"--http", "80", "--session-idle-s", "-1"}, "bad value for --session-idle-s: -1"},
      {{"--http", "80", "--max-sessions", "0"}, "bad value for --max-sessions: 0"},
      {{"--http", "80", "--max-queued-calls", "0"}, "bad value for --max-queued-calls: 0"},
      {{"--max-sessions", "5", "--max-queued-calls", "2"}, "--max-sessions needs --http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto refused = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), c.error);
  }
}

// A fixed delay given by "--settle-ms" implies the fixed mode, but an explicit "--settle" wins,
// even when the two disagree. With neither, the mode is auto.
TEST(OptionsTest, SettleChoosesHowAutomaticPicturesWait) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
  } cases[] = {
      {{}, "auto"},
      {{"--settle", "fixed"}, "fixed"},
      {{"--settle=auto"}, "auto"},
      {{"--settle-ms", "200"}, "fixed"},
      {{"--settle-ms", "200", "--settle", "auto"}, "auto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    EXPECT_EQ(settleMode(std::get<Options>(parsed)), c.mode);
  }
  // The mode names are matched exactly, so a capital letter is enough to be refused.
  for (const char* bad : {"Auto", "", "quiet"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(std::holds_alternative<std::string>(parseOptions({"--settle", bad})));
  }
  EXPECT_NE(helpText().find("--settle auto|fixed"), std::string::npos);
}

TEST(OptionsTest, HelpNamesEveryPublicOption) {
  std::string help = helpText();
  // The list is written by hand: a new public option is covered only once its name is added here.
  for (const char* name : {"--max-long-side", "--format", "--quality", "--max-image-bytes",
                           "--settle-ms", "--still-ms", "--exclude-app", "--helper",
                           "--no-auto-screenshot", "--http", "--token-file", "--allow-origin",
                           "--max-connections-per-address", "--header-deadline-s", "--body-deadline-s",
                           "--session-idle-s", "--max-sessions", "--max-queued-calls", "--record",
                           "--record-max-mb", "--view-fps", "--view-max-long-side", "--takeover-idle-s", "--help"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(help.find(name), std::string::npos);
  }
}

// The refused numbers lie just outside what is accepted or break the form: 0 and 61 frames per
// second fail while 25 passes, and 2.5 fails because a whole number is needed.
TEST(OptionsTest, TheLiveViewsOptions) {
  Options defaults = std::get<Options>(parseOptions({}));
  EXPECT_EQ(defaults.viewFps, 10);
  EXPECT_EQ(defaults.viewMaxLongSide, 1280);
  EXPECT_EQ(defaults.takeoverIdle, std::chrono::seconds(60));
  auto parsed = parseOptions({"--view-fps", "25", "--view-max-long-side=1920", "--takeover-idle-s", "5"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
  const Options& o = std::get<Options>(parsed);
  EXPECT_EQ(o.viewFps, 25);
  EXPECT_EQ(o.viewMaxLongSide, 1920);
  EXPECT_EQ(o.takeoverIdle, std::chrono::seconds(5));
  // Each entry must be exactly one option and one value, since the loop reads both by index and
  // builds the expected message from them.
  const std::vector<std::string> bad[] = {
      {"--view-fps", "0"}, {"--view-fps", "61"}, {"--view-fps", "2.5"}, {"--view-max-long-side", "15"},
      {"--view-max-long-side", "8193"}, {"--takeover-idle-s", "0"}, {"--takeover-idle-s", "86401"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto result = parseOptions(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "bad value for " + args[0] + ": " + args[1]);
  }
}

}  // namespace
}  // namespace zivra::mcp
