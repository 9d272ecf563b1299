/*
 * Sorts incoming JSON-RPC text into requests, notifications, responses and errors, and builds the
 * objects sent back. parseMessage() checks nesting depth before it parses, then checks the members
 * one after another; the first failure yields a complete error response that the server only has
 * to write. For text too deep to parse, a small scanner recovers the id and method, so the error
 * can still be matched to its request. The functions keep no state between calls.
 */
#include "mcp/protocol.h"

#include <optional>
#include <string>

namespace zivra::mcp {
namespace {

// What the server tells a model before it uses any tool.
constexpr std::string_view kInstructions =
    "Drives an X11 desktop. Acting tools answer with a screenshot taken after they act. Every x/y, "
    "path point and region you pass is read in the pixel space of the last image you were sent "
    "(before any image: a default screenshot of the main display); points outside that image are "
    "refused. \"cursor\" in results is given in that pixel space too.";

// Null, booleans and fractions are not accepted as ids. An error response to a message with such
// an id carries null instead.
bool validId(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

// The index just past the string that starts with the quote at `start`; npos when it never ends.
size_t stringEnd(std::string_view text, size_t start) {
  for (size_t i = start + 1; i < text.size(); ++i) {
    // A backslash hides the character after it, so an escaped quote does not end the string.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The value of the member `key` of the top-level object when it is a string or a number, read
// without parsing the rest of the text (which may be too deep to parse). None otherwise.
std::optional<Json> topLevelScalar(std::string_view text, std::string_view key) {
  constexpr std::string_view kSpace = " \t\r\n";
  // Counts open brackets and braces; members of the outermost object are at depth 1. Strings are
  // skipped whole, so brackets inside them do not count.
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c != '"') continue;
    size_t end = stringEnd(text, i);
    if (end == std::string_view::npos) return std::nullopt;
    size_t colon = text.find_first_not_of(kSpace, end);
    // A string is a key only if a colon follows it. In {"id":7} the quote is at i = 1 and end is
    // 5, so the name has 5 - 1 - 2 = 2 characters. The comparison is on raw text, so a key written
    // with escapes does not match.
    bool wanted = depth == 1 && colon != std::string_view::npos && text[colon] == ':' &&
                  text.substr(i + 1, end - i - 2) == key;
    // Goes to the closing quote; the loop's ++i then steps past it. Without this the closing quote
    // would be taken for the start of a new string.
    i = end - 1;
    if (!wanted) continue;
    size_t start = text.find_first_not_of(kSpace, colon + 1);
    if (start == std::string_view::npos) return std::nullopt;
    // A string value ends at its own quote, anything else at a comma, brace or blank. An array or
    // object is thereby cut short, fails to parse and gives none.
    size_t stop = text[start] == '"' ? stringEnd(text, start) : text.find_first_of(",}" + std::string(kSpace), start);
    if (stop == std::string_view::npos) return std::nullopt;
    Json value = Json::parse(text.substr(start, stop - start), nullptr, false);
    if (value.is_string() || value.is_number()) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Message parseMessage(std::string_view line) {
  Message message;
  // Has to come before Json::parse(), since the limit exists to keep deep values from being built
  // at all.
  if (nestingDepth(line) > kMaxMessageDepth) {
    std::optional<Json> id = topLevelScalar(line, "id");
    Json usableId = id && validId(*id) ? *id : Json(nullptr);
    std::string limit = std::to_string(kMaxMessageDepth);
    std::optional<Json> method = topLevelScalar(line, "method");
    message.error = method && *method == "tools/call"
                        ? errorResponse(usableId, kInvalidParams, "Invalid params: arguments nested deeper than " + limit + " levels")
                        : errorResponse(usableId, kInvalidRequest, "Invalid Request: nested deeper than " + limit + " levels");
    return message;
  }
  Json json = Json::parse(line, nullptr, false);
  // Nothing could be read from the text, so the id in the answer is null.
  if (json.is_discarded()) {
    message.error = errorResponse(nullptr, kParseError, "Parse error");
    return message;
  }
  if (!json.is_object()) {
    message.error = errorResponse(nullptr, kInvalidRequest, "Invalid Request: expected one JSON-RPC object");
    return message;
  }
  auto id = json.find("id");
  bool hasId = id != json.end();
  Json usableId = hasId && validId(*id) ? *id : Json(nullptr);
  auto version = json.find("jsonrpc");
  // A value of another type compares unequal as well, so the number 2.0 is refused.
  if (version == json.end() || *version != "2.0") {
    message.error = errorResponse(usableId, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
    return message;
  }
  auto method = json.find("method");
  if (method == json.end()) {
    // Without a method, an id together with a result or an error marks an answer. It gets no error
    // back.
    if (hasId && (json.contains("result") || json.contains("error"))) {
      message.kind = Message::Kind::kResponse;
      return message;
    }
    message.error = errorResponse(usableId, kInvalidRequest, "Invalid Request: method is missing");
    return message;
  }
  if (!method->is_string()) {
    message.error = errorResponse(usableId, kInvalidRequest, "Invalid Request: method must be a string");
    return message;
  }
  // An unusable id, an explicit null included, is an error and does not turn the message into a
  // notification, which would leave the sender without an answer.
  if (hasId && !validId(*id)) {
    message.error = errorResponse(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");
    return message;
  }
  auto params = json.find("params");
  // Arrays pass here, so code that reads params by name must first check that it holds an object,
  // as initializeResult() does.
  if (params != json.end() && !params->is_object() && !params->is_array()) {
    message.error = errorResponse(usableId, kInvalidRequest, "Invalid Request: params must be an object");
    return message;
  }
  // Set only once the checks have passed; the early error returns rely on the default kind,
  // kInvalid.
  message.kind = hasId ? Message::Kind::kRequest : Message::Kind::kNotification;
  message.id = usableId;
  message.method = method->get<std::string>();
  message.params = params != json.end() ? *params : Json(nullptr);
  return message;
}

Json resultResponse(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json errorResponse(const Json& id, int code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

// A version that is not a string, or not in the list, gets the first entry: "2025-03-26" is
// answered with "2025-11-25", while "2024-11-05" is answered with itself.
std::string_view negotiateVersion(const Json& requested) {
  if (requested.is_string()) {
    for (std::string_view version : kProtocolVersions) {
      if (requested.get_ref<const std::string&>() == version) return version;
    }
  }
  return kProtocolVersions[0];
}

Json initializeResult(const Json& params) {
  // Indexing a const object needs the key to exist, hence contains() first. A missing version
  // becomes null, which negotiateVersion() answers with the newest.
  Json requested = params.is_object() && params.contains("protocolVersion") ? params["protocolVersion"] : Json();
  return Json{
      {"protocolVersion", negotiateVersion(requested)},
      {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
      {"serverInfo", Json{{"name", kServerName}, {"version", kServerVersion}}},
      {"instructions", kInstructions},
  };
}

std::string serialize(const Json& message) {
  // An indent of -1 keeps the output on one line, and newlines inside strings are escaped, so a
  // line break can safely end a message. The replace handler matters because the default one
  // throws on invalid UTF-8, which would lose the answer.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zivra::mcp
