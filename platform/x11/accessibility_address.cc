/*
 * Reads and writes one text property on the X root window, each step a blocking round trip; the
 * writer calls the reader first and keeps a value already there.
 */
#include "platform/x11/accessibility_address.h"

#include <cstdlib>
#include <string_view>

#include "platform/x11/x_connection.h"

namespace zivra::platform::x11 {
namespace {

std::optional<xcb_atom_t> atSpiBusAtom(xcb_connection_t* c) {
  constexpr std::string_view kName = "AT_SPI_BUS";
  // With only_if_exists at 0 the server creates a missing atom, which the writer needs when
  // nothing has set the property yet.
  auto reply = own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(kName.size()), kName.data()), nullptr));
  if (!reply) return std::nullopt;
  return reply->atom;
}

}  // namespace

std::optional<std::string> rootAccessibilityAddress(XConnection* x) {
  if (x == nullptr) return std::nullopt;
  xcb_connection_t* c = x->raw();
  std::optional<xcb_atom_t> atom = atSpiBusAtom(c);
  if (!atom) return std::nullopt;
  // The length counts 4-byte units, so 1024 reads at most 4096 bytes.
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, x->root(), *atom, XCB_ATOM_ANY, 0, 1024), nullptr));
  // An unset property answers with format 0, so the format test catches it too.
  if (!reply || reply->format != 8 || xcb_get_property_value_length(reply.get()) == 0) {
    return std::nullopt;
  }
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

bool publishAccessibilityAddressOnRoot(XConnection* x, const std::string& address) {
  if (x == nullptr) return false;
  if (rootAccessibilityAddress(x)) return true;
  xcb_connection_t* c = x->raw();
  std::optional<xcb_atom_t> atom = atSpiBusAtom(c);
  if (!atom) return false;
  // The checked form hands a refusal to xcb_request_check, where null means success, instead of to
  // the event queue.
  xcb_void_cookie_t cookie =
      xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, x->root(), *atom, XCB_ATOM_STRING, 8,
                                  static_cast<uint32_t>(address.size()), address.data());
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace zivra::platform::x11
