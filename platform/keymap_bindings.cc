#include "platform/keymap_bindings.h"

namespace zivra::platform {

SpareKeys::SpareKeys(std::vector<uint8_t> keycodes, Clock::duration settle) : settle_(settle) {
  for (uint8_t keycode : keycodes) slots_.push_back(Slot{keycode, std::nullopt, {}, false});
}

std::optional<SpareKeys::Choice> SpareKeys::choose(uint32_t keysym) const {
  const Slot* best = nullptr;
  for (const Slot& slot : slots_) {
    if (slot.keysym == keysym) return Choice{slot.keycode, false, Clock::time_point{}};
    // Never-bound keycodes first, then the least recently used one.
    if (best == nullptr) {
      best = &slot;
    } else if (best->keysym && !slot.keysym) {
      best = &slot;
    } else if (best->keysym && slot.keysym && slot.lastUse < best->lastUse) {
      best = &slot;
    }
  }
  if (best == nullptr) return std::nullopt;
  Clock::time_point notBefore = best->used ? best->lastUse + settle_ : Clock::time_point{};
  return Choice{best->keycode, true, notBefore};
}

void SpareKeys::bind(uint8_t keycode, uint32_t keysym) {
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) slot.keysym = keysym;
  }
}

void SpareKeys::use(uint8_t keycode, Clock::time_point at) {
  for (Slot& slot : slots_) {
    if (slot.keycode == keycode) {
      slot.lastUse = at;
      slot.used = true;
    }
  }
}

std::vector<uint8_t> SpareKeys::boundKeycodes() const {
  std::vector<uint8_t> bound;
  for (const Slot& slot : slots_) {
    if (slot.keysym) bound.push_back(slot.keycode);
  }
  return bound;
}

SpareKeys::Clock::time_point SpareKeys::restoreNotBefore() const {
  Clock::time_point latest{};
  for (const Slot& slot : slots_) {
    if (slot.keysym && slot.used && slot.lastUse + settle_ > latest) latest = slot.lastUse + settle_;
  }
  return latest;
}

}  // namespace zivra::platform
