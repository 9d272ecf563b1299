// One request as the operations read it: the JSON object, read once at the edge, and its op.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"
#include "base/json.h"

namespace zivra {

struct Request {
  Json json = Json::object();  // the request object
  std::string op;              // "op" lower-cased; "" when missing or not a string

  // The readers of base/json.h over the request object.
  const Json* field(std::string_view key) const { return zivra::field(json, key); }
  std::optional<double> number(std::string_view key) const { return zivra::number(field(key)); }
  std::optional<Point> point(std::string_view xKey, std::string_view yKey) const {
    return zivra::point(json, xKey, yKey);
  }
  // The "capture" value when it is a JSON object (the capture options); null otherwise.
  const Json* captureOptions() const {
    const Json* value = field("capture");
    return value != nullptr && value->is_object() ? value : nullptr;
  }
};

}  // namespace zivra
