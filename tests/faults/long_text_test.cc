// Texts of absurd length for "type" and "key". Typing 100 000 characters at the fixed pace takes
// a quarter of an hour, so the long texts go where the run must refuse before it types
// anything: a server without XTEST, and a desktop where another client grabs the keyboard. What
// the helper does type, it types in full: 2 000 characters of every kind arrive unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/desktop/desktop.h"
#include "tests/faults/repeated.h"

namespace zivra::testing {
namespace {

using namespace std::chrono_literals;

struct LongInput {
  const char* name;
  Json request;
};

// 100 000 characters each: ASCII, four-byte emoji, and one grapheme cluster of a letter with
// 99 999 combining marks; and a 100 000-character key combination.
std::vector<LongInput> longInputs() {
  return {
      {"100 000 ASCII characters",
       {{"op", "type"}, {"text", repeated("abcdefghij", 10'000)}, {"settle_ms", 0}}},
      {"100 000 emoji", {{"op", "type"}, {"text", repeated("\U0001F600", 100'000)}}},
      {"one cluster of 100 000 code points",
       {{"op", "type"}, {"text", "e" + repeated("\u0301", 99'999)}}},
      {"a key combination of 100 000 characters",
       {{"op", "key"}, {"keys", repeated("ctrl+", 19'999) + "a"}}},
  };
}

// The snapshot keys a gate failure carries.
void expectGateFailure(const RunResult& run, const std::string& op, const std::string& error) {
  ASSERT_TRUE(wellFormedResponse(run));
  Json response = parseResponse(run);
  EXPECT_EQ(response.value("ok", true), false);
  EXPECT_EQ(response.value("error", ""), error);
  EXPECT_EQ(response.value("op", ""), op);
  for (const char* key : {"version", "display", "frontmost", "secure_input", "cursor"}) {
    EXPECT_TRUE(response.contains(key)) << key;
  }
}

// The request goes on standard input: the larger texts do not fit in one argument.
RunResult runOnStdin(TestDesktop& desktop, const Json& request) {
  return desktop.runZivra("", {}, request.dump());
}

TEST(LongTextTest, RefusedWithoutXTestBeforeTheTextIsRead) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.start({.width = 800, .height = 600, .xtest = false})) << desktop.startLog();
  for (const LongInput& input : longInputs()) {
    SCOPED_TRACE(input.name);
    expectGateFailure(runOnStdin(desktop, input.request), input.request["op"],
                      "accessibility_denied");
  }
}

class LongTextDesktopTest : public DesktopTest {
 protected:
  // A focused fixture window that records what it receives.
  FixtureWindow focusedFixture() {
    FixtureWindow w =
        desktop().startFixture({.geometry = PixelRect{200, 200, 480, 360}, .readyTimeout = 30s});
    EXPECT_TRUE(w.ready());
    if (w.ready()) {
      EXPECT_TRUE(desktop().x().activate(w.window()));
      EXPECT_TRUE(w.waitForEvent("focus_in"));
      w.clearEvents();
    }
    return w;
  }
};

TEST_F(LongTextDesktopTest, RefusedUnderAKeyboardGrabBeforeTheTextIsRead) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  {
    std::unique_ptr<KeyboardGrab> grab = desktop().x().grabKeyboard();
    ASSERT_TRUE(grab);
    for (const LongInput& input : longInputs()) {
      SCOPED_TRACE(input.name);
      expectGateFailure(runOnStdin(desktop(), input.request), input.request["op"], "secure_input");
    }
  }
  EXPECT_TRUE(w.eventsNamed("key_press").empty());
}

TEST_F(LongTextDesktopTest, AbsurdKeyCombinationsAreRefusedWithoutPressingAnything) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  const struct {
    const char* name;
    std::string keys;
    std::string errorStart;
  } cases[] = {
      {"100 000 plus signs", repeated("+", 100'000), "bad_request: empty key"},
      {"a key name of 100 000 letters", repeated("q", 100'000), "bad_request: unknown key: "},
      {"100 000 unknown modifiers", repeated("hyper+", 16'666) + "a",
       "bad_request: unknown modifier: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = runOnStdin(desktop(), Json{{"op", "key"}, {"keys", c.keys}});
    ASSERT_TRUE(wellFormedResponse(run));
    Json response = parseResponse(run);
    EXPECT_EQ(response.value("error", "").rfind(c.errorStart, 0), 0u)
        << response.dump().substr(0, 200);
  }
  EXPECT_TRUE(w.eventsNamed("key_press").empty());
}

// What arrives at the window for a typed text: line breaks arrive as Return, whose text is "\r".
std::string asReceived(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += text[i] == '\n' ? '\r' : text[i];
  }
  return out;
}

std::string typedText(const std::vector<Json>& events) {
  std::string text;
  for (const Json& e : events) {
    if (e.value("event", "") == "key_press") text += e.value("text", "");
  }
  return text;
}

size_t codePoints(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

TEST_F(LongTextDesktopTest, TwoThousandCharactersArriveInFull) {
  std::optional<Keymap> before = desktop().x().keymap();
  ASSERT_TRUE(before);
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  // Printable ASCII, characters of no keymap (bound to spare keycodes), combining marks, an
  // emoji family joined by ZWJ, a flag, a tab and both kinds of line break.
  const std::string piece =
      "The quick brown fox, 0123456789 !@#$%^&*()_+-=[]{};':\"./<>?\\|`~ "
      "\u00e9\u00df\u20ac\u4e2d\U0001F600 e\u0301\u0302 "
      "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA\tend\r\nnext\n";
  std::string text;
  while (codePoints(text) + codePoints(piece) <= 2000) text += piece;
  text += repeated("z", 2000 - codePoints(text));
  ASSERT_EQ(codePoints(text), 2000u);

  Json response =
      desktop().runZivraJson(Json{{"op", "type"}, {"text", text}, {"settle_ms", 0}}.dump());
  EXPECT_EQ(response.value("ok", false), true) << response;
  const std::string expected = asReceived(text);
  ASSERT_TRUE(w.waitForEvents(
      [&](const std::vector<Json>& events) { return typedText(events).size() >= expected.size(); },
      60s))
      << typedText(w.events()).size() << " of " << expected.size() << " bytes arrived";
  EXPECT_EQ(typedText(w.events()), expected);
  EXPECT_TRUE(desktop().x().keysDown().empty());
  EXPECT_EQ(desktop().x().keymap(), before);
}

// Characters missing from the keymap are typed through keycodes bound for the run, and every
// change of the keymap makes every client (the window manager first) reload it. A run that typed
// a sentence of such characters must not leave the window manager busy for long after it has
// answered: a window mapped then is framed about as soon as on an idle desktop (well under a
// second; five seconds is a loose bound).
TEST_F(LongTextDesktopTest, TheWindowManagerStillRespondsAfterTyping) {
  FixtureWindow w = focusedFixture();
  ASSERT_TRUE(w.ready());
  // Sixty distinct characters of no keymap, twice: more than the spare keycodes hold at once.
  std::string sentence;
  for (char32_t cp = 0x4e00; cp < 0x4e00 + 60; ++cp) {
    sentence += static_cast<char>(0xe0 | (cp >> 12));
    sentence += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    sentence += static_cast<char>(0x80 | (cp & 0x3f));
  }
  const std::string text = sentence + sentence;
  Json response =
      desktop().runZivraJson(Json{{"op", "type"}, {"text", text}, {"settle_ms", 0}}.dump());
  EXPECT_EQ(response.value("ok", false), true) << response;

  auto started = std::chrono::steady_clock::now();
  FixtureWindow next =
      desktop().startFixture({.geometry = PixelRect{700, 200, 300, 200}, .readyTimeout = 120s});
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(next.ready());
  size_t changes = 0;
  for (const Json& e : w.events()) changes += e.value("request", "") == "keyboard";
  RecordProperty("keymap_notifications", static_cast<int>(changes));
  RecordProperty("framed_after_ms", static_cast<int>(seconds * 1000));
  EXPECT_LT(seconds, 5.0) << "the window manager was still busy with " << changes
                          << " keymap notifications";
  EXPECT_TRUE(w.waitForEvents(
      [&](const std::vector<Json>& events) { return typedText(events) == text; }, 30s));
}

}  // namespace
}  // namespace zivra::testing
