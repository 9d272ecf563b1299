/*
 * Turns the command-line arguments into one Options value, or into a help request or an error text
 * that main() prints before it exits. parseOptions() walks the arguments once, splits each value
 * from its name, checks it and stores it; a bad value ends the walk at once. Rules that tie two
 * options together wait until the walk is over, so such options may come in either order.
 * settleMode() later derives the settling mode from what was stored, which relies on an option
 * left out staying distinct from one given.
 */
#include "mcp/options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zivra::mcp {
namespace {

// Both bounds are inclusive. from_chars takes neither leading blanks nor a plus sign, fails on
// empty text, and reports a number too large for long long as an error instead of wrapping it.
std::optional<long long> wholeNumber(std::string_view text, long long min, long long max) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must have used up the whole text, or "12px" would pass as 12.
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// Accepts values above 0, up to and including 1. from_chars also reads "nan" and "inf"; NaN is
// neither <= 0 nor > 1, so it is the isfinite() test that turns it away.
std::optional<double> fraction(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0 || value > 1) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<HttpAddress> parseHttpAddress(std::string_view text) {
  HttpAddress address;
  std::string_view port = text;
  // The last colon parts host from port: "[::1]:8080" gives "[::1]" and "8080", and the host is
  // stored as "::1" once its brackets are stripped. A bare "::1" splits into ":" and "1" and is
  // refused for the colon left in its host.
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of("[]:") != std::string_view::npos) {
      return std::nullopt;  // an IPv6 address needs its brackets
    }
    if (host.empty() || host.find_first_of(" /") != std::string_view::npos) return std::nullopt;
    address.host = std::string(host);
  }
  // An empty port, as in "localhost:", fails here too, because wholeNumber() finds no digits.
  auto number = wholeNumber(port, 0, 65535);
  if (!number) return std::nullopt;
  address.port = static_cast<int>(*number);
  return address;
}

