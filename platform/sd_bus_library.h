// libsystemd's D-Bus functions, loaded when first asked for instead of linked. Linking would make
// every run load libsystemd and the five libraries it needs (about 2 ms, a third of a short run),
// though only the accessibility operations speak D-Bus.
#pragma once

#include <systemd/sd-bus.h>

namespace zivra::platform {

// The sd_bus_ functions the accessibility bus uses (the table names them without the prefix); the
// members keep the functions' own names.
#define ZIVRA_SD_BUS_FUNCTIONS(X)                                                              \
  X(call_async) X(call_method) X(error_free) X(flush_close_unref) X(message_append)            \
  X(message_enter_container) X(message_get_error) X(message_is_method_error)                   \
  X(message_new_method_call) X(message_read) X(message_read_array) X(message_unref) X(new)     \
  X(open_user) X(process) X(set_address) X(set_bus_client) X(set_method_call_timeout)          \
  X(set_property) X(slot_unref) X(start) X(wait)

struct SdBusLibrary {
#define ZIVRA_SD_BUS_POINTER(name) decltype(&::sd_bus_##name) sd_bus_##name = nullptr;
  ZIVRA_SD_BUS_FUNCTIONS(ZIVRA_SD_BUS_POINTER)
#undef ZIVRA_SD_BUS_POINTER
};

// The functions of libsystemd.so.0, loaded on the first call; null when the library or one of
// the functions cannot be loaded. The library stays loaded for the rest of the run.
const SdBusLibrary* sdBusLibrary();

}  // namespace zivra::platform
