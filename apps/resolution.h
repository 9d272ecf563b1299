// Finding installed applications (desktop entries in the XDG application directories) and
// describing installed and running applications as JSON objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/outcome.h"
#include "base/request.h"
#include "displays/display.h"
#include "apps/running_application.h"

namespace zivra::apps {

// The desktop entry a query names, searched in `directories` (precedence order); none when
// nothing matches. The query is trimmed; empty queries and queries holding "/" match nothing.
// A query with a "." that does not end in ".desktop" (any case) is first tried as a desktop file
// id. Then, with a ".desktop" suffix stripped in any case, the exact pass looks for
// DIR/QUERY.desktop in every directory, and only when that finds nothing the listing pass takes
// the first entry of a directory listing whose lower-cased name is the lower-cased query plus
// ".desktop", returned with the entry's own letter case. Directories that cannot be listed are
// passed over; entries with Hidden=true do not exist and delete their id for later directories.
// When all of that finds nothing, the trimmed query is taken for the name a user knows: the first
// entry in precedence order (any depth) whose Name, localised or not, equals it up to case and
// canonical equivalence, else the first whose Exec program has it as base name; entries with
// Hidden=true or NoDisplay=true are passed over there.
std::optional<std::string> findApplication(std::string_view query,
                                           const std::vector<std::string>& directories);

// findApplication in this process's application directories.
std::optional<std::string> findApplication(std::string_view query);

// {"name", "bundle_id", "path"} of the entry at `path`. "name" is the entry's localised Name
// without a ".desktop" suffix, falling back to the unlocalised Name and then to the file name
// without its extension; "bundle_id" is the desktop file id, "" when the entry cannot be read.
Json describeApplication(const std::string& path, const std::vector<std::string>& directories);
Json describeApplication(const std::string& path);

// The desktop file id of the entry at `path` (the bundle identifier of an installed
// application); none when the entry cannot be read.
std::optional<std::string> bundleIdentifier(const std::string& path);

// {"name", "bundle_id", "pid"} of a process: the running application's name, else
// `fallbackName`, else ""; its bundle identifier, else "". `hints`, what one of its windows says
// about it, help to find the entry it was started from (see ApplicationLookup). Always an
// object, also for a pid that names no process.
Json appDescription(int32_t pid, const std::optional<std::string>& fallbackName,
                    const WindowHints& hints = {});

// The "resolve_app" operation.
Outcome handleResolveApp(const Request& request, displays::Desktop& desktop);

}  // namespace zivra::apps
