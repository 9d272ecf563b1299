/*
 * Handles UTF-8 text by code point on top of utf8proc: lowercasing, normalising, trimming,
 * splitting and repairing. Decoding goes through next, which reports an invalid byte as -1 and
 * moves on by one. Each caller then decides what that byte becomes: lowercase and the trimming
 * functions keep it as it is, while codePoints and graphemeClusters turn it into U+FFFD. Encoded
 * output is built by appendUtf8.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zivra::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point at `pos`; an invalid sequence yields -1 and a length of one byte.
utf8proc_int32_t next(std::string_view s, size_t pos, size_t* length) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  // The length of one keeps callers moving; with zero, forEachCodePoint would never leave the bad
  // byte. The bytes 41 FF 42 are read as A, -1, B.
  if (n <= 0) {
    *length = 1;
    return -1;
  }
  *length = static_cast<size_t>(n);
  return cp;
}

// Calls visit(cp, pos, length) for each code point of `s` in order; cp is -1 for an invalid
// byte, which counts as one byte long.
template <typename Visit>
void forEachCodePoint(std::string_view s, Visit visit) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t length = 0;
    utf8proc_int32_t cp = next(s, pos, &length);
    visit(cp, pos, length);
    pos += length;
  }
}

// An invalid byte is neither cased nor case-ignorable, so it ends the search for a neighbouring
// letter in isFinalSigma.
bool isCased(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  auto category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
         category == UTF8PROC_CATEGORY_LT || utf8proc_islower(cp) || utf8proc_isupper(cp);
}

bool isCaseIgnorable(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  // Word_Break MidLetter, MidNumLet and Single_Quote characters.
  switch (cp) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F:
    case 0x05F4: case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13:
    case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

bool isWhitespaceOrNewline(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  // U+0085, like the range above, has a control category, so the separator categories below would
  // miss it.
  if (cp == 0x85) return true;
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Tab is named separately because its category is control, not space separator. A no-break space
// is in ZS and is stripped too.
bool isHorizontalSpace(char32_t cp) {
  return cp == 0x09 ||
         utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ZS;
}

template <typename Predicate>
std::string trimWith(std::string_view s, Predicate strip) {
  // The kept range runs from the first to the last code point not stripped; bytes in between,
  // invalid ones included, stay as they are.
  size_t begin = s.size();
  // Starting with begin at the size and end at 0 leaves an empty range when everything is
  // stripped. For " a b " the range becomes 1 to 4, which keeps the inner space.
  size_t end = 0;
  forEachCodePoint(s, [&](utf8proc_int32_t cp, size_t pos, size_t length) {
    // An invalid byte is never passed to `strip`; it counts as kept text and stops the trimming at
    // its side.
    if (cp >= 0 && strip(static_cast<char32_t>(cp))) return;
    begin = std::min(begin, pos);
    end = pos + length;
  });
  return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

// A capital sigma at `pos` is final when a cased letter precedes it and none follows it,
// case-ignorable characters in between skipped on both sides.
bool isFinalSigma(std::string_view s, size_t pos, size_t length) {
  bool casedBefore = false;
  // UTF-8 is decoded forwards, so the prefix is turned into code points before being walked
  // backwards. This repeats for each capital sigma.
  std::u32string before = codePoints(s.substr(0, pos));
  for (size_t i = before.size(); i-- > 0;) {
    auto c = static_cast<utf8proc_int32_t>(before[i]);
    if (isCaseIgnorable(c)) continue;
    casedBefore = isCased(c);
    break;
  }
  if (!casedBefore) return false;
  for (size_t p = pos + length; p < s.size();) {
    size_t l = 0;
    utf8proc_int32_t c = next(s, p, &l);
    p += l;
    if (isCaseIgnorable(c)) continue;
    // The first character that is not ignorable decides. Reaching the end of the text instead
    // means no letter follows, so the sigma is final.
    return !isCased(c);
  }
  return true;
}

}  // namespace

// Context is read from the input, not from `out`, so letters already lowered do not affect the
// sigma test.
std::string lowercase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  forEachCodePoint(s, [&](utf8proc_int32_t cp, size_t pos, size_t length) {
    if (cp < 0) {
      out.append(s.substr(pos, length));
    } else if (cp == 0x0130) {
      // Capital I with dot above lowers to i followed by a combining dot above.
      appendUtf8(out, 0x69);
      appendUtf8(out, 0x307);
    } else if (cp == 0x03A3) {
      // In "ΟΔΟΣ" the sigma at byte 6 follows a letter and ends the text, giving U+03C2; in "ΣΟ"
      // nothing precedes it, giving U+03C3.
      appendUtf8(out, isFinalSigma(s, pos, length) ? 0x03C2 : 0x03C3);
    } else {
      // This mapping gives one code point for one, whatever the context, which is why the two
      // cases above are handled apart.
      appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    }
  });
  return out;
}

std::string nfc(std::string_view s) {
  utf8proc_uint8_t* result = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                        static_cast<utf8proc_ssize_t>(s.size()), &result,
                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Text that cannot be normalised, such as invalid UTF-8, comes back unchanged, so
  // canonicallyEqual then compares its raw bytes.
  if (n < 0) return std::string(s);
  // utf8proc allocates the result with malloc; the owner frees it even if building the string
  // throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(result, &std::free);
  return std::string(reinterpret_cast<const char*>(result), static_cast<size_t>(n));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical bytes skip both normalisations. Otherwise C3 A9 and 65 CC 81, two spellings of é,
  // both become C3 A9 and match.
  return a == b || nfc(a) == nfc(b);
}

std::string trimSpaceAndNewlines(std::string_view s) { return trimWith(s, isWhitespaceOrNewline); }

std::string trimHorizontalSpace(std::string_view s) { return trimWith(s, isHorizontalSpace); }

std::vector<std::string> graphemeClusters(std::string_view s) {
  std::vector<std::string> clusters;
  // Carried across the whole walk because some breaks depend on more than two neighbours: four
  // regional indicators in a row make two flags, not one cluster.
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  forEachCodePoint(s, [&](utf8proc_int32_t cp, size_t, size_t) {
    if (cp < 0) cp = kReplacement;
    // `previous` is negative only before the first code point, since invalid ones are replaced
    // above. That opens the first cluster, so clusters.back() exists below.
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) {
      clusters.emplace_back();
    }
    appendUtf8(clusters.back(), static_cast<char32_t>(cp));
    previous = cp;
  });
  return clusters;
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  forEachCodePoint(s, [&](utf8proc_int32_t cp, size_t, size_t) {
    out.push_back(cp < 0 ? kReplacement : static_cast<char32_t>(cp));
  });
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  // Encoding yields 0 for a value above 0x10FFFF, and U+FFFD is written in its place.
  if (n == 0) n = utf8proc_encode_char(kReplacement, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

bool isValidUtf8(std::string_view s) {
  bool valid = true;
  // Runs over the whole text even after a bad byte; empty text is valid.
  forEachCodePoint(s, [&](utf8proc_int32_t cp, size_t, size_t) { valid = valid && cp >= 0; });
  return valid;
}

std::string repairUtf8(std::string_view s) {
  // Valid text is copied as it stands. Otherwise each bad byte becomes one U+FFFD: 61 FF 62 turns
  // into 61 EF BF BD 62.
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  for (char32_t cp : codePoints(s)) appendUtf8(out, cp);
  return out;
}

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Latin-1 bytes equal their code points, so E9 is written as C3 A9. Reading them as unsigned
  // char keeps bytes from 80 up from turning negative.
  for (unsigned char c : s) appendUtf8(out, c);
  return out;
}

}  // namespace zivra::text
