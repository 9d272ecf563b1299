#include "platform/wlroots/virtual_input.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/keysyms.h"
#include "platform/wlroots/outputs.h"
#include "platform/wlroots/wayland_connection.h"
#include "platform/wlroots/wayland_objects.h"

namespace zivra::platform::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kTextSlot = -1;
constexpr int64_t kModifierSlot = -2;
constexpr int64_t kSymbolSlots = int64_t{1} << 16;

// One wheel step, in the units a wheel mouse reports through libinput (degrees of rotation).
constexpr double kWheelStep = 15;

struct ButtonAction {
  MouseAction action;
  uint32_t code;
  bool press;
};
constexpr ButtonAction kButtonActions[] = {
    {MouseAction::kLeftDown, BTN_LEFT, true},     {MouseAction::kLeftUp, BTN_LEFT, false},
    {MouseAction::kMiddleDown, BTN_MIDDLE, true}, {MouseAction::kMiddleUp, BTN_MIDDLE, false},
    {MouseAction::kRightDown, BTN_RIGHT, true},   {MouseAction::kRightUp, BTN_RIGHT, false},
    {MouseAction::kBackDown, BTN_SIDE, true},     {MouseAction::kBackUp, BTN_SIDE, false},
    {MouseAction::kForwardDown, BTN_EXTRA, true}, {MouseAction::kForwardUp, BTN_EXTRA, false},
};

const ButtonAction* buttonAction(MouseAction action) {
  for (const ButtonAction& entry : kButtonActions) {
    if (entry.action == action) return &entry;
  }
  return nullptr;
}

// Keys that text brings along (a line break is typed as Return, a tab as Tab): every mapping
// has them, so typing text needs no change of mapping for them.
constexpr uint32_t kReturnKeysym = 0xff0d;
constexpr uint32_t kTabKeysym = 0xff09;

std::vector<uint32_t> withTextKeys(std::vector<uint32_t> keysyms) {
  keysyms.insert(keysyms.begin(), {kReturnKeysym, kTabKeysym});
  return keysyms;
}

int64_t unit(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int64_t>(std::floor(std::clamp(value, -1e9, 1e9)));
}

}  // namespace

VirtualInput::VirtualInput(WaylandConnection& connection, std::chrono::milliseconds newDeviceSettle)
    : connection_(connection), newDeviceSettle_(newDeviceSettle), start_(Clock::now()) {}

VirtualInput::~VirtualInput() { finish(); }

bool VirtualInput::pointerOffered() const { return connection_.virtualPointerManager() != nullptr; }
bool VirtualInput::keyboardOffered() const {
  return connection_.virtualKeyboardManager() != nullptr && connection_.seat() != nullptr;
}

uint32_t VirtualInput::now() const {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
}

void VirtualInput::flush() { connection_.flush(); }

void VirtualInput::post(const InputEvent& event) {
  if (finished_ || connection_.failed()) return;
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) postMouse(*mouse);
  if (const auto* wheel = std::get_if<WheelEvent>(&event)) postWheel(*wheel);
  if (const auto* key = std::get_if<KeyEvent>(&event)) postKey(*key);
  if (const auto* modifiers = std::get_if<ModifierEvent>(&event)) postModifiers(*modifiers);
  flush();
}

bool VirtualInput::pause(std::chrono::microseconds duration) {
  if (connection_.failed() || (!stopped_ && signals_.pauseUntil(Clock::now() + duration))) {
    stopped_ = true;
  }
  if (!stopped_) return true;
  finish();
  return false;
}

void VirtualInput::settleNewDevice(bool hadIt) {
  if (hadIt) return;
  // The round trip makes sure the seat has announced the device to every client; the pause lets
  // them bind it.
  connection_.roundtrip();
  if (signals_.sleepUntil(Clock::now() + newDeviceSettle_)) stopped_ = true;
}

void VirtualInput::makeDevices() {
  if (devicesMade_) return;
  devicesMade_ = true;
  // Both devices at once, whichever is needed first: one wait serves both, and a run that
  // clicks before it types has its keyboard bound by every client long before the first key.
  connection_.dispatchAvailable();
  const uint32_t had = connection_.seatCapabilities();
  bool added = false;
  if (pointerOffered()) {
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
        connection_.virtualPointerManager(), connection_.seat());
    added = added || (had & WL_SEAT_CAPABILITY_POINTER) == 0;
  }
  if (keyboardOffered()) {
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        connection_.virtualKeyboardManager(), connection_.seat());
    // A key before a mapping is a protocol error: the device gets one at once, for the
    // announced text.
    std::vector<uint32_t> keysyms(upcoming_.begin() + static_cast<std::ptrdiff_t>(upcomingAt_),
                                  upcoming_.end());
    sendKeymap(GeneratedKeymap::forKeysyms(withTextKeys(std::move(keysyms))));
    added = added || (had & WL_SEAT_CAPABILITY_KEYBOARD) == 0;
  }
  settleNewDevice(!added);
}

bool VirtualInput::pointerReady() {
  if (!stopped_) makeDevices();
  return pointer_ != nullptr && !stopped_;
}

