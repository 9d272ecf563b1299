// The accessibility bus's address on the root window (the AT_SPI_BUS property), where the bus
// launcher publishes it for toolkits that do not ask the session bus.
#pragma once

#include <optional>
#include <string>

namespace zivra::platform::x11 {

class XConnection;

// The property's value; none without a server or when it is unset or empty.
std::optional<std::string> rootAccessibilityAddress(XConnection* x);

// Sets the property to the address unless it is already set, so that toolkits started afterwards
// that read only that property find the bus. False without a server.
bool publishAccessibilityAddressOnRoot(XConnection* x, const std::string& address);

}  // namespace zivra::platform::x11