// The first help request or error in argument order decides the result, so a bad option before
// --help wins over it. When an option is repeated the last value stands, except that --exclude-app
// and --allow-origin collect their values.
std::variant<Options, HelpRequested, std::string> parseOptions(const std::vector<std::string>& args) {
  Options options;
  std::string httpOnly;  // the first limit of the HTTP transport given
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Reached only where an option is expected: in "--helper --help" the second word is taken as
    // the path.
    if (arg == "--help" || arg == "-h") return HelpRequested{};
    if (arg == "--no-auto-screenshot") {
      options.autoScreenshot = false;
      continue;
    }
    // Every other option takes a value, as the next argument or after "=".
    std::string name(arg);
    std::string value;
    // The split is at the first equals sign, so a value may hold more of them: "--token-file=a=b"
    // gives "a=b". A name with a single dash is not split.
    if (size_t equals = name.find('='); equals != std::string::npos && name.starts_with("--")) {
      value = name.substr(equals + 1);
      // The name is cut only after the value has been copied out of it.
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, even with leading dashes, and advancing
      // i keeps the loop from reading it again as an option.
      value = args[++i];
    } else {
      return "option " + name + " needs a value (see --help)";
    }
    auto bad = [&] { return "bad value for " + name + ": " + value; };
    // Each limit of the HTTP transport: a whole number in its range, kept in `set`.
    auto limit = [&](long long min, long long max, auto set) -> std::optional<std::string> {
      // A return in here leaves only the lambda, so a failure travels back as text through `error`
      // and is returned after the chain of branches.
      auto n = wholeNumber(value, min, max);
      if (!n) return bad();
      set(*n);
      // The name is kept because whether --http is given may not be known yet; the check after the
      // loop uses it in its message.
      if (httpOnly.empty()) httpOnly = name;
      return std::nullopt;
    };
    std::optional<std::string> error;
    if (name == "--max-long-side") {
      auto n = wholeNumber(value, 1, 100'000);
      if (!n) return bad();
      options.maxLongSide = *n;
    } else if (name == "--format") {
      if (value != "jpeg" && value != "png") return bad();
      options.format = value;
    } else if (name == "--quality") {
      auto q = fraction(value);
      if (!q) return bad();
      options.quality = q;
    } else if (name == "--max-image-bytes") {
      auto n = wholeNumber(value, 1, 1LL << 40);
      if (!n) return bad();
      options.maxImageBytes = n;
    } else if (name == "--settle-ms") {
      // A given 0 is stored as a present value, which settleMode() tells apart from no option at
      // all.
      auto n = wholeNumber(value, 0, 5000);
      if (!n) return bad();
      options.settleMs = n;
    } else if (name == "--settle") {
      if (value != "auto" && value != "fixed") return bad();
      options.settle = value;
    } else if (name == "--still-ms") {
      auto n = wholeNumber(value, 0, 3000);
      if (!n) return bad();
      options.stillMs = n;
    } else if (name == "--exclude-app") {
      if (value.empty()) return bad();
      options.excludeApps.push_back(value);
    } else if (name == "--helper") {
      if (value.empty()) return bad();
      options.helper = value;
    } else if (name == "--http") {
      // A malformed address leaves the optional empty, which is what the next line tests.
      options.http = parseHttpAddress(value);
      if (!options.http) return bad();
    } else if (name == "--token-file") {
      if (value.empty()) return bad();
      options.tokenFile = value;
    } else if (name == "--allow-origin") {
      if (value.empty()) return bad();
      options.allowedOrigins.push_back(value);
    } else if (name == "--max-connections-per-address") {
      error = limit(1, 65535, [&](long long n) { options.maxConnectionsPerAddress = static_cast<size_t>(n); });
    } else if (name == "--header-deadline-s") {
      error = limit(1, 3600, [&](long long n) { options.headerDeadline = std::chrono::seconds(n); });
    } else if (name == "--body-deadline-s") {
      error = limit(1, 3600, [&](long long n) { options.bodyDeadline = std::chrono::seconds(n); });
    } else if (name == "--session-idle-s") {
      // The upper bound is 30 * 86400 = 2592000 seconds, which is 30 days.
      error = limit(1, 30 * 86400, [&](long long n) { options.sessionIdle = std::chrono::seconds(n); });
    } else if (name == "--max-sessions") {
      error = limit(1, 1'000'000, [&](long long n) { options.maxSessions = static_cast<size_t>(n); });
    } else if (name == "--max-queued-calls") {
      error = limit(1, 1000, [&](long long n) { options.maxQueuedCalls = static_cast<size_t>(n); });
    } else if (name == "--record") {
      if (value.empty()) return bad();
      options.recordDir = value;
    } else if (name == "--record-max-mb") {
      // main() shifts this number left by 20 to turn MiB into bytes. The cap of 2^30 keeps the
      // result at 2^50 or less, well within long long; a higher cap must keep that shift from
      // overflowing.
      auto n = wholeNumber(value, 1, 1LL << 30);
      if (!n) return bad();
      options.recordMaxMb = *n;
    } else if (name == "--view-fps") {
      // The rate is stored as a double but read as a whole number, so "7.5" is refused.
      auto n = wholeNumber(value, 1, 60);
      if (!n) return bad();
      options.viewFps = static_cast<double>(*n);
    } else if (name == "--view-max-long-side") {
      auto n = wholeNumber(value, 16, 8192);
      if (!n) return bad();
      options.viewMaxLongSide = *n;
    } else if (name == "--takeover-idle-s") {
      auto n = wholeNumber(value, 1, 86'400);
      if (!n) return bad();
      options.takeoverIdle = std::chrono::seconds(*n);
    } else if (name == "--deadline-ms") {
      auto n = wholeNumber(value, 1, 3'600'000);
      if (!n) return bad();
      options.deadline = std::chrono::milliseconds(*n);
    } else {
      return "unknown option " + name + " (see --help)";
    }
    // Set only by the branches that go through limit(); the others return their errors directly.
    if (error) return *error;
  }
  // Checked after the loop so that "--token-file t --http 8080" works as well as the reverse
  // order. When both options lack --http, the message names --token-file.
  if (!options.http && (options.tokenFile || !options.allowedOrigins.empty())) {
    return std::string(options.tokenFile ? "--token-file" : "--allow-origin") + " needs --http";
  }
  // Covers just the options that go through limit(). The --view-* and --takeover-idle-s options
  // are accepted without --http.
  if (!options.http && !httpOnly.empty()) return httpOnly + " needs --http";
  if (options.recordMaxMb && !options.recordDir) return std::string("--record-max-mb needs --record");
  return options;
}

// An explicit --settle wins, so "--settle auto --settle-ms 500" is "auto". Otherwise the presence
// of settleMs decides, not its value: "--settle-ms 0" alone gives "fixed". The returned view may
// point into `options`, which must then outlive it.
std::string_view settleMode(const Options& options) {
  if (options.settle) return *options.settle;
  return options.settleMs ? "fixed" : "auto";
}

// The defaults and ranges in this text are typed by hand, so a change to a field in Options or to
// a bound in parseOptions() has to be repeated here. In the raw string quotes need no escape, but
// a closing parenthesis followed directly by a quote would end it.
std::string helpText() {
  return R"(Usage: zivra-mcp [OPTIONS]
       zivra-mcp --http [HOST:]PORT [--token-file PATH] [--allow-origin ORIGIN]... [OPTIONS]

An MCP server that offers the X11 desktop as tools, run through zivra: on standard input and
output, or over the streamable HTTP transport at http://HOST:PORT/mcp. Every x/y, path point and
region in a tool call is read in the pixel space of the last image that client was sent (before
any image: a default screenshot of the main display).

Options:
  --max-long-side N      longest side of every picture in pixels (default 1280)
  --format jpeg|png      picture format (default jpeg)
  --quality Q            JPEG quality, 0.1 to 1 (default zivra's, 0.7)
  --max-image-bytes N    limit on a picture's base64 text; JPEG quality is lowered to fit
  --settle auto|fixed    after acting, take the state and picture once the screen has settled
                         (auto, the default), or after a fixed pause (fixed)
  --settle-ms N          the fixed pause before the state and picture are taken (0 to 5000;
                         default 350); alone it chooses --settle fixed; with --settle auto it
                         bounds the wait (default 2000)
  --still-ms N           after acting, wait up to N ms for the screen to stop changing (0 to 3000)
  --exclude-app ID       leave the windows of this application (desktop file id) out of every
                         picture; repeatable
  --helper PATH          the zivra to run (default: the one beside this program)
  --no-auto-screenshot   acting tools answer without a picture
  --http [HOST:]PORT     serve HTTP instead of standard input; HOST defaults to 127.0.0.1 and
                         port 0 takes a free one. The address served is written to standard
                         error. Runs until SIGTERM or SIGINT. GET /healthz answers 200 while
                         zivra reaches the X server, 503 when not, without a token
  --token-file PATH      every HTTP request must carry "Authorization: Bearer TOKEN", TOKEN
                         being the file's first line without the blanks that end it;
                         required to serve beyond loopback
  --allow-origin ORIGIN  accept requests whose Origin header is ORIGIN (exactly), besides the
                         server's own address; repeatable. Other origins get 403
  --max-connections-per-address N
                         HTTP connections open at once from one client address (default 32);
                         more are closed as they open
  --header-deadline-s N  a request's headers must arrive within N s of the connection opening
                         or of the previous answer (default 10); else the connection is closed
  --body-deadline-s N    a request's body must arrive within N s of its headers (default 30)
  --session-idle-s N     a session unused for N s ends (default 1800); its requests get 404
  --max-sessions N       sessions open at once (default 1000); a new one ends the session
                         unused longest, or gets 503 when every session has a request under way
  --max-queued-calls N   tool calls one session may have waiting behind the running one
                         (default 4); more are answered at once with an error result
  --record DIR           record every tool call of every session into DIR: steps.jsonl (one
                         line per step), each call's picture beside it, and index.html, a
                         trace viewer that opens from disk. A folder that holds a recording
                         is continued
  --record-max-mb N      stop recording, saying why, once DIR would grow past N MiB
                         (default 2048); recording also stops when the disk is full
  --view-fps N           the live view at /view: at most N frames a second (1 to 60; default 10)
  --view-max-long-side N the live view's frames: longest side in pixels (16 to 8192; default 1280)
  --takeover-idle-s N    a person who took control in the live view hands it back to the agent
                         after N seconds without input (1 to 86400; default 60)
  --help                 this text
)";
}

}  // namespace zivra::mcp
