#include "platform/x11/input_xtest.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kWheelUp = 4;
constexpr uint8_t kWheelDown = 5;
constexpr uint8_t kWheelLeft = 6;
constexpr uint8_t kWheelRight = 7;

constexpr int kTextSlot = -1;
constexpr int kModifierSlot = -2;
// Keys named by key symbol are held under slots past every virtual key code.
constexpr int kSymbolSlots = 1 << 16;

// The keyboard groups XKB knows.
constexpr int kGroups = 4;

// The X button each button action presses or releases.
struct ButtonAction {
  MouseAction action;
  uint8_t button;
  bool press;
};
constexpr ButtonAction kButtonActions[] = {
    {MouseAction::kLeftDown, 1, true},     {MouseAction::kLeftUp, 1, false},
    {MouseAction::kMiddleDown, 2, true},   {MouseAction::kMiddleUp, 2, false},
    {MouseAction::kRightDown, 3, true},    {MouseAction::kRightUp, 3, false},
    {MouseAction::kBackDown, 8, true},     {MouseAction::kBackUp, 8, false},
    {MouseAction::kForwardDown, 9, true},  {MouseAction::kForwardUp, 9, false},
};

const ButtonAction* buttonAction(MouseAction action) {
  for (const ButtonAction& entry : kButtonActions) {
    if (entry.action == action) return &entry;
  }
  return nullptr;
}

// Borrowed keycodes when the mapping has no free one at all: enough for one distinct character
// per keycode over a stretch of typing.
constexpr size_t kBorrowedKeycodes = 18;

// Root coordinates on the wire are 16-bit: whole pixels, the point's pixel being the one it
// lies in.
int16_t toCoordinate(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::clamp(std::floor(value), -32768.0, 32767.0));
}

}  // namespace

XTestInput::XTestInput(XConnection* x) : x_(x) {
  if (x_ != nullptr && !x_->capabilities().xtest) x_ = nullptr;
}

XTestInput::~XTestInput() { finish(); }

void XTestInput::post(const InputEvent& event) {
  if (finished_ || x_ == nullptr) return;
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) postMouse(*mouse);
  if (const auto* wheel = std::get_if<WheelEvent>(&event)) postWheel(*wheel);
  if (const auto* key = std::get_if<KeyEvent>(&event)) postKey(*key);
  if (const auto* modifiers = std::get_if<ModifierEvent>(&event)) postModifiers(*modifiers);
  flush();
}

bool XTestInput::pause(std::chrono::microseconds duration) {
  // A broken connection (the flush of the event before sets its error) ends the run at once
  // rather than after every remaining pause; a stop may also have come in a wait between pauses
  // (before a binding). Whenever the run is to end here, what is held is released and the
  // mapping and Caps Lock are put back first, for the run ends through a failure that unwinds
  // nothing.
  if (connectionBroken() || (!stopped_ && signals_.pauseUntil(Clock::now() + duration))) {
    stopped_ = true;
  }
  if (!stopped_) return true;
  finish();
  return false;
}

bool XTestInput::connectionBroken() const { return x_ != nullptr && x_->failed(); }

bool XTestInput::fake(uint8_t type, uint8_t detail, int16_t x, int16_t y) {
  if (x_ == nullptr) return false;
  xcb_window_t root = type == XCB_MOTION_NOTIFY ? x_->root() : XCB_NONE;
  xcb_test_fake_input(x_->raw(), type, detail, XCB_CURRENT_TIME, root, x, y, XCB_NONE);
  return true;
}

void XTestInput::flush() {
  if (x_ != nullptr) xcb_flush(x_->raw());
}

void XTestInput::postMouse(const MouseEvent& event) {
  // The server reports a motion even for a move to where the pointer already is; a press or
  // release where the last event left the pointer needs none.
  std::pair<int16_t, int16_t> at{toCoordinate(event.at.x), toCoordinate(event.at.y)};
  const ButtonAction* button = buttonAction(event.action);
  if (button == nullptr || (!event.atPointer && lastPointer_ != at)) {
    // Motion detail 0: absolute root coordinates.
    if (fake(XCB_MOTION_NOTIFY, 0, at.first, at.second)) lastPointer_ = at;
  }
  if (button == nullptr) return;
  auto held = std::find(buttonsHeld_.begin(), buttonsHeld_.end(), button->button);
  if (button->press) {
    if (held == buttonsHeld_.end() && fake(XCB_BUTTON_PRESS, button->button)) {
      buttonsHeld_.push_back(button->button);
    }
    return;
  }
  // A release goes out also for a button this run did not press: one an earlier run left down.
  fake(XCB_BUTTON_RELEASE, button->button);
  if (held != buttonsHeld_.end()) buttonsHeld_.erase(held);
}

