/*
 * Pins down how raw X11 window properties become plain facts: a stacking layer, whether a window
 * is a menu or the desktop, a title in UTF-8, the two class names, and one front-to-back order.
 * Every rule is called with literal values rather than live windows, and the tests share no state.
 * The table tests hand each row's label to SCOPED_TRACE, so a failure names its row. The type
 * rules agree on one reading of a type list: unknown entries are passed over and the first known
 * one decides.
 */
#include "platform/x11/windows_rules.h"

#include <gtest/gtest.h>

namespace zivra::platform::x11 {
namespace {

using T = WindowType;

// Override-redirect outranks the type: a normal window is at 0, but at 101 once the flag is set.
// The above state only raises a window, taking normal from 0 to 3 and leaving a dock at 20.
TEST(WindowRulesTest, LayerFromTypeStateAndOverrideRedirect) {
  struct {
    const char* label;
    std::vector<WindowType> types;
    bool above;
    bool overrideRedirect;
    int64_t layer;
  } cases[] = {
      {"no type", {}, false, false, 0},
      {"normal", {T::kNormal}, false, false, 0},
      {"dialog", {T::kDialog}, false, false, 0},
      {"splash", {T::kSplash}, false, false, 0},
      {"utility", {T::kUtility}, false, false, 3},
      {"toolbar", {T::kToolbar}, false, false, 3},
      {"above state", {T::kNormal}, true, false, 3},
      {"dock", {T::kDock}, false, false, 20},
      {"dock stays above the above state", {T::kDock}, true, false, 20},
      {"notification", {T::kNotification}, false, false, 25},
      {"menu", {T::kMenu}, false, false, 101},
      {"popup menu", {T::kPopupMenu}, false, false, 101},
      {"dropdown menu", {T::kDropdownMenu}, false, false, 101},
      {"tooltip", {T::kTooltip}, false, false, 101},
      {"combo", {T::kCombo}, false, false, 101},
      {"override-redirect without a type", {}, false, true, 101},
      {"override-redirect normal", {T::kNormal}, false, true, 101},
      {"unknown types are skipped", {T::kUnknown, T::kDock, T::kNormal}, false, false, 20},
      {"first known type decides", {T::kNormal, T::kDock}, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(windowLayer(c.types, c.above, c.overrideRedirect), c.layer);
  }
  // The desktop check follows the same first-known-type rule, so a desktop type listed after
  // normal does not count, and an empty list is not a desktop.
  EXPECT_TRUE(isDesktopWindow({T::kUnknown, T::kDesktop}));
  EXPECT_FALSE(isDesktopWindow({T::kNormal, T::kDesktop}));
  EXPECT_FALSE(isDesktopWindow({}));
}

// A tooltip shares layer 101 with the menus yet is not one, so the layer cannot stand in for this
// check.
TEST(WindowRulesTest, MenuWindowsByTheirFirstKnownType) {
  const struct {
    const char* label;
    std::vector<WindowType> types;
    bool menu;
  } cases[] = {
      {"popup menu", {T::kPopupMenu}, true},
      {"drop-down menu", {T::kDropdownMenu}, true},
      {"menu", {T::kMenu}, true},
      {"combo", {T::kCombo}, true},
      {"menu after an unknown type", {T::kUnknown, T::kPopupMenu}, true},
      {"tooltip", {T::kTooltip}, false},
      {"normal before a menu type", {T::kNormal, T::kPopupMenu}, false},
      {"dialog", {T::kDialog}, false},
      {"no type", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isMenuWindow(c.types), c.menu);
  }
}

TEST(WindowRulesTest, DecodesTitles) {
  struct {
    const char* label;
    TextEncoding encoding;
    // Held as a std::string so that a row can carry a NUL: the explicit length 7 keeps "two" in
    // the input for the decoder to cut off.
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-8", TextEncoding::kUtf8, "Titled Term \xc3\xa9", "Titled Term \xc3\xa9"},
      {"UTF-8 repaired", TextEncoding::kUtf8, "bad \xff end", "bad \xef\xbf\xbd end"},
      {"UTF-8 cut at NUL", TextEncoding::kUtf8, std::string("one\0two", 7), "one"},
      {"Latin-1", TextEncoding::kLatin1, "Titled Term \xe9", "Titled Term \xc3\xa9"},
      {"empty", TextEncoding::kLatin1, "", ""},
      {"compound ASCII and Latin-1", TextEncoding::kCompoundText, "caf\xe9", "caf\xc3\xa9"},
      {"compound embedded UTF-8", TextEncoding::kCompoundText, "a \x1b%G\xe2\x82\xac\x1b%@ b",
       "a \xe2\x82\xac b"},
      {"compound unterminated UTF-8", TextEncoding::kCompoundText, "\x1b%G\xce\xa9", "\xce\xa9"},
      {"compound other right half", TextEncoding::kCompoundText, "\x1b-B\xb1x", "\xef\xbf\xbdx"},
      {"compound back to Latin-1", TextEncoding::kCompoundText, "\x1b-B\x1b-A\xe9", "\xc3\xa9"},
      {"compound two-byte set", TextEncoding::kCompoundText, "\x1b$(B\x30\x21\x1b(Bok",
       "\xef\xbf\xbdok"},
      {"compound direction and controls", TextEncoding::kCompoundText,
       "\x9b"
       "1]x\x01y\tz",
       "xy\tz"},
      {"compound truncated escape", TextEncoding::kCompoundText, "x\x1b", "x"},
  };
  // Bad input still yields text: what cannot be decoded becomes U+FFFD, one for the whole two-byte
  // character 0x30 0x21, while the control byte 0x01 vanishes and a tab stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decodeWindowText(c.encoding, c.bytes), c.text);
  }
}

TEST(WindowRulesTest, ParsesWmClass) {
  // The lengths are spelled out because a bare literal would end at its first NUL; 12 counts both
  // names and both terminators.
  EXPECT_EQ(parseWindowClass(std::string("xterm\0XTerm\0", 12)), (WindowClass{"xterm", "XTerm"}));
  EXPECT_EQ(parseWindowClass(std::string("only\0", 5)), (WindowClass{"only", ""}));
  // The final NUL may be missing, but without any NUL there is no result at all.
  EXPECT_EQ(parseWindowClass(std::string("a\0b", 3)), (WindowClass{"a", "b"}));
  EXPECT_FALSE(parseWindowClass("no separator"));
}

TEST(WindowRulesTest, FrontToBackMergesOverlaysByRootOrder) {
  // Root children bottom to top: frame of 1 (0), menu 50 (1), frame of 2 (2), frame of 3 (3),
  // tooltip 60 (4); a menu 40 below everything (-).
  std::vector<StackedWindow> clients{{1, 0}, {2, 2}, {3, 3}};
  // Overlays are given out of order on purpose; the second number is the place among the root's
  // children, higher being nearer the front.
  std::vector<StackedWindow> overlays{{60, 4}, {50, 1}};
  // From the top: 60 at 4, 3 at 3, 2 at 2, then menu 50 at 1 slots in just above client 1 at 0.
  EXPECT_EQ(frontToBack(clients, overlays), (std::vector<uint32_t>{60, 3, 2, 50, 1}));
  EXPECT_EQ(frontToBack({}, {{7, 0}, {8, 1}}), (std::vector<uint32_t>{8, 7}));
  EXPECT_EQ(frontToBack({{1, 5}}, {{9, 2}}), (std::vector<uint32_t>{1, 9}));
  // The window manager's order wins for clients even when the root's order disagrees.
  EXPECT_EQ(frontToBack({{1, 3}, {2, 1}}, {}), (std::vector<uint32_t>{2, 1}));
}

}  // namespace
}  // namespace zivra::platform::x11
