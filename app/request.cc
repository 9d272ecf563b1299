#include "app/request.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "capture/base64.h"

namespace zivra::app {
namespace {

constexpr std::string_view kEncodeFailed = R"({"ok":false,"error":"encode_failed"})";

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // Standard output is gone; nobody is left to tell.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A response line before its binary values are written: the text around them, and for each one
// the place in the text (between its quotes) where its base64 text goes.
struct Rendered {
  std::string text;
  std::vector<std::pair<size_t, const Json::binary_t*>> binaries;
};

// Compact JSON as dump() writes it (keys in the same order, strings escaped the same way), with
// each binary value as an empty string whose bytes are placed in `binaries`. Throws the JSON
// library's exception for a string that is not UTF-8.
void render(const Json& value, Rendered& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.text += '{';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out.text += ',';
        out.text += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::strict);
        out.text += ':';
        render(it.value(), out);
      }
      out.text += '}';
      return;
    }
    case Json::value_t::array: {
      out.text += '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out.text += ',';
        render(*it, out);
      }
      out.text += ']';
      return;
    }
    case Json::value_t::binary:
      out.text += "\"\"";
      out.binaries.emplace_back(out.text.size() - 1, &value.get_binary());
      return;
    default:
      out.text += value.dump(-1, ' ', false, Json::error_handler_t::strict);
      return;
  }
}

// The response rendered, or the fixed encode-failure line when it cannot be.
Rendered renderResponse(const Json& response) {
  Rendered rendered;
  try {
    render(response, rendered);
  } catch (const Json::exception&) {
    return Rendered{std::string(kEncodeFailed), {}};
  }
  return rendered;
}

// Base64 text goes out in pieces of this many characters (a multiple of 4), made in one small
// buffer, so a picture's text is never held whole.
constexpr size_t kBase64Piece = 16 * 1024;

[[noreturn]] void writeAndExit(const Json& response) {
  const Rendered line = renderResponse(response);
  std::string_view text = line.text;
  size_t written = 0;
  char piece[kBase64Piece];
  for (const auto& [at, bytes] : line.binaries) {
    writeAll(text.substr(written, at - written));
    written = at;
    constexpr size_t kPieceBytes = kBase64Piece / 4 * 3;
    for (size_t from = 0; from < bytes->size(); from += kPieceBytes) {
      std::span<const uint8_t> part(bytes->data() + from, std::min(kPieceBytes, bytes->size() - from));
      writeAll(std::string_view(piece, static_cast<size_t>(capture::writeBase64(part, piece) - piece)));
    }
  }
  writeAll(text.substr(written));
  writeAll("\n");
  // Nothing is left to release that the kernel does not reclaim; skipping destructors also keeps
  // a capture worker that outlived its wait from racing the teardown of globals.
  ::_exit(0);
}

}  // namespace

std::string requestText(int argc, char** argv) {
  if (argc >= 2) return std::string(argv[1]);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::optional<Json> parseRequest(std::string_view text) {
  // JSON never holds a raw NUL byte, and the parser would take one for the end of the text.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  Json value = parseBounded(text);
  if (!value.is_object()) return std::nullopt;  // Also covers the parser's "discarded" value.
  return value;
}

std::string encodeResponse(const Json& response) {
  Rendered rendered = renderResponse(response);
  // Inserted back to front, so the places still ahead keep their offsets.
  for (auto it = rendered.binaries.rbegin(); it != rendered.binaries.rend(); ++it) {
    rendered.text.insert(it->first, capture::base64(*it->second));
  }
  return std::move(rendered.text);
}

Json failureResponse(std::string_view error, Json extra) {
  Json response = extra.is_object() ? std::move(extra) : Json::object();
  response["ok"] = false;
  response["error"] = error;
  return response;
}

void emit(const Json& response) { writeAndExit(response); }

}  // namespace zivra::app