void XTestInput::leaveButtonsDown() { buttonsHeld_.clear(); }

void XTestInput::postWheel(const WheelEvent& event) {
  auto click = [this](uint8_t button) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  };
  if (event.wheel1 > 0) click(kWheelUp);
  if (event.wheel1 < 0) click(kWheelDown);
  if (event.wheel2 > 0) click(kWheelLeft);
  if (event.wheel2 < 0) click(kWheelRight);
}

void XTestInput::postModifiers(const ModifierEvent& event) {
  if (auto it = keysHeld_.find(kModifierSlot); it != keysHeld_.end()) {
    releaseKeycodes(it->second);
    keysHeld_.erase(it);
  }
  if (!event.down || keymap() == nullptr) return;
  std::vector<uint8_t> held;
  pressModifierKeys(event.flags, held);
  if (!held.empty()) keysHeld_[kModifierSlot] = std::move(held);
}

void XTestInput::pressModifierKeys(uint64_t flags, std::vector<uint8_t>& held) {
  for (const ModifierKey& modifier : kModifierKeys) {
    if ((flags & modifier.flag) == 0) continue;
    if (std::optional<uint8_t> keycode = modifierKeycode(modifier.keysyms)) {
      pressKeycode(*keycode, held);
    }
  }
}

void XTestInput::postKey(const KeyEvent& event) {
  int slot = !event.text.empty()     ? kTextSlot
             : event.keySymbol != 0 ? kSymbolSlots + static_cast<int>(event.keySymbol)
                                    : static_cast<int>(event.virtualKey);
  if (!event.down) {
    auto it = keysHeld_.find(slot);
    if (it == keysHeld_.end()) return;
    releaseKeycodes(it->second);
    keysHeld_.erase(it);
    return;
  }
  if (auto it = keysHeld_.find(slot); it != keysHeld_.end()) {
    // A second key-down without its key-up: let go of the first press before making another.
    releaseKeycodes(it->second);
    keysHeld_.erase(it);
  }
  if (keymap() == nullptr) return;

  std::optional<KeyLocation> key;
  if (event.text.empty()) {
    std::optional<uint32_t> keysym = event.keySymbol != 0
                                         ? std::optional<uint32_t>(event.keySymbol)
                                         : keysymForVirtualKey(event.virtualKey);
    if (keysym) key = comboKey(*keysym);
    // A key that cannot be made is skipped whole, its modifiers included.
    if (!key) return;
  } else {
    prepareLockState();
  }

  std::vector<uint8_t> held;
  pressModifierKeys(event.flags, held);
  if (key) {
    if (key->shifted) {
      if (std::optional<uint8_t> shift = modifierKeycode(kShiftKeys)) {
        pressKeycode(*shift, held);
      }
    }
    pressKeycode(key->keycode, held);
  } else {
    // The window system has no key event for several code points at once: each code point of
    // the text becomes a key of its own, all but the last pressed and released here; the last
    // is released by the key-up.
    for (size_t i = 0; i < event.text.size(); ++i) {
      pressTextKey(event.text[i], i + 1 == event.text.size(), held);
    }
  }
  if (!held.empty()) keysHeld_[slot] = std::move(held);
}

void XTestInput::pressTextKey(char32_t codePoint, bool last, std::vector<uint8_t>& held) {
  std::optional<KeyLocation> key = locate(keysymForCodePoint(codePoint), /*useMapping=*/true);
  if (!key) return;
  size_t mark = held.size();
  if (key->shifted) {
    if (std::optional<uint8_t> shift = modifierKeycode(kShiftKeys)) {
      pressKeycode(*shift, held);
    }
  }
  pressKeycode(key->keycode, held);
  if (last) return;
  std::vector<uint8_t> mine(held.begin() + static_cast<std::ptrdiff_t>(mark), held.end());
  held.resize(mark);
  releaseKeycodes(mine);
}

