// What an application sends over the accessibility bus about its elements, through the decoding
// the bus reader applies (role numbers and its own role names, states, children lists, parents,
// extents, names, texts, action names) and on to the listed JSON: any values give a list whose
// every element encodes, whose parents come before their children, whose bounds lie in the
// window, whose children lists stay within their bound and whose values stay within their cut.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "elements/node.h"
#include "elements/tree.h"
#include "platform/a11y_node.h"

namespace {

using zivra::Json;
using zivra::Rect;
using zivra::elements::Listed;
using zivra::platform::A11yNode;

constexpr size_t kMaxNodes = 48;
constexpr size_t kMaxListLength = 16;

// Values short enough that many fit in one input, and sometimes long enough to pass the value cut.
std::string someText(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) return std::string(2100, 'x') + in.ConsumeRandomLengthString(64);
  return in.ConsumeRandomLengthString(64);
}

A11yNode decodedNode(FuzzedDataProvider& in) {
  A11yNode node;
  node.ref = zivra::platform::a11yRef(in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(48))
                 .value_or(zivra::platform::A11yRef{":1.1", "/org/a11y/atspi/accessible/1"});
  node.role = std::string(zivra::platform::a11yRoleName(in.ConsumeIntegral<uint32_t>()));
  if (node.role.empty()) node.role = someText(in);  // the application's own name
  node.name = someText(in);
  if (in.ConsumeBool()) node.description = someText(in);
  std::vector<uint32_t> words(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (uint32_t& word : words) word = in.ConsumeIntegral<uint32_t>();
  node.states = zivra::platform::a11yStates(words);
  if (in.ConsumeBool()) {
    node.extents = zivra::platform::a11yExtents(in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(),
                                                in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>());
  }
  const size_t limit = in.ConsumeIntegralInRange<size_t>(0, 8);
  const size_t listed = in.ConsumeIntegralInRange<size_t>(0, kMaxListLength);
  for (size_t i = 0; i < listed; ++i) {
    std::string bus = in.ConsumeRandomLengthString(32);
    std::string path = in.ConsumeRandomLengthString(48);
    if (!zivra::platform::addChild(node, bus, path, limit)) break;
  }
  if (node.children.size() > limit) std::abort();
  if (node.childrenCut && node.children.size() != limit) std::abort();
  for (const zivra::platform::A11yRef& child : node.children) {
    if (child.empty() || !zivra::elements::parseRef(zivra::elements::refText(child))) std::abort();
  }
  node.parent = zivra::platform::a11yRef(in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(48))
                    .value_or(zivra::platform::A11yRef{});
  const size_t actions = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < actions; ++i) {
    std::string action = in.ConsumeRandomLengthString(24);
    zivra::platform::garbledActionName(action);
    node.actions.push_back(std::move(action));
  }
  if (in.ConsumeBool()) node.text = someText(in);
  if (in.ConsumeBool()) node.value = in.ConsumeFloatingPoint<double>();
  return node;
}

bool inside(const Rect& r, const Rect& window) {
  return r.x >= window.x && r.y >= window.y && r.x + r.width <= window.x + window.width &&
         r.y + r.height <= window.y + window.height && r.width > 0 && r.height > 0;
}

size_t characters(const std::string& s) {
  size_t count = 0;
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Rect window{static_cast<double>(in.ConsumeIntegralInRange<int32_t>(-4000, 4000)),
                    static_cast<double>(in.ConsumeIntegralInRange<int32_t>(-4000, 4000)),
                    static_cast<double>(in.ConsumeIntegralInRange<int32_t>(1, 8000)),
                    static_cast<double>(in.ConsumeIntegralInRange<int32_t>(1, 8000))};
  const std::string roleFilter = in.ConsumeBool() ? in.ConsumeRandomLengthString(8) : "";
  const std::string nameFilter = in.ConsumeBool() ? in.ConsumeRandomLengthString(8) : "";
  const size_t maxNodes = in.ConsumeIntegralInRange<size_t>(1, kMaxNodes);

  // A tree in walk order: every parent before its children, the root first with the window's bounds.
  std::vector<Listed> nodes;
  const size_t count = in.ConsumeIntegralInRange<size_t>(1, kMaxNodes);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    Listed listed;
    listed.node = decodedNode(in);
    listed.parent = i == 0 ? -1 : in.ConsumeIntegralInRange<int>(0, static_cast<int>(i) - 1);
    listed.depth = i == 0 ? 0 : nodes[listed.parent].depth + 1;
    listed.bounds = i == 0 ? std::optional<Rect>(window) : zivra::elements::screenBounds(listed.node.extents, window);
    nodes.push_back(std::move(listed));
  }
  std::vector<Listed> kept = zivra::elements::filtered(std::move(nodes), roleFilter, nameFilter);
  zivra::elements::cut(kept, maxNodes);
  if (kept.size() > maxNodes) std::abort();

  Json list = Json::array();
  for (size_t i = 0; i < kept.size(); ++i) {
    const Listed& listed = kept[i];
    if (listed.parent >= static_cast<int>(i) || (i > 0 && listed.parent < 0)) std::abort();
    if (listed.bounds && !inside(*listed.bounds, window)) std::abort();
    Json element = zivra::elements::nodeJson(listed.node, listed.parent, listed.bounds);
    if (element.contains("value") && element["value"].is_string() &&
        characters(element["value"].get<std::string>()) > zivra::elements::kMaxValueCharacters) {
      std::abort();
    }
    list.push_back(std::move(element));
  }
  // Encoding fails (throws) on anything that is not valid UTF-8.
  std::string line = list.dump();
  if (Json::parse(line) != list) std::abort();
  return 0;
}
