// Desktop entries and Exec lines: any text parses or is refused without a crash, and the Exec
// splitter never yields an empty argument list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/desktop_entry.h"
#include "apps/exec_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> locales = zivra::apps::localeVariants("de_DE.UTF-8@euro");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<zivra::apps::DesktopEntry> entry = zivra::apps::parseDesktopEntry(text, locales);
  std::string_view exec = text;
  if (entry && entry->exec) exec = *entry->exec;
  zivra::apps::unescapeValue(text);
  zivra::apps::localeVariants(text);
  if (auto args = zivra::apps::splitExec(exec)) {
    if (args->empty()) std::abort();
    zivra::apps::expandFieldCodes(*args, {"Name", "/tmp/x.desktop", std::string("icon")});
  }
  return 0;
}
