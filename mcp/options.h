// The server's command-line options.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zivra::mcp {

// Where the HTTP transport listens: a host (an address or a name) and a port, 0 for any free one.
struct HttpAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  bool operator==(const HttpAddress&) const = default;
};

struct Options {
  long long maxLongSide = 1280;
  std::optional<std::string> format;  // "jpeg" or "png"; zivra's default (JPEG) when absent
  std::optional<double> quality;      // zivra's "quality", 0.1 … 1.0
  std::optional<long long> maxImageBytes;  // zivra's "max_base64_bytes"
  std::optional<long long> settleMs;
  // "auto" or "fixed" as --settle gave it; when absent, "fixed" with --settle-ms, else "auto".
  std::optional<std::string> settle;
  std::optional<long long> stillMs;
  std::vector<std::string> excludeApps;  // zivra's capture option "exclude_apps"
  std::string helper;                    // empty: the zivra beside this executable
  bool autoScreenshot = true;
  // Serve the streamable HTTP transport there instead of reading standard input.
  std::optional<HttpAddress> http;
  std::optional<std::string> tokenFile;     // holds the bearer token every HTTP request carries
  std::vector<std::string> allowedOrigins;  // Origin header values accepted besides our own
  // What one HTTP client may hold of the server: connections open at once from one address, the
  // time to send a request's headers (from the connection's opening or the previous answer)
  // and then its body, how long an unused session lives and how many there may be, and how many
  // tool calls a session may have waiting behind the one running.
  size_t maxConnectionsPerAddress = 32;
  std::chrono::seconds headerDeadline{10};
  std::chrono::seconds bodyDeadline{30};
  std::chrono::seconds sessionIdle{1800};
  size_t maxSessions = 1000;
  size_t maxQueuedCalls = 4;
  // Record every step (and the screen, with a frame source) into this folder.
  std::optional<std::string> recordDir;
  std::optional<long long> recordMaxMb;  // the bound of the recording's folder in MiB; 2048 when absent
  // The live view (HTTP only): at most this many frames a second, their longer side at most
  // this many pixels; a person's control returns to the agent after this long without input.
  double viewFps = 10;
  long long viewMaxLongSide = 1280;
  std::chrono::seconds takeoverIdle{60};
  std::string framesProgram;  // the frame source; empty: the zivra-frames beside this executable
  // How long one run of zivra may take before it is stopped. Not listed in --help: it exists so
  // that tests need not wait a minute for a hanging child.
  std::chrono::milliseconds deadline{60'000};
};

struct HelpRequested {};

// Parses "[HOST:]PORT" ("[ADDRESS]:PORT" for an IPv6 address); none when malformed.
std::optional<HttpAddress> parseHttpAddress(std::string_view text);

// Parses argv[1..]. An error is a text naming the offending argument.
std::variant<Options, HelpRequested, std::string> parseOptions(const std::vector<std::string>& args);

// How the automatic pictures settle: "auto" (the pause ends once the screen has settled) or
// "fixed" (the pause of --settle-ms, or zivra's 350 ms).
std::string_view settleMode(const Options& options);

// The --help text.
std::string helpText();

}  // namespace zivra::mcp
