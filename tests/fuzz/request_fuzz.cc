// Request intake and the field coercions: any bytes give either no request or an object that
// survives encoding and decoding unchanged; numbers, points and op normalisation never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/dispatch.h"
#include "app/request.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zivra::Json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Json> request = zivra::app::parseRequest(text);
  if (!request) return 0;
  if (!request->is_object()) std::abort();

  std::string encoded = zivra::app::encodeResponse(*request);
  std::optional<Json> again = zivra::app::parseRequest(encoded);
  if (!again || *again != *request) std::abort();

  std::string op = zivra::app::normalizedOp(*request);
  zivra::app::findOperation(op);
  for (const auto& [key, value] : request->items()) {
    zivra::app::number(&value);
    zivra::text::lowercase(key);
    zivra::text::graphemeClusters(key);
    zivra::text::trimSpaceAndNewlines(key);
  }
  zivra::app::point(*request, "x", "y");
  zivra::app::point(*request, "to_x", "to_y");
  zivra::app::failureResponse("bad_request: x", *request);
  return 0;
}