void XTestInput::pressKeycode(uint8_t keycode, std::vector<uint8_t>& held) {
  // A keycode already held by this event (Shift from the flags and from a level-2 symbol) is
  // pressed once.
  if (std::find(held.begin(), held.end(), keycode) != held.end()) return;
  if (!fake(XCB_KEY_PRESS, keycode)) return;
  held.push_back(keycode);
  if (spares_) spares_->use(keycode, Clock::now());
}

void XTestInput::releaseKeycodes(std::vector<uint8_t>& held) {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    fake(XCB_KEY_RELEASE, *it);
    if (spares_) spares_->use(*it, Clock::now());
  }
  held.clear();
}

const Keymap* XTestInput::keymap() {
  if (!keymapRead_ && x_ != nullptr) {
    keymapRead_ = true;
    keymap_ = Keymap::read(x_->raw());
    if (keymap_) {
      original_ = keymap_;
      spares_.emplace(keymap_->unboundKeycodes(), kBindingSettle);
    }
  }
  return keymap_ ? &*keymap_ : nullptr;
}

void XTestInput::prepareText(std::u32string_view codePoints) {
  const Keymap* map = keymap();
  if (map == nullptr) return;
  prepareLockState();
  // The characters that will need a bound keycode, in the order they come, so that each change
  // of the mapping can bind the ones needed next.
  upcoming_.clear();
  upcomingAt_ = 0;
  for (char32_t cp : codePoints) {
    uint32_t keysym = keysymForCodePoint(cp);
    if (!mappingKey(keysym)) upcoming_.push_back(keysym);
  }
  if (!spares_->empty()) return;
  // No free keycode at all: borrow the highest keycodes that are no modifiers and that this text
  // does not type with, for as long as the run lasts. Restoring puts their symbols back (the
  // server derives their XKB key types from those symbols again).
  std::vector<uint8_t> needed;
  for (char32_t cp : codePoints) {
    if (std::optional<KeyLocation> key = map->find(keysymForCodePoint(cp), group_)) {
      needed.push_back(key->keycode);
    }
  }
  for (uint32_t keysym : {0xff0du, 0xff09u, kShiftL, kShiftR, kCapsLock}) {
    if (std::optional<KeyLocation> key = map->find(keysym)) needed.push_back(key->keycode);
  }
  std::vector<uint8_t> borrowed;
  for (int keycode = map->maxKeycode();
       keycode >= map->minKeycode() && borrowed.size() < kBorrowedKeycodes; --keycode) {
    auto code = static_cast<uint8_t>(keycode);
    if (map->isModifier(code) || std::find(needed.begin(), needed.end(), code) != needed.end()) {
      continue;
    }
    borrowed.push_back(code);
  }
  spares_.emplace(std::move(borrowed), kBindingSettle);
}

