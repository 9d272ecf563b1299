// Unicode text rules shared by every subsystem: lower-casing, canonical equivalence, trimming,
// grapheme clusters and UTF-8 repair. All functions take and return UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zivra::text {

// The full, locale-independent Unicode lower-case mapping of the whole string (including the
// context-dependent final sigma and the two-code-point mapping of U+0130). Invalid UTF-8 bytes
// are kept as they are.
std::string lowercase(std::string_view s);

// The canonical composition (NFC) of the string; the string itself when it is not valid UTF-8.
std::string nfc(std::string_view s);

// True iff the two strings are canonically equivalent (their NFC forms are equal).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Removes white space and line breaks (general category Z*, U+0009 to U+000D, U+0085) from both
// ends.
std::string trimSpaceAndNewlines(std::string_view s);

// Removes horizontal white space only (general category Zs and U+0009) from both ends; line
// breaks are kept.
std::string trimHorizontalSpace(std::string_view s);

// Splits the text into extended grapheme clusters, in order. Invalid UTF-8 bytes become U+FFFD.
std::vector<std::string> graphemeClusters(std::string_view s);

// Decodes UTF-8 into code points; invalid bytes become U+FFFD.
std::u32string codePoints(std::string_view s);

// Appends the UTF-8 encoding of one code point.
void appendUtf8(std::string& out, char32_t cp);

bool isValidUtf8(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view s);

// ISO 8859-1 bytes to UTF-8.
std::string latin1ToUtf8(std::string_view s);

}  // namespace zivra::text
