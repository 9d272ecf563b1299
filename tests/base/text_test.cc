/*
 * Pins the Unicode text helpers: lowercasing, canonical equality, trimming, grapheme clusters and
 * UTF-8 repair. The inputs are literals chosen where byte-by-byte or ASCII-only handling would
 * give another answer.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace zivra::text {
namespace {

TEST(Lowercase, FullLocaleIndependentMapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"VERSION", "version"},
      {"Double_Click", "double_click"},
      {"ÉCOLE", "école"},
      {"İ", "i\u0307"},          // two code points
      {"ΣΑΣ", "σας"},            // final sigma
      {"Σ", "σ"},                // alone: not final
      {"ΑΣ.", "ας."},            // final before punctuation
      {"ΑΣΑ", "ασα"},
      {"KELVIN \u212A", "kelvin k"},
      {"\xff" "A", "\xff" "a"},  // invalid bytes kept
  };
  for (const Case& c : cases) {
    // The input is the trace label, as the rows carry no name of their own.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lowercase(c.in), c.out);
  }
}

TEST(CanonicalEquivalence, ComposedAndDecomposedFormsAreEqual) {
  EXPECT_TRUE(canonicallyEqual("e\u0301cole", "\u00e9cole"));
  EXPECT_TRUE(canonicallyEqual("\u037e", ";"));  // Greek question mark is a semicolon
  EXPECT_FALSE(canonicallyEqual("e", "\u00e9"));
  EXPECT_EQ(nfc("A\u030a"), "\u00c5");
}

TEST(Trim, TwoKindsOfWhiteSpace) {
  // This trim also takes line breaks, including U+0085 and U+2028; the horizontal one stops at a
  // newline, so "\na\n" comes back unchanged.
  EXPECT_EQ(trimSpaceAndNewlines(" \t\u00a0Sketchpad\n\r\u2028"), "Sketchpad");
  EXPECT_EQ(trimSpaceAndNewlines("\u0085a b\u3000"), "a b");
  EXPECT_EQ(trimSpaceAndNewlines("  "), "");
  EXPECT_EQ(trimHorizontalSpace(" \tcmd\u2003"), "cmd");
  EXPECT_EQ(trimHorizontalSpace("\na\n"), "\na\n");
}

TEST(GraphemeClusters, ExtendedClusters) {
  // Ten code points make six clusters: CR LF, letter with accent, emoji with skin tone and the
  // flag pair each count as one.
  std::vector<std::string> expected = {"H", "\r\n", "e\u0301", "\U0001F44D\U0001F3FD", "\U0001F1E9\U0001F1EA", "\t"};
  EXPECT_EQ(graphemeClusters("H\r\ne\u0301\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA\t"), expected);
  EXPECT_TRUE(graphemeClusters("").empty());
}

TEST(Utf8, RepairAndLatin1) {
  EXPECT_TRUE(isValidUtf8("é€中😀"));
  // 0xC3 opens a two-byte sequence that the string ends without completing.
  EXPECT_FALSE(isValidUtf8("a\xc3"));
  EXPECT_EQ(repairUtf8("a\xff" "b"), "a\ufffd" "b");
  EXPECT_EQ(latin1ToUtf8("Titled Term \xe9"), "Titled Term é");
  EXPECT_EQ(codePoints("a€"), U"a€");
}

}  // namespace
}  // namespace zivra::text
