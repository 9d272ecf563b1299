#include "platform/x11/keymap_xkb.h"

#include <xcb/xcbext.h>

#include <algorithm>
#include <cstring>
#include <sys/uio.h>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {
namespace {

// The XKB requests are written here from the protocol's wire layout: libxcb-xkb's C header does
// not compile as C++, and only three small requests are needed.
xcb_extension_t xkbExtension = {"XKEYBOARD", 0};

constexpr uint8_t kUseExtension = 0;
constexpr uint8_t kGetMap = 8;
constexpr uint8_t kSetMap = 9;
constexpr uint16_t kUseCoreKeyboard = 0x100;
constexpr uint16_t kKeySymsPart = 1 << 1;
// Key actions follow the symbols again: a borrowed key that ran an action (a VT switch, say)
// loses it while it types a character, and gets it back with its symbols.
constexpr uint16_t kRecomputeActions = 1 << 1;
constexpr uint8_t kTwoLevelType = 1;  // the second of the four types every keymap has
constexpr size_t kMapHeaderBytes = 8;

struct UseExtensionRequest {
  uint8_t major;
  uint8_t minor = kUseExtension;
  uint16_t length = 0;
  uint16_t wantedMajor = 1;
  uint16_t wantedMinor = 0;
};

struct UseExtensionReply {
  uint8_t responseType;
  uint8_t supported;
  uint16_t sequence;
  uint32_t length;
  uint16_t serverMajor;
  uint16_t serverMinor;
  uint8_t pad[20];
};

struct GetMapRequest {
  uint8_t major;
  uint8_t minor = kGetMap;
  uint16_t length = 0;
  uint16_t deviceSpec = kUseCoreKeyboard;
  uint16_t full = 0;
  uint16_t partial = kKeySymsPart;
  uint8_t firstType = 0, nTypes = 0;
  uint8_t firstKeySym = 0, nKeySyms = 0;
  uint8_t firstKeyAction = 0, nKeyActions = 0;
  uint8_t firstKeyBehavior = 0, nKeyBehaviors = 0;
  uint16_t virtualMods = 0;
  uint8_t firstKeyExplicit = 0, nKeyExplicit = 0;
  uint8_t firstModMapKey = 0, nModMapKeys = 0;
  uint8_t firstVModMapKey = 0, nVModMapKeys = 0;
  uint8_t pad[2] = {};
};
static_assert(sizeof(GetMapRequest) == 28);

struct GetMapReply {
  uint8_t responseType;
  uint8_t deviceId;
  uint16_t sequence;
  uint32_t length;
  uint8_t pad0[2];
  uint8_t minKeycode, maxKeycode;
  uint16_t present;
  uint8_t firstType, nTypes, totalTypes;
  uint8_t firstKeySym;
  uint16_t totalSyms;
  uint8_t nKeySyms;
  uint8_t rest[19];
};
static_assert(sizeof(GetMapReply) == 40);

struct SetMapRequest {
  uint8_t major;
  uint8_t minor = kSetMap;
  uint16_t length = 0;
  uint16_t deviceSpec = kUseCoreKeyboard;
  uint16_t present = kKeySymsPart;
  uint16_t flags = kRecomputeActions;
  uint8_t minKeycode = 0, maxKeycode = 0;
  uint8_t firstType = 0, nTypes = 0;
  uint8_t firstKeySym = 0, nKeySyms = 0;
  uint16_t totalSyms = 0;
  uint8_t firstKeyAction = 0, nKeyActions = 0;
  uint16_t totalActions = 0;
  uint8_t firstKeyBehavior = 0, nKeyBehaviors = 0, totalKeyBehaviors = 0;
  uint8_t firstKeyExplicit = 0, nKeyExplicit = 0, totalKeyExplicit = 0;
  uint8_t firstModMapKey = 0, nModMapKeys = 0, totalModMapKeys = 0;
  uint8_t firstVModMapKey = 0, nVModMapKeys = 0, totalVModMapKeys = 0;
  uint16_t virtualMods = 0;
};
static_assert(sizeof(SetMapRequest) == 36);

// Sends one request of the extension made of `parts` (the request header first); its sequence
// number.
unsigned int sendRequest(xcb_connection_t* connection, uint8_t minor, bool hasReply,
                         std::initializer_list<iovec> parts) {
  // Checked: a reply's error comes with the reply, a void request's is asked for.
  // XCB uses the two entries before the first part for its own header work.
  iovec vector[2 + 4];
  size_t count = 0;
  for (const iovec& part : parts) vector[2 + count++] = part;
  xcb_protocol_request_t request{count, &xkbExtension, minor, static_cast<uint8_t>(!hasReply)};
  return xcb_send_request(connection, XCB_REQUEST_CHECKED, vector + 2, &request);
}

template <typename T>
Reply<T> waitForReply(xcb_connection_t* connection, unsigned int sequence) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(static_cast<T*>(xcb_wait_for_reply(connection, sequence, &error)));
  own(error);
  return reply;
}

}  // namespace

