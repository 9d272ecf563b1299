#include "capture/pipeline.h"

namespace zivra::capture {

std::optional<Json> capture(const Json&, const displays::Display&) { return std::nullopt; }

}  // namespace zivra::capture
