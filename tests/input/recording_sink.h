// An InputSink that records what the input primitives post and how long they pause, in order,
// without making any event.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/input_events.h"

namespace zivra::platform {

// Readable failure messages.
inline void PrintTo(const MouseEvent& e, std::ostream* os) {
  *os << "mouse(" << static_cast<int>(e.action) << ", " << e.at.x << "," << e.at.y << ", state "
      << e.clickState << ")";
}
inline void PrintTo(const WheelEvent& e, std::ostream* os) {
  *os << "wheel(" << e.wheel1 << ", " << e.wheel2 << ")";
}
// std::hex stays in force on the stream, so std::dec follows the flags to keep later numbers
// decimal.
inline void PrintTo(const ModifierEvent& e, std::ostream* os) {
  *os << "modifiers(0x" << std::hex << e.flags << std::dec << (e.down ? " down)" : " up)");
}
inline void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << "key(" << e.virtualKey << (e.down ? " down" : " up") << ", flags 0x" << std::hex << e.flags
      << std::dec << ", text";
  // C++20 deletes stream output of char32_t, so the cast is needed to print a number: U'A' gives "
  // U+41", without zero padding.
  for (char32_t cp : e.text) *os << " U+" << std::hex << static_cast<uint32_t>(cp) << std::dec;
  if (e.keySymbol != 0) *os << ", symbol 0x" << std::hex << e.keySymbol << std::dec;
  *os << ")";
}

}  // namespace zivra::platform

namespace zivra::testing {

struct Pause {
  std::chrono::microseconds duration;
  bool operator==(const Pause&) const = default;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so the overload must stay in the
// namespace of its type.
inline void PrintTo(const Pause& p, std::ostream* os) {
  *os << "pause(" << p.duration.count() << ")";
}

// The buttons left down from here on.
struct LeaveButtonsDown {
  // Needed for comparing Steps: a variant has == only if each alternative has it.
  bool operator==(const LeaveButtonsDown&) const = default;
};
inline void PrintTo(const LeaveButtonsDown&, std::ostream* os) { *os << "leave buttons down"; }

using Step = std::variant<platform::MouseEvent, platform::WheelEvent, platform::KeyEvent,
                          platform::ModifierEvent, Pause, LeaveButtonsDown>;

class RecordingSink final : public platform::InputSink {
 public:
  void post(const platform::InputEvent& event) override {
    // Copies whichever event is held into a Step; an event type missing from Step's alternatives
    // fails to compile here.
    std::visit([this](const auto& e) { steps.emplace_back(e); }, event);
  }
  // Records the duration without waiting it out, so long pauses cost a test no time.
  bool pause(std::chrono::microseconds duration) override {
    steps.emplace_back(Pause{duration});
    return true;
  }
  // Copies the text, so it outlives the caller's view. A later call replaces it, and no step marks
  // when it came.
  void prepareText(std::u32string_view codePoints) override { prepared = codePoints; }
  void leaveButtonsDown() override { steps.emplace_back(LeaveButtonsDown{}); }
  bool finish() override { return true; }

  std::vector<Step> steps;
  std::u32string prepared;
};

}  // namespace zivra::testing