std::optional<XkbKeySymbols> XkbKeySymbols::read(xcb_connection_t* connection, uint8_t first,
                                                 uint8_t last) {
  if (first > last) return std::nullopt;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xkbExtension);
  if (extension == nullptr || !extension->present) return std::nullopt;

  // The server answers nothing else of XKB before the client has asked to use it.
  UseExtensionRequest use{extension->major_opcode};
  GetMapRequest get{extension->major_opcode};
  get.firstKeySym = first;
  get.nKeySyms = static_cast<uint8_t>(last - first + 1);
  unsigned int useSequence =
      sendRequest(connection, kUseExtension, true, {{&use, sizeof use}});
  unsigned int getSequence = sendRequest(connection, kGetMap, true, {{&get, sizeof get}});
  auto used = waitForReply<UseExtensionReply>(connection, useSequence);
  auto map = waitForReply<GetMapReply>(connection, getSequence);
  if (!used || !used->supported || !map || (map->present & kKeySymsPart) == 0 ||
      map->firstKeySym != first || map->nKeySyms != get.nKeySyms) {
    return std::nullopt;
  }

  XkbKeySymbols symbols;
  symbols.majorOpcode_ = extension->major_opcode;
  symbols.minKeycode_ = map->minKeycode;
  symbols.maxKeycode_ = map->maxKeycode;
  symbols.first_ = first;
  const auto* data = reinterpret_cast<const uint8_t*>(map.get());
  size_t size = 32 + size_t{map->length} * 4;
  size_t at = sizeof(GetMapReply);
  for (size_t key = 0; key < map->nKeySyms; ++key) {
    if (at + kMapHeaderBytes > size) return std::nullopt;
    KeySymMap entry;
    std::memcpy(entry.types.data(), data + at, 4);
    entry.groupInfo = data[at + 4];
    entry.width = data[at + 5];
    uint16_t count;
    std::memcpy(&count, data + at + 6, 2);
    at += kMapHeaderBytes;
    if (at + size_t{count} * 4 > size) return std::nullopt;
    entry.keysyms.resize(count);
    if (count > 0) std::memcpy(entry.keysyms.data(), data + at, size_t{count} * 4);
    at += size_t{count} * 4;
    symbols.original_.push_back(std::move(entry));
  }
  symbols.current_ = symbols.original_;
  return symbols;
}

std::optional<KeyLocation> XkbKeySymbols::find(uint32_t keysym, int group,
                                               const Keymap& modifiers) const {
  if (keysym == kNoSymbol) return std::nullopt;
  for (int level = 0; level < 2; ++level) {
    for (size_t i = 0; i < original_.size(); ++i) {
      const KeySymMap& map = original_[i];
      // The low four bits of the group information count the key's groups.
      if (group >= (map.groupInfo & 0x0f) || level >= map.width) continue;
      size_t at = static_cast<size_t>(group) * map.width + static_cast<size_t>(level);
      if (at >= map.keysyms.size() || map.keysyms[at] != keysym) continue;
      auto keycode = static_cast<uint8_t>(first_ + i);
      if (level == 1 && modifiers.isModifier(keycode)) continue;
      return KeyLocation{keycode, level == 1};
    }
  }
  return std::nullopt;
}

void XkbKeySymbols::bind(uint8_t keycode, std::array<uint32_t, 2> levels) {
  KeySymMap& map = entry(keycode);
  // One group of the two-level type; the other groups' types are not looked at.
  map = KeySymMap{{kTwoLevelType, kTwoLevelType, kTwoLevelType, kTwoLevelType},
                  1,
                  2,
                  {levels[0], levels[1]}};
  markChanged(keycode);
}

void XkbKeySymbols::restore(uint8_t keycode) {
  entry(keycode) = original_[keycode - first_];
  markChanged(keycode);
}

void XkbKeySymbols::markChanged(uint8_t keycode) {
  if (!pending_) {
    pending_.emplace(keycode, keycode);
  } else {
    pending_->first = std::min(pending_->first, keycode);
    pending_->second = std::max(pending_->second, keycode);
  }
}

bool XkbKeySymbols::send(xcb_connection_t* connection) {
  if (!pending_) return true;
  auto [low, high] = *pending_;
  pending_.reset();

  std::vector<uint8_t> body;
  size_t totalSyms = 0;
  for (int keycode = low; keycode <= high; ++keycode) {
    const KeySymMap& map = current_[keycode - first_];
    uint8_t header[kMapHeaderBytes] = {map.types[0], map.types[1], map.types[2], map.types[3],
                                       map.groupInfo, map.width};
    auto count = static_cast<uint16_t>(map.keysyms.size());
    std::memcpy(header + 6, &count, 2);
    body.insert(body.end(), header, header + kMapHeaderBytes);
    if (!map.keysyms.empty()) {
      const auto* keysyms = reinterpret_cast<const uint8_t*>(map.keysyms.data());
      body.insert(body.end(), keysyms, keysyms + map.keysyms.size() * 4);
    }
    totalSyms += map.keysyms.size();
  }
  SetMapRequest set{majorOpcode_};
  set.minKeycode = minKeycode_;
  set.maxKeycode = maxKeycode_;
  set.firstKeySym = low;
  set.nKeySyms = static_cast<uint8_t>(high - low + 1);
  set.totalSyms = static_cast<uint16_t>(totalSyms);
  unsigned int sequence =
      sendRequest(connection, kSetMap, false, {{&set, sizeof set}, {body.data(), body.size()}});
  // One round trip, worth it for a request that changes dozens of keys: a refusal (a key whose
  // width the server disagrees with, say) must not pass for bound keys.
  return !own(xcb_request_check(connection, xcb_void_cookie_t{sequence}));
}

}  // namespace zivra::platform::x11
