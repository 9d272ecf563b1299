// The synthetic input events of the pointer and keyboard operations, in the operations' own
// terms: points in root coordinates, the virtual key codes and flag masks of the key tables
// (input/key_tables.h), Unicode text as code points. An InputSink turns them into events of the
// window system.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/geometry.h"

namespace zivra::platform {

// Every button action presses or releases one button: left, right, middle, back or forward (the
// window system's buttons 1, 3, 2, 8 and 9).
enum class MouseAction {
  kMoved,
  kLeftDown,
  kLeftUp,
  kRightDown,
  kRightUp,
  kLeftDragged,
  kMiddleDown,
  kMiddleUp,
  kBackDown,
  kBackUp,
  kForwardDown,
  kForwardUp,
};

// A pointer event: the pointer goes to `at`, then the button changes (if the action has one).
// `clickState` counts the clicks of a multiple click; 0 when not set. The window system has no
// such field: a double click is two clicks inside the receiver's double-click time. With
// `atPointer` a button event acts wherever the pointer is, without a motion, and `at` is unused.
struct MouseEvent {
  MouseAction action = MouseAction::kMoved;
  Point at;
  int64_t clickState = 0;
  bool atPointer = false;
  bool operator==(const MouseEvent&) const = default;
};

// One line-scroll event at the pointer: wheel1 is the vertical axis (positive up), wheel2 the
// horizontal one (positive left). Only the sign of each axis counts: one line per non-zero axis.
struct WheelEvent {
  int32_t wheel1 = 0;
  int32_t wheel2 = 0;
  bool operator==(const WheelEvent&) const = default;
};

// The modifier flags a key event can carry (the masks of the key tables). The tables' fifth flag,
// fn, has no key on this window system and is ignored.
inline constexpr uint64_t kCommandFlag = 0x100000;
inline constexpr uint64_t kShiftFlag = 0x20000;
inline constexpr uint64_t kAlternateFlag = 0x80000;
inline constexpr uint64_t kControlFlag = 0x40000;

// A key going down or up. `flags` is a union of the modifier flags of the key tables; those
// modifiers are held around the key. When `text` is not empty the event carries that Unicode text
// instead of the key `virtualKey` names: the same text must reach the focused window whatever the
// keyboard layout. Otherwise a non-zero `keySymbol` (a window-system key symbol, see
// keySymbolNamed() in keymap.h) names the key instead of `virtualKey`. Keys of combinations, by
// virtual code or by symbol, are the physical keys that carry the symbol in any keyboard group.
struct KeyEvent {
  uint16_t virtualKey = 0;
  bool down = false;
  uint64_t flags = 0;
  std::u32string text;
  uint32_t keySymbol = 0;
  bool operator==(const KeyEvent&) const = default;
};

// The modifier keys of `flags` (the modifier flags of the key tables) going down, in the order
// control, alternate, shift, command, or up in the reverse order: modifiers held around pointer
// events. Flags without a key are ignored.
struct ModifierEvent {
  uint64_t flags = 0;
  bool down = false;
  bool operator==(const ModifierEvent&) const = default;
};

using InputEvent = std::variant<MouseEvent, WheelEvent, KeyEvent, ModifierEvent>;

// Where the input operations post their events and take their pauses. Every key and button a
// sink presses is released again by the matching event, or at the latest by finish(), except
// the buttons it is told to leave down.
class InputSink {
 public:
  virtual ~InputSink() = default;

  // Posts one event. An event the sink cannot make is skipped silently.
  virtual void post(const InputEvent& event) = 0;

  // Sleeps on the calling thread. False, without sleeping when the cause came first, when the
  // run was asked to stop (SIGTERM or SIGINT) during the pause or before it, or when the
  // connection to the window system has broken; the sink has then already done what finish()
  // does.
  virtual bool pause(std::chrono::microseconds duration) = 0;

  // Announces the code points that the following Unicode key events will carry, in order, so
  // the sink can prepare the keyboard for them. Optional; typing works without it.
  virtual void prepareText(std::u32string_view codePoints) = 0;

  // The buttons pressed so far stay down after this run: finish() and a stop signal release only
  // the keys. A later run releases them with a button-up event.
  virtual void leaveButtonsDown() = 0;

  // Releases every key and button still held (buttons left down excepted), puts back whatever the sink changed to make its
  // events (keyboard mapping, lock state) once the events had time to arrive, and makes sure
  // the window system has processed everything. Idempotent. False when the run was asked to stop
  // while the sink was in use.
  virtual bool finish() = 0;
};

}  // namespace zivra::platform
