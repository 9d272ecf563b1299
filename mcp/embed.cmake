# Writes the file INPUT as the C++ header OUTPUT, which defines the std::string_view NAME holding
# its bytes: a file of the source tree compiled into the binary. Run with cmake -P.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "((''\\\\x..',){16})" "\\1\n  " bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new" "// Made from ${source} at build time; edit that file instead.
#pragma once

#include <string_view>

namespace zivra::mcp {

inline constexpr char ${NAME}Bytes[] = {
  ${bytes}};
inline constexpr std::string_view ${NAME}(${NAME}Bytes, sizeof ${NAME}Bytes);

}  // namespace zivra::mcp
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
