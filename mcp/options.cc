#include "mcp/options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zivra::mcp {
namespace {

std::optional<long long> wholeNumber(std::string_view text, long long min, long long max) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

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

std::variant<Options, HelpRequested, std::string> parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") return HelpRequested{};
    if (arg == "--no-auto-screenshot") {
      options.autoScreenshot = false;
      continue;
    }
    // Every other option takes a value, as the next argument or after "=".
    std::string name(arg);
    std::string value;
    if (size_t equals = name.find('='); equals != std::string::npos && name.starts_with("--")) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return "option " + name + " needs a value (see --help)";
    }
    auto bad = [&] { return "bad value for " + name + ": " + value; };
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
    } else if (name == "--deadline-ms") {
      auto n = wholeNumber(value, 1, 3'600'000);
      if (!n) return bad();
      options.deadline = std::chrono::milliseconds(*n);
    } else {
      return "unknown option " + name + " (see --help)";
    }
  }
  return options;
}

std::string_view settleMode(const Options& options) {
  if (options.settle) return *options.settle;
  return options.settleMs ? "fixed" : "auto";
}

std::string helpText() {
  return R"(Usage: zivra-mcp [OPTIONS]

An MCP server on standard input and output that offers the X11 desktop as tools, run through
zivra. Every x/y, path point and region in a tool call is read in the pixel space of the last
image the client was sent (before any image: a default screenshot of the main display).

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
  --help                 this text
)";
}

}  // namespace zivra::mcp
