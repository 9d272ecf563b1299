// The JSON value type used for requests and responses.
#pragma once

#include <nlohmann/json.hpp>

namespace zivra {

using Json = nlohmann::json;

}  // namespace zivra
