#include "input/keyboard.h"

#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/request.h"
#include "app/snapshot.h"
#include "base/text.h"
#include "input/pacing.h"
#include "platform/input_grab.h"

namespace zivra::input {
namespace {

using platform::KeyEvent;

// The platform layer turns these flags into modifier keys.
static_assert(kFlagCommand == platform::kCommandFlag && kFlagShift == platform::kShiftFlag &&
              kFlagAlternate == platform::kAlternateFlag && kFlagControl == platform::kControlFlag);

std::vector<std::string> splitAtPlus(std::string_view s) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('+', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) pieces.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool isLineBreak(std::string_view cluster) {
  return cluster == "\n" || cluster == "\r\n" || cluster == "\r";
}

}  // namespace

ComboParse parseCombo(std::string_view keys, const KeyCodeMap& keyCodes,
                      const ModifierFlagMap& modifierFlags) {
  std::vector<std::string> pieces = splitAtPlus(text::lowercase(keys));
  for (std::string& piece : pieces) piece = text::trimHorizontalSpace(piece);
  if (pieces.empty() || pieces.back().empty()) return {std::nullopt, "empty key"};
  // The table names are composed already, so the composed form of a piece finds them whatever
  // form it came in.
  uint64_t flags = 0;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto it = modifierFlags.find(text::nfc(pieces[i]));
    if (it == modifierFlags.end()) return {std::nullopt, "unknown modifier: " + pieces[i]};
    flags |= it->second;
  }
  auto key = keyCodes.find(text::nfc(pieces.back()));
  if (key == keyCodes.end()) return {std::nullopt, "unknown key: " + pieces.back()};
  return {Combo{key->second, flags}, ""};
}

void pressKey(platform::InputSink& sink, uint16_t code, uint64_t flags) {
  sink.post(KeyEvent{code, true, flags, {}});
  pause(sink, kKeyHold);
  sink.post(KeyEvent{code, false, flags, {}});
}

std::optional<std::string> pressCombo(platform::InputSink& sink, std::string_view keys) {
  ComboParse parsed = parseCombo(keys, app::keyCodes, app::modifierFlags);
  if (!parsed.combo) return parsed.error;
  pressKey(sink, parsed.combo->code, parsed.combo->flags);
  return std::nullopt;
}

void typeText(platform::InputSink& sink, std::string_view text) {
  std::vector<std::string> clusters = text::graphemeClusters(text);
  std::u32string carried;
  for (const std::string& cluster : clusters) {
    if (!isLineBreak(cluster) && cluster != "\t") carried += text::codePoints(cluster);
  }
  sink.prepareText(carried);
  for (const std::string& cluster : clusters) {
    if (isLineBreak(cluster)) {
      pressKey(sink, kReturnKey, 0);
    } else if (cluster == "\t") {
      pressKey(sink, kTabKey, 0);
    } else {
      std::u32string codePoints = text::codePoints(cluster);
      sink.post(KeyEvent{0, true, 0, codePoints});
      sink.post(KeyEvent{0, false, 0, codePoints});
    }
    pause(sink, kAfterCharacter);
  }
}

bool secureInputOn() { return platform::secureInputGrab(); }

void handleType() {
  app::requireInput();
  if (secureInputOn()) app::fail("secure_input", app::state(false));
  const Json* text = app::field(app::request, "text");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    app::fail("bad_request: text is required");
  }
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  typeText(*sink, text->get_ref<const std::string&>());
  finishInput(*sink);
  app::settleAndReport();
}

void handleKey() {
  app::requireInput();
  if (secureInputOn()) app::fail("secure_input", app::state(false));
  const Json* keys = app::field(app::request, "keys");
  if (keys == nullptr || !keys->is_string()) app::fail("bad_request: keys is required");
  std::unique_ptr<platform::InputSink> sink = platform::systemInputSink();
  if (std::optional<std::string> error = pressCombo(*sink, keys->get_ref<const std::string&>())) {
    app::fail("bad_request: " + *error);
  }
  finishInput(*sink);
  app::settleAndReport();
}

}  // namespace zivra::input
