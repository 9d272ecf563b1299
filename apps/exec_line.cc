/*
 * Turns an Exec value, its string escapes already decoded, into the arguments of a command.
 * splitExec resolves the quoting first, and expandFieldCodes then works on the separate arguments.
 * In that order a name with blanks, put in for %c, stays within one argument.
 */
#include "apps/exec_line.h"

namespace zivra::apps {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool escapableInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// Field codes that stand for files or URLs (none are passed here) and the deprecated ones.
bool isDroppedArgument(std::string_view arg) {
  static constexpr std::string_view kDropped[] = {"%f", "%F", "%u", "%U", "%d",
                                                  "%D", "%n", "%N", "%v", "%m"};
  for (std::string_view code : kDropped) {
    if (arg == code) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> splitExec(std::string_view exec) {
  std::vector<std::string> args;
  std::string current;
  // An opening quote sets this too, so a bare pair of quotes yields an empty argument instead of
  // vanishing.
  bool inArgument = false;
  size_t i = 0;
  while (i < exec.size()) {
    char c = exec[i];
    if (isBlank(c)) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == '"') {
      ++i;
      for (;;) {
        if (i >= exec.size()) return std::nullopt;
        char q = exec[i];
        if (q == '"') break;
        // Before any other character the backslash stays as written.
        if (q == '\\' && i + 1 < exec.size() && escapableInQuotes(exec[i + 1])) {
          current += exec[i + 1];
          i += 2;
          continue;
        }
        current += q;
        ++i;
      }
      // The closing quote does not end the argument: a"b c"d becomes the single argument "ab cd".
      ++i;
      continue;
    }
    if (c == '\'') {
      // Between single quotes a backslash is an ordinary character.
      size_t end = exec.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      current.append(exec.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '\\' && i + 1 < exec.size()) {
      current += exec[i + 1];
      i += 2;
      continue;
    }
    current += c;
    ++i;
  }
  if (inArgument) args.push_back(std::move(current));
  // An empty or all-blank line names no program.
  if (args.empty()) return std::nullopt;
  return args;
}

std::vector<std::string> expandFieldCodes(const std::vector<std::string>& args,
                                          const FieldValues& values) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    if (isDroppedArgument(arg)) continue;
    if (arg == "%i") {
      if (values.icon && !values.icon->empty()) {
        out.emplace_back("--icon");
        out.push_back(*values.icon);
      }
      continue;
    }
    std::string expanded;
    for (size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] != '%') {
        expanded += arg[i];
        continue;
      }
      if (i + 1 == arg.size()) {
        expanded += '%';  // a lone percent sign at the end is no field code: keep it
        break;
      }
      // Steps past the code, so one not handled below disappears with its percent sign:
      // "--file=%f" becomes "--file=". Inserted values are not scanned again, so a percent sign in
      // a name survives.
      char code = arg[++i];
      if (code == '%') {
        expanded += '%';
      } else if (code == 'c') {
        expanded += values.name;
      } else if (code == 'k') {
        expanded += values.location;
      }
    }
    // Only field codes that expanded to nothing: no argument, as for %f.
    if (expanded.empty() && !arg.empty()) continue;
    out.push_back(std::move(expanded));
  }
  return out;
}

}  // namespace zivra::apps
