// Turning a desktop entry's Exec value into the argument vector of the program to start. The
// program is executed directly, never by a shell, so what the line holds can only ever become
// arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivra::apps {

// Splits an Exec value (its string escapes already decoded) into arguments. Blanks (space, tab,
// newline) separate arguments outside quotes. Inside double quotes, a backslash makes the next
// ", `, $ or \ literal (before any other character it stays as written); single quotes take
// everything up to the next single quote literally, as desktop environments accept; outside
// quotes a backslash makes the next character literal. Quotes may join parts of one argument,
// and "" is an empty argument. Everything else, shell metacharacters included (; | & < > $ `
// * ? ~ # ( )), is an ordinary character. None when a quote is left open or there is no
// argument at all.
std::optional<std::vector<std::string>> splitExec(std::string_view exec);

// The values field codes expand to.
struct FieldValues {
  std::string name;                 // %c: the entry's localised Name
  std::string location;             // %k: the entry's path
  std::optional<std::string> icon;  // %i: "--icon" and the Icon value, when the entry has one
};

// Expands the field codes of split arguments for a launch without files or URLs: an argument
// that is exactly %f, %F, %u or %U (or a deprecated %d, %D, %n, %N, %v, %m) is removed; an
// argument that is exactly %i becomes "--icon" and the icon, or is removed without one; inside
// an argument %c becomes the name, %k the location and %% a percent sign, and any other field
// code is removed. An argument that expands to nothing is removed, but one that was empty in the
// line ("") stays as an empty argument.
std::vector<std::string> expandFieldCodes(const std::vector<std::string>& args,
                                          const FieldValues& values);

}  // namespace zivra::apps
