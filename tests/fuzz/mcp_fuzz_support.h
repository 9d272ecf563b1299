// What the MCP fuzz targets share. The targets explore what the server makes of a client's bytes,
// not the desktop: every zivra run is answered at once by a stand-in helper with one fixed,
// complete response (a main display, the cursor, a picture, elements, a window), so that each
// fuzzed call goes all the way through the argument checks, the frame, the translation and the
// mapping of the answer, for the price of one short process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mcp/options.h"

namespace zivra::fuzz {

// The bearer token the HTTP target's server demands; the committed seeds carry it.
inline constexpr std::string_view kToken = "fuzz-token";

// Prepares the process once: SIGPIPE ignored (as zivra-mcp's main does: a child or a peer that
// goes away must not end the server), the stand-in helper and the token file written under
// /dev/shm. Aborts when that fails.
void prepareProcess();

// zivra-mcp's options from `args` (command-line words), with --helper naming the stand-in and
// the call deadline short; aborts when they do not parse.
mcp::Options serverOptions(std::vector<std::string> args);

// The token file's path (prepareProcess writes it).
const std::string& tokenFile();

// Aborts, naming why, unless `line` is one JSON-RPC 2.0 response object on one line.
void checkAnswerLine(std::string_view line);

}  // namespace zivra::fuzz