void XTestInput::readGroup() {
  if (stateRead_ || x_ == nullptr) return;
  stateRead_ = true;
  auto pointer =
      own(xcb_query_pointer_reply(x_->raw(), xcb_query_pointer(x_->raw(), x_->root()), nullptr));
  if (!pointer) return;
  // The core state carries the keyboard group in bits 13 and 14.
  group_ = (pointer->mask >> 13) & 3;
  lockOn_ = (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
}

void XTestInput::prepareLockState() {
  if (lockPrepared_ || x_ == nullptr) return;
  lockPrepared_ = true;
  readGroup();
  if (!lockOn_ || keymap() == nullptr) return;
  // Caps Lock would turn letters into capitals, bound ones included: switch it off for the
  // typing, and back on at the end. A mapping without a Caps Lock key (its key given to a group
  // switch, say) gets one bound for the purpose.
  std::optional<KeyLocation> caps = locate(kCapsLock, /*useMapping=*/true);
  if (!caps) return;
  capsToggledWith_ = caps;
  tap(*caps);
  flush();
}

void XTestInput::tap(KeyLocation key) {
  std::vector<uint8_t> held;
  if (key.shifted) {
    if (std::optional<uint8_t> shift = modifierKeycode(kShiftKeys)) {
      pressKeycode(*shift, held);
    }
  }
  pressKeycode(key.keycode, held);
  releaseKeycodes(held);
}

std::optional<KeyLocation> XTestInput::mappingKey(uint32_t keysym) {
  // In groups 3 and 4 nothing is found: every symbol goes through a bound keycode, which (with
  // one group of its own) yields it in any group.
  std::optional<KeyLocation> key = keymap_->find(keysym, group_);
  // Level 2 needs a Shift key; a mapping without one gets the symbol bound instead.
  if (key && key->shifted && !modifierKeycode(kShiftKeys)) return std::nullopt;
  return key;
}

std::optional<KeyLocation> XTestInput::comboKey(uint32_t keysym) {
  // Toolkits match shortcuts on the physical key across groups: with a Russian group active,
  // ctrl+z is the key that holds z in the Latin group, not a spare keycode bound to z.
  readGroup();
  if (std::optional<KeyLocation> key = groupKey(keysym, group_)) return key;
  for (int group = 0; group < kGroups; ++group) {
    if (group == group_) continue;
    if (std::optional<KeyLocation> key = groupKey(keysym, group)) return key;
  }
  return locate(keysym, /*useMapping=*/false);
}

std::optional<KeyLocation> XTestInput::groupKey(uint32_t keysym, int group) {
  // The active group as typing sees it, our own bindings included.
  if (group == group_ && group < 2) return mappingKey(keysym);
  if (!xkbAllRead_) {
    xkbAllRead_ = true;
    xkbAll_ = XkbKeySymbols::read(x_->raw(), static_cast<uint8_t>(keymap_->minKeycode()),
                                  static_cast<uint8_t>(keymap_->maxKeycode()));
  }
  // Without XKB the core mapping shows the first two groups.
  std::optional<KeyLocation> key =
      xkbAll_ ? xkbAll_->find(keysym, group, *keymap_) : keymap_->find(keysym, group);
  if (key && key->shifted && !modifierKeycode(kShiftKeys)) return std::nullopt;
  return key;
}

std::optional<KeyLocation> XTestInput::locate(uint32_t keysym, bool useMapping) {
  if (useMapping) {
    if (std::optional<KeyLocation> key = mappingKey(keysym)) return key;
  }
  passUpcoming(keysym);
  if (std::optional<KeyLocation> key = spares_->find(keysym)) return key;
  // Once stopped, or with the server gone, nothing is bound any more: the run ends at its next
  // pause.
  if (stopped_ || connectionBroken()) return std::nullopt;

  std::vector<uint32_t> keysyms = toBindWith(keysym);
  // Two characters per keycode need a Shift key for the second.
  size_t perKeycode = modifierKeycode(kShiftKeys) ? 2 : 1;
  readXkbSymbols();
  // Without XKB each keycode takes a change of its own, and changes must not come back to back.
  size_t maxKeycodes = xkb_ ? keysyms.size() : 1;
  std::vector<SpareKeys::Binding> bindings =
      spares_->plan(keysyms, perKeycode, maxKeycodes, Clock::now());
  if (bindings.empty()) return std::nullopt;

  // The keycodes still carry the characters of earlier key events until clients have handled
  // them, and clients need a moment for the previous change; a stop request during that wait
  // skips the character.
  Clock::time_point notBefore{};
  for (const SpareKeys::Binding& binding : bindings) {
    notBefore = std::max(notBefore, binding.notBefore);
  }
  if (lastBinding_) notBefore = std::max(notBefore, *lastBinding_ + kBindingGap);
  if (signals_.sleepUntil(notBefore)) {
    stopped_ = true;
    return std::nullopt;
  }
  applyBindings(std::move(bindings));
  lastBinding_ = Clock::now();
  return spares_->find(keysym);
}

void XTestInput::passUpcoming(uint32_t keysym) {
  // Characters come in the order announced; one that was not announced (a virtual key, Caps
  // Lock) leaves the place where it is.
  constexpr size_t kSearch = 64;
  size_t end = std::min(upcoming_.size(), upcomingAt_ + kSearch);
  for (size_t i = upcomingAt_; i < end; ++i) {
    if (upcoming_[i] == keysym) {
      upcomingAt_ = i + 1;
      return;
    }
  }
}

std::vector<uint32_t> XTestInput::toBindWith(uint32_t keysym) {
  // As many characters as all free keycodes hold, looked for among the next few hundred of the
  // text.
  constexpr size_t kLookahead = 512;
  size_t capacity = 2 * spares_->size();
  std::vector<uint32_t> keysyms{keysym};
  size_t end = std::min(upcoming_.size(), upcomingAt_ + kLookahead);
  for (size_t i = upcomingAt_; i < end && keysyms.size() < capacity; ++i) {
    uint32_t next = upcoming_[i];
    if (std::find(keysyms.begin(), keysyms.end(), next) == keysyms.end() &&
        !spares_->bound(next)) {
      keysyms.push_back(next);
    }
  }
  return keysyms;
}

void XTestInput::readXkbSymbols() {
  if (xkbRead_) return;
  xkbRead_ = true;
  std::vector<uint8_t> keycodes = spares_->keycodes();
  if (keycodes.empty()) return;
  auto [low, high] = std::minmax_element(keycodes.begin(), keycodes.end());
  xkb_ = XkbKeySymbols::read(x_->raw(), *low, *high);
}

void XTestInput::applyBindings(std::vector<SpareKeys::Binding> bindings) {
  if (xkb_) {
    for (const SpareKeys::Binding& binding : bindings) xkb_->bind(binding.keycode, binding.levels);
    if (!xkb_->send(x_->raw())) {
      // Refused: the core request binds the first keycode alone, now and from here on.
      xkb_.reset();
      bindings.resize(1);
    }
  }
  for (const SpareKeys::Binding& binding : bindings) {
    std::vector<uint32_t> row{binding.levels[0], binding.levels[1]};
    if (!xkb_) {
      xcb_change_keyboard_mapping(x_->raw(), 1, binding.keycode,
                                  static_cast<uint8_t>(row.size()), row.data());
    }
    keymap_->setRow(binding.keycode, row);
    spares_->bind(binding.keycode, binding.levels);
  }
}

std::optional<uint8_t> XTestInput::modifierKeycode(std::span<const uint32_t> keysyms) {
  for (uint32_t keysym : keysyms) {
    std::optional<KeyLocation> key = keymap_->find(keysym);
    if (key && !key->shifted) return key->keycode;
  }
  return std::nullopt;
}

void XTestInput::cleanUp(bool waitForClients) {
  if (x_ == nullptr) return;
  for (auto& [slot, held] : keysHeld_) releaseKeycodes(held);
  keysHeld_.clear();
  for (uint8_t button : buttonsHeld_) fake(XCB_BUTTON_RELEASE, button);
  buttonsHeld_.clear();
  // Caps Lock goes back on before the mapping is restored: its key may be a bound one.
  if (capsToggledWith_) {
    tap(*capsToggledWith_);
    capsToggledWith_.reset();
  }
  flush();
  if (spares_ && original_) {
    std::vector<uint8_t> bound = spares_->boundKeycodes();
    if (!bound.empty() && waitForClients && signals_.sleepUntil(spares_->restoreNotBefore())) {
      stopped_ = true;
    }
    for (uint8_t keycode : bound) {
      keymap_->setRow(keycode, original_->row(keycode));
      if (xkb_) xkb_->restore(keycode);
    }
    if (!xkb_ || !xkb_->send(x_->raw())) {
      // Restoring back to back may leave a client's copy of some free keycode stale (see
      // kBindingGap), which does no harm: nothing is typed on them until they are bound again,
      // and that change reaches every client.
      for (uint8_t keycode : bound) {
        std::vector<uint32_t> row = original_->row(keycode);
        xcb_change_keyboard_mapping(x_->raw(), 1, keycode, static_cast<uint8_t>(row.size()),
                                    row.data());
      }
    }
  }
  // One round trip: everything above has been processed before the run goes on or ends.
  own(xcb_get_input_focus_reply(x_->raw(), xcb_get_input_focus(x_->raw()), nullptr));
}

bool XTestInput::finish() {
  if (finished_) return !stopped_;
  finished_ = true;
  cleanUp(/*waitForClients=*/!stopped_);
  if (signals_.takePending()) stopped_ = true;
  signals_.unblock();
  return !stopped_;
}

}  // namespace zivra::platform::x11
