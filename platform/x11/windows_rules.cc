/*
 * Turns raw window properties into layers, desktop and menu tests, UTF-8 titles, class names and a
 * front-to-back order. The type tests share one rule: the first entry that is not kUnknown speaks
 * for the window. Compound text is decoded in a single left-to-right pass, where escape sequences
 * change how later bytes are read. Ordering builds sort keys bottom first and then reads them
 * backwards. Nothing is kept between calls.
 */
#include "platform/x11/windows_rules.h"

#include <algorithm>
#include <tuple>

#include "base/text.h"

namespace zivra::platform::x11 {
namespace {

// An empty list and a list of only kUnknown both give none, so callers treat them alike;
// {kUnknown, kDock} gives kDock.
std::optional<WindowType> firstKnown(const std::vector<WindowType>& types) {
  for (WindowType type : types) {
    if (type != WindowType::kUnknown) return type;
  }
  return std::nullopt;
}

int64_t typeLayer(WindowType type) {
  switch (type) {
    case WindowType::kMenu:
    case WindowType::kDropdownMenu:
    case WindowType::kPopupMenu:
    case WindowType::kTooltip:
    case WindowType::kCombo:
    case WindowType::kDnd:
      return kPopupLayer;
    case WindowType::kNotification:
      return kNotificationLayer;
    case WindowType::kDock:
      return kDockLayer;
    case WindowType::kUtility:
    case WindowType::kToolbar:
      return kAboveLayer;
    case WindowType::kNormal:
    case WindowType::kDialog:
    case WindowType::kDesktop:
    case WindowType::kSplash:
    case WindowType::kUnknown:
      break;
  }
  return kNormalLayer;
}

// Compound text designates character sets with escape sequences; these are the ones read.
enum class Charset { kAscii, kLatin1Right, kUtf8, kOther, kOtherDouble };

}  // namespace

int64_t windowLayer(const std::vector<WindowType>& types, bool above, bool overrideRedirect) {
  // Decided before the types are read: an override-redirect window typed as a dock still gets the
  // popup layer.
  if (overrideRedirect) return kPopupLayer;
  std::optional<WindowType> type = firstKnown(types);
  int64_t layer = type ? typeLayer(*type) : kNormalLayer;
  // Taking the maximum keeps the above state from lowering a window: a normal one goes from 0 to
  // 3, a dock stays at 20.
  return above ? std::max(layer, kAboveLayer) : layer;
}

bool isDesktopWindow(const std::vector<WindowType>& types) {
  return firstKnown(types) == WindowType::kDesktop;
}

bool isMenuWindow(const std::vector<WindowType>& types) {
  switch (firstKnown(types).value_or(WindowType::kUnknown)) {
    case WindowType::kPopupMenu:
    case WindowType::kDropdownMenu:
    case WindowType::kMenu:
    case WindowType::kCombo:
      return true;
    default:
      return false;
  }
}

std::string decodeWindowText(TextEncoding encoding, std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  switch (encoding) {
    case TextEncoding::kUtf8:
      return text::repairUtf8(bytes);
    case TextEncoding::kLatin1:
      return text::latin1ToUtf8(bytes);
    case TextEncoding::kCompoundText:
      break;
  }
  std::string out;
  // Bytes below 0x80 are read through `left`, the others through `right`; until an escape says
  // otherwise the text is plain Latin-1.
  Charset left = Charset::kAscii;
  Charset right = Charset::kLatin1Right;
  std::string utf8Run;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      // Still valid when ESC is the last byte: `rest` is then empty and the size checks below
      // fail.
      std::string_view rest = bytes.substr(i + 1);
      // ESC % G ... ESC % @: UTF-8 text carried as is.
      if (rest.substr(0, 2) == "%G") {
        size_t end = bytes.find("\x1b%@", i + 3);
        std::string_view run = bytes.substr(
            i + 3, end == std::string_view::npos ? std::string_view::npos : end - (i + 3));
        out += text::repairUtf8(run);
        // Without a closing sequence the run takes all remaining bytes and the loop ends;
        // otherwise reading resumes after its three bytes.
        i = end == std::string_view::npos ? bytes.size() : end + 3;
        continue;
      }
      // Designations: ESC ( F and ESC ) F for 94-character sets, ESC - F for 96-character sets
      // in the right half, ESC $ ( F / ESC $ ) F for two-byte sets.
      if (rest.size() >= 2 && (rest[0] == '(' || rest[0] == ')')) {
        (rest[0] == '(' ? left : right) = rest[1] == 'B' ? Charset::kAscii : Charset::kOther;
        i += 3;
        continue;
      }
      if (rest.size() >= 2 && rest[0] == '-') {
        right = rest[1] == 'A' ? Charset::kLatin1Right : Charset::kOther;
        i += 3;
        continue;
      }
      if (rest.size() >= 3 && rest[0] == '$' && (rest[1] == '(' || rest[1] == ')')) {
        (rest[1] == '(' ? left : right) = Charset::kOtherDouble;
        i += 4;
        continue;
      }
      // An escape sequence we do not know: skip its intermediate bytes and final byte.
      ++i;
      while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
             static_cast<unsigned char>(bytes[i]) <= 0x2F) {
        ++i;
      }
      // The final byte may be missing in a cut-off title, hence the bounds check.
      if (i < bytes.size()) ++i;
      continue;
    }
    if (c == 0x9B) {
      // A direction control sequence (CSI ... ]): it carries no characters.
      ++i;
      while (i < bytes.size() && bytes[i] != ']') ++i;
      if (i < bytes.size()) ++i;
      continue;
    }
    if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Other control bytes are dropped before a character set is consulted, so they never become
    // U+FFFD.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      ++i;
      continue;
    }
    Charset set = c < 0x80 ? left : right;
    if (set == Charset::kOtherDouble) {
      text::appendUtf8(out, 0xFFFD);
      // Two bytes make one character, so the pair yields one U+FFFD. If the second byte is
      // missing, `i` passes the end, which the loop condition tolerates.
      i += 2;
      continue;
    }
    if (set == Charset::kOther) {
      text::appendUtf8(out, 0xFFFD);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 bytes equal their code points: 0xE9 becomes U+00E9, written as the two bytes C3
      // A9.
      text::appendUtf8(out, c);
    }
    ++i;
  }
  return out;
}

