/*
 * Judges the headers of an HTTP request: whether it carries the expected bearer token, whether its
 * origin is listed and which answer format it accepts. Nothing is kept between calls. Media types
 * and the authorization scheme are compared in lower case, tokens and origins exactly. tokenOfFile
 * and tokenProblem deal with the expected token's text, sameSecret with the comparison that
 * carriesToken ends in.
 */
#include "mcp/http_checks.h"

#include <algorithm>
#include <cctype>

namespace zivra::mcp {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
  // above 0x7f can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Whether one media range of an Accept header ("type/sub;q=0.5") takes `type`. A quality of zero
// refuses it.
bool rangeTakes(std::string_view range, std::string_view type) {
  size_t semicolon = range.find(';');
  std::string name = lower(trim(range.substr(0, semicolon)));
  while (semicolon != std::string_view::npos) {
    range = range.substr(semicolon + 1);
    semicolon = range.find(';');
    std::string parameter = lower(trim(range.substr(0, semicolon)));
    // A value of only zeros and dots, such as "q=0" or "q=0.000", refuses the range; "q=0.5" does
    // not, because of its 5.
    if (parameter.starts_with("q=") && parameter.find_first_not_of("0.", 2) == std::string::npos) return false;
  }
  if (name == "*/*" || name == type) return true;
  size_t slash = type.find('/');
  return name.size() == slash + 2 && name.ends_with("/*") && type.starts_with(name.substr(0, slash + 1));
}

bool accepts(std::string_view accept, std::string_view type) {
  while (!accept.empty()) {
    size_t comma = accept.find(',');
    if (rangeTakes(accept.substr(0, comma), type)) return true;
    if (comma == std::string_view::npos) break;
    accept = accept.substr(comma + 1);
  }
  return false;
}

}  // namespace

// Blanks and a carriage return are dropped at the end of the first line but kept at its start,
// where tokenProblem reports them; a blank line gives an empty token.
std::string tokenOfFile(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  size_t end = line.find_last_not_of(" \t\r");
  return std::string(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::optional<std::string> tokenProblem(std::string_view token) {
  if (token.empty()) return "it is empty";
  // carriesToken skips spaces after the scheme, so a token starting with one could not match.
  if (token.front() == ' ' || token.front() == '\t') return "it begins with a space or tab";
  for (size_t i = 0; i < token.size(); ++i) {
    auto c = static_cast<unsigned char>(token[i]);
    if ((c < 0x20 && c != '\t') || c >= 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      // Positions count from 1 and the byte is written as two hex digits: 0xe9 at index 2 is
      // reported as character 3.
      return std::string("character ") + std::to_string(i + 1) + " (byte 0x" + kHex[c >> 4] + kHex[c & 15] +
             ") cannot be sent in an HTTP header: a token is printable ASCII";
    }
  }
  return std::nullopt;
}

bool sameSecret(std::string_view given, std::string_view expected) {
  // Every byte of `expected` is compared whatever came before, against `given` read cyclically so
  // that a short guess takes as long as a right one.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  // Differences gather by OR, so none is lost; "ab" repeated would match "abab", but the unequal
  // lengths have already set a bit.
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = given.empty() ? 0 : static_cast<unsigned char>(given[i % given.size()]);
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  // Kept from being turned into an early exit.
  volatile unsigned char result = difference;
  return result == 0 && !expected.empty();
}

bool carriesToken(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization) return false;
  std::string_view value = *authorization;
  constexpr std::string_view kScheme = "bearer";
  // The size must exceed the scheme's so that the character after it exists to be tested.
  if (value.size() <= kScheme.size() || lower(value.substr(0, kScheme.size())) != kScheme ||
      value[kScheme.size()] != ' ') {
    return false;
  }
  value.remove_prefix(kScheme.size());
  // When only spaces follow, the search finds nothing and the minimum leaves an empty value
  // instead of removing past the end.
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  return sameSecret(value, token);
}

bool originAllowed(std::optional<std::string_view> origin, const std::vector<std::string>& allowed) {
  // Clients other than browsers usually send no Origin, so its absence is not a refusal.
  if (!origin) return true;
  return std::find(allowed.begin(), allowed.end(), *origin) != allowed.end();
}

std::string originOf(std::string_view host, int port) {
  std::string origin = "http://";
  // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
  // port. Port 80 is left out below, as browsers do for http.
  if (host.find(':') != std::string_view::npos) {
    origin += "[" + std::string(host) + "]";
  } else {
    origin += lower(host);
  }
  if (port != 80) origin += ":" + std::to_string(port);
  return origin;
}

AnswerFormat answerFormat(std::optional<std::string_view> accept) {
  if (!accept || trim(*accept).empty()) return AnswerFormat::kJson;
  if (accepts(*accept, "application/json")) return AnswerFormat::kJson;
  if (accepts(*accept, "text/event-stream")) return AnswerFormat::kEventStream;
  return AnswerFormat::kNone;
}

std::string mediaType(std::string_view contentType) {
  return lower(trim(contentType.substr(0, contentType.find(';'))));
}

}  // namespace zivra::mcp
