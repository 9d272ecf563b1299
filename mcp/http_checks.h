// The rules the HTTP transport applies to a request's headers before its body is read: the bearer
// token (and what a token file may hold), the Origin, the media types. Pure functions over header values (an absent header is an
// empty optional), so that they are tested without a server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivra::mcp {

// Whether an "Authorization" header carries `token` as a bearer token ("Bearer" in any case, one
// or more spaces, then the token exactly). The comparison takes the same time wherever the first
// difference lies, so that timing reveals nothing of the token.
bool carriesToken(std::optional<std::string_view> authorization, std::string_view token);

// The bearer token a token file's text holds: its first line without the line end and without
// the spaces, tabs and carriage returns that end it (an editor's leftovers, which no client
// sends).
std::string tokenOfFile(std::string_view text);

// Why `token` cannot be a bearer token, none when it can: it is empty, or it holds a character
// that a client cannot send in a header (a control character, a byte beyond ASCII, or a space
// or tab at its start, which the header's reader strips).
std::optional<std::string> tokenProblem(std::string_view token);

// Whether two secrets are equal, in time that depends on their lengths only.
bool sameSecret(std::string_view given, std::string_view expected);

// Whether a request with this Origin header may proceed: no Origin (not a browser), or one of
// `allowed`, compared whole.
bool originAllowed(std::optional<std::string_view> origin, const std::vector<std::string>& allowed);

// The origins a browser shows for this server when it reaches it at `host` (an address or a
// name) and `port`: "http://host:port", IPv6 addresses in brackets, the port left out when 80.
std::string originOf(std::string_view host, int port);

// How to answer a POST, from its "Accept" header.
enum class AnswerFormat {
  kJson,         // application/json: the client accepts it, or sent no Accept header
  kEventStream,  // text/event-stream: the client accepts only that
  kNone,         // the client accepts neither: 406
};
AnswerFormat answerFormat(std::optional<std::string_view> accept);

// The media type of a "Content-Type" value without its parameters, in lower case.
std::string mediaType(std::string_view contentType);

}  // namespace zivra::mcp
