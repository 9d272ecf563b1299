// JSON-RPC 2.0 messages as the Model Context Protocol carries them over stdio: one message per
// line, classification of incoming lines, response and error objects, and protocol revision
// negotiation.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace zivra::mcp {

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// Lines nested deeper than this are refused before they are parsed: no request needs it, and
// every later copy or walk of the value recurses once per level.
inline constexpr int kMaxMessageDepth = kMaxJsonDepth;

// Protocol revisions this server speaks, newest first: those the official TypeScript SDK speaks
// and still accepts, except 2025-03-26, whose receivers must take JSON-RPC batches (the revisions
// before and after it have none). A client asking for it is offered our newest.
inline constexpr std::string_view kProtocolVersions[] = {
    "2025-11-25", "2025-06-18", "2024-11-05", "2024-10-07",
};

inline constexpr std::string_view kServerName = "zivra-mcp";
inline constexpr std::string_view kServerVersion = "1.0.0";

// What one incoming line is.
struct Message {
  enum class Kind {
    kRequest,       // has a method and an id: must be answered
    kNotification,  // has a method and no id: never answered
    kResponse,      // an answer to something we sent (we send no requests): ignored
    kInvalid,       // answered with `error` (for the id in `id`, null when unknown)
  };
  Kind kind = Kind::kInvalid;
  Json id;  // the request's id; null for the others
  std::string method;
  Json params;  // the "params" member, or null when absent
  Json error;   // the whole error response for kInvalid
};

// Classifies one line. Not JSON gives a parse error; JSON that is not a request object of
// JSON-RPC 2.0 (a batch array included) gives an invalid-request error, as does a line nested
// deeper than kMaxMessageDepth, which is not parsed: its error names the "id" and, for a tool
// call, is an invalid-params error, when the line's top level holds them as plain values.
Message parseMessage(std::string_view line);

Json resultResponse(const Json& id, Json result);
Json errorResponse(const Json& id, int code, std::string_view message);

// The revision to answer an initialize request with: the client's when we speak it, else our
// newest.
std::string_view negotiateVersion(const Json& requested);

// The result of "initialize" for a client asking for `params`.
Json initializeResult(const Json& params);

// A message as one line of text (no newline), with invalid UTF-8 replaced.
std::string serialize(const Json& message);

}  // namespace zivra::mcp