// The first NUL is required, the second is not: "a\0B" and "a\0B\0" both give "a" and "B", and
// "a\0" gives an empty second name.
std::optional<WindowClass> parseWindowClass(std::string_view bytes) {
  size_t first = bytes.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = bytes.substr(first + 1);
  return WindowClass{std::string(bytes.substr(0, first)),
                     std::string(rest.substr(0, rest.find('\0')))};
}

std::vector<uint32_t> frontToBack(const std::vector<StackedWindow>& clients,
                                  const std::vector<StackedWindow>& overlays) {
  // Sort keys, bottom first: a client by its place in the list; an overlay just above the
  // client it follows, then by its own root position.
  std::vector<std::tuple<int64_t, int, int, uint32_t>> keyed;
  for (size_t i = 0; i < clients.size(); ++i) {
    keyed.emplace_back(static_cast<int64_t>(i), 0, 0, clients[i].window);
  }
  for (const StackedWindow& overlay : overlays) {
    // Stays -1 when no client frame lies below the overlay, which sorts it beneath every client.
    int64_t anchor = -1;
    for (size_t i = 0; i < clients.size(); ++i) {
      // Clients with no root position cannot anchor an overlay but keep their place in the order.
      // A later match overwrites an earlier one, so the highest client in the list wins.
      if (clients[i].rootPosition >= 0 && clients[i].rootPosition < overlay.rootPosition) {
        anchor = static_cast<int64_t>(i);
      }
    }
    // The 1 places the overlay after its anchor's 0. With clients A at root position 2 and B at 5,
    // an overlay at 3 gets anchor 0, and the result is B, overlay, A.
    keyed.emplace_back(anchor, 1, overlay.rootPosition, overlay.window);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
  });
  std::vector<uint32_t> order;
  for (auto it = keyed.rbegin(); it != keyed.rend(); ++it) order.push_back(std::get<3>(*it));
  return order;
}

}  // namespace zivra::platform::x11