bool VirtualInput::keyboardReady() {
  if (!stopped_) makeDevices();
  return keyboard_ != nullptr && !stopped_;
}

void VirtualInput::sendKeymap(const GeneratedKeymap& map) {
  const std::string& text = map.text();
  // The compositor maps the descriptor read-only; the text travels with its terminating NUL.
  const int fd = memfd_create("zivra-keymap", MFD_CLOEXEC);
  if (fd < 0) return;
  const size_t size = text.size() + 1;
  if (write(fd, text.c_str(), size) == static_cast<ssize_t>(size)) {
    // libwayland duplicates the descriptor while marshalling: ours can be closed right after.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    keymap_ = map;
  }
  close(fd);
}

std::optional<KeyLocation> VirtualInput::keyFor(uint32_t keysym) {
  if (keymap_) {
    if (std::optional<KeyLocation> key = keymap_->find(keysym)) return key;
  }
  // A new mapping: this symbol, the rest of the announced text, then the symbols of the mapping
  // before, as far as they fit. Keys still held keep their codes only if their symbols come
  // early enough; modifier keys always keep theirs.
  std::vector<uint32_t> keysyms = {keysym};
  keysyms.insert(keysyms.end(), upcoming_.begin() + static_cast<std::ptrdiff_t>(upcomingAt_),
                 upcoming_.end());
  if (keymap_) keysyms.insert(keysyms.end(), keymap_->keysyms().begin(), keymap_->keysyms().end());
  sendKeymap(GeneratedKeymap::forKeysyms(withTextKeys(std::move(keysyms))));
  if (!keymap_) return std::nullopt;
  return keymap_->find(keysym);
}

void VirtualInput::pressKey(uint32_t code, std::vector<uint32_t>& held) {
  // A key already held by this event (Shift from the flags and for an upper-case letter) is
  // pressed once.
  if (std::find(held.begin(), held.end(), code) != held.end()) return;
  zwp_virtual_keyboard_v1_key(keyboard_, now(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
  held.push_back(code);
  if (uint32_t bit = modifierMask(code)) setModifiers(modifiers_ | bit);
}

void VirtualInput::setModifiers(uint32_t depressed) {
  // A compositor takes a virtual keyboard's keys as they are and leaves the modifier state to
  // its client: it changes with the modifier keys only when told.
  modifiers_ = depressed;
  zwp_virtual_keyboard_v1_modifiers(keyboard_, modifiers_, 0, 0, 0);
}

void VirtualInput::releaseKeys(std::vector<uint32_t>& held) {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    zwp_virtual_keyboard_v1_key(keyboard_, now(), *it, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (uint32_t bit = modifierMask(*it)) setModifiers(modifiers_ & ~bit);
  }
  held.clear();
}

void VirtualInput::pressModifierKeys(uint64_t flags, std::vector<uint32_t>& held) {
  for (const ModifierKey& modifier : kModifierKeys) {
    if ((flags & modifier.flag) == 0) continue;
    if (std::optional<KeyLocation> key = keymap_->find(modifier.keysyms.front())) {
      pressKey(key->keycode, held);
    }
  }
}

void VirtualInput::postKey(const KeyEvent& event) {
  const int64_t slot = !event.text.empty()     ? kTextSlot
                       : event.keySymbol != 0 ? kSymbolSlots + event.keySymbol
                                              : static_cast<int64_t>(event.virtualKey);
  if (auto it = keysHeld_.find(slot); it != keysHeld_.end()) {
    // A key-up, or a second key-down without its key-up: let go of the first press.
    releaseKeys(it->second);
    keysHeld_.erase(it);
  }
  if (!event.down || !keyboardReady()) return;

  std::vector<uint32_t> held;
  if (event.text.empty()) {
    std::optional<uint32_t> keysym = event.keySymbol != 0 ? std::optional<uint32_t>(event.keySymbol)
                                                          : keysymForVirtualKey(event.virtualKey);
    std::optional<KeyLocation> key = keysym ? keyFor(*keysym) : std::nullopt;
    // A key that cannot be made is skipped whole, its modifiers included.
    if (!key) return;
    pressModifierKeys(event.flags, held);
    if (key->shifted) pressKey(kShiftCode, held);
    pressKey(key->keycode, held);
  } else {
    pressModifierKeys(event.flags, held);
    // Each code point is a key of its own: all but the last pressed and released here, the last
    // released by the key-up.
    for (size_t i = 0; i < event.text.size(); ++i) {
      const uint32_t keysym = keysymForCodePoint(event.text[i]);
      // The place in the announced text moves past this character when it comes next there.
      if (upcomingAt_ < upcoming_.size() && upcoming_[upcomingAt_] == keysym) ++upcomingAt_;
      std::optional<KeyLocation> key = keyFor(keysym);
      if (!key) continue;
      const size_t mark = held.size();
      if (key->shifted) pressKey(kShiftCode, held);
      pressKey(key->keycode, held);
      if (i + 1 == event.text.size()) break;
      std::vector<uint32_t> mine(held.begin() + static_cast<std::ptrdiff_t>(mark), held.end());
      held.resize(mark);
      releaseKeys(mine);
    }
  }
  if (!held.empty()) keysHeld_[slot] = std::move(held);
}

void VirtualInput::postModifiers(const ModifierEvent& event) {
  if (auto it = keysHeld_.find(kModifierSlot); it != keysHeld_.end()) {
    releaseKeys(it->second);
    keysHeld_.erase(it);
  }
  if (!event.down || !keyboardReady()) return;
  std::vector<uint32_t> held;
  pressModifierKeys(event.flags, held);
  if (!held.empty()) keysHeld_[kModifierSlot] = std::move(held);
}

void VirtualInput::prepareText(std::u32string_view codePoints) {
  upcoming_.clear();
  upcomingAt_ = 0;
  for (char32_t cp : codePoints) upcoming_.push_back(keysymForCodePoint(cp));
  // A keyboard made before the text was announced gets a mapping for it now, in one change
  // rather than one per missing character.
  if (keyboard_ == nullptr) return;
  std::vector<uint32_t> keysyms = upcoming_;
  for (uint32_t keysym : upcoming_) {
    if (!keymap_ || !keymap_->find(keysym)) {
      if (keymap_) keysyms.insert(keysyms.end(), keymap_->keysyms().begin(), keymap_->keysyms().end());
      sendKeymap(GeneratedKeymap::forKeysyms(withTextKeys(std::move(keysyms))));
      flush();
      return;
    }
  }
}

void VirtualInput::button(uint32_t code, bool press) {
  zwlr_virtual_pointer_v1_button(pointer_, now(), code,
                                 press ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualInput::postMouse(const MouseEvent& event) {
  if (!pointerReady()) return;
  const ButtonAction* action = buttonAction(event.action);
  const std::pair<int64_t, int64_t> at{unit(event.at.x), unit(event.at.y)};
  if (action == nullptr || (!event.atPointer && lastUnit_ != at)) {
    std::optional<Rect> layout = layoutBounds(connection_.outputs());
    if (layout) {
      // Twice the layout's extent, aimed at the middle of the unit: the compositor divides by
      // the extent and multiplies by the layout's size, which lands inside the unit whatever
      // the rounding.
      const int64_t x = std::clamp<int64_t>(at.first - static_cast<int64_t>(layout->x), 0,
                                            static_cast<int64_t>(layout->width) - 1);
      const int64_t y = std::clamp<int64_t>(at.second - static_cast<int64_t>(layout->y), 0,
                                            static_cast<int64_t>(layout->height) - 1);
      zwlr_virtual_pointer_v1_motion_absolute(
          pointer_, now(), static_cast<uint32_t>(2 * x + 1), static_cast<uint32_t>(2 * y + 1),
          static_cast<uint32_t>(2 * layout->width), static_cast<uint32_t>(2 * layout->height));
      zwlr_virtual_pointer_v1_frame(pointer_);
      lastUnit_ = at;
      lastPointer_ = event.at;
    }
  }
  if (action == nullptr) return;
  auto held = std::find(buttonsHeld_.begin(), buttonsHeld_.end(), action->code);
  if (action->press) {
    if (held == buttonsHeld_.end()) {
      button(action->code, true);
      buttonsHeld_.push_back(action->code);
    }
    return;
  }
  // A release goes out also for a button this run did not press: one an earlier run left down.
  button(action->code, false);
  if (held != buttonsHeld_.end()) buttonsHeld_.erase(held);
}

void VirtualInput::postWheel(const WheelEvent& event) {
  if (!pointerReady()) return;
  auto step = [this](uint32_t axis, int direction) {
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, now(), axis,
                                          wl_fixed_from_double(direction * kWheelStep), direction);
    zwlr_virtual_pointer_v1_frame(pointer_);
  };
  // Wayland's axes grow downwards and rightwards; wheel1 counts up, wheel2 left.
  if (event.wheel1 != 0) step(WL_POINTER_AXIS_VERTICAL_SCROLL, event.wheel1 > 0 ? -1 : 1);
  if (event.wheel2 != 0) step(WL_POINTER_AXIS_HORIZONTAL_SCROLL, event.wheel2 > 0 ? -1 : 1);
}

void VirtualInput::leaveButtonsDown() { buttonsHeld_.clear(); }

bool VirtualInput::finish() {
  if (finished_) return !stopped_;
  finished_ = true;
  if (!connection_.failed()) {
    if (keyboard_ != nullptr) {
      for (auto& [slot, held] : keysHeld_) releaseKeys(held);
    }
    keysHeld_.clear();
    if (pointer_ != nullptr) {
      for (uint32_t code : buttonsHeld_) button(code, false);
    }
    buttonsHeld_.clear();
  }
  // The devices go once the compositor has handled every event sent through them: a round trip.
  connection_.roundtrip();
  if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
  keyboard_ = nullptr;
  pointer_ = nullptr;
  connection_.roundtrip();
  if (signals_.takePending()) stopped_ = true;
  signals_.unblock();
  return !stopped_;
}

}  // namespace zivra::platform::wlroots
