/*
 * Opens one connection to an X server and keeps what it learns from it: which extensions the
 * server offers and the atoms for a fixed list of names. An XConnection comes out of open() only
 * with a working connection and a screen, so the other methods need not check for either.
 * capabilities() and atom() ask the server on their first call and answer from memory after that.
 * They fill those caches from const methods without a lock, so first calls must not run on two
 * threads at once.
 */
#include "platform/x11/x_connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstring>
#include <string_view>


namespace zivra::platform::x11 {
namespace {

// Built from the same list as the Atom enum, so the name at index i belongs to the enumerator of
// value i; atom() relies on that.
constexpr std::string_view kAtomNames[] = {
#define ZIVRA_ATOM_NAME(name) #name,
    ZIVRA_ATOMS(ZIVRA_ATOM_NAME)
#undef ZIVRA_ATOM_NAME
};

}  // namespace

std::unique_ptr<XConnection> XConnection::open() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  // xcb_connect() returns an object even when it fails, which still has to be released with
  // xcb_disconnect().
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The screen number comes from DISPLAY: ":0.1" gives 1, so the loop steps once. If the server
  // has fewer screens, rem reaches 0 and opening fails.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // Ask for every extension now: the answers arrive together on first use.
  for (xcb_extension_t* extension :
       {&xcb_randr_id, &xcb_test_id, &xcb_composite_id, &xcb_render_id, &xcb_shm_id,
        &xcb_xfixes_id, &xcb_damage_id, &xcb_res_id}) {
    xcb_prefetch_extension_data(connection, extension);
  }
  return std::unique_ptr<XConnection>(new XConnection(connection, it.data));
}

XConnection::XConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

XConnection::~XConnection() { xcb_disconnect(connection_); }

const Capabilities& XConnection::capabilities() const {
  if (probed_) return capabilities_;
  probed_ = true;
  auto present = [this](xcb_extension_t* extension) {
    // XCB owns this reply and keeps it cached, so it must not be freed or wrapped in own().
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection_, extension);
    return reply != nullptr && reply->present;
  };
  capabilities_.randr = present(&xcb_randr_id);
  capabilities_.xtest = present(&xcb_test_id);
  capabilities_.composite = present(&xcb_composite_id);
  capabilities_.render = present(&xcb_render_id);
  capabilities_.shm = present(&xcb_shm_id);
  capabilities_.xfixes = present(&xcb_xfixes_id);
  capabilities_.damage = present(&xcb_damage_id);
  capabilities_.xres = present(&xcb_res_id);
  return capabilities_;
}

xcb_atom_t XConnection::atom(Atom which) const {
  if (!interned_) {
    interned_ = true;
    std::array<xcb_intern_atom_cookie_t, static_cast<size_t>(Atom::kCount)> cookies;
    // All requests go out before the first reply is awaited, which costs about one round trip
    // instead of one for each name.
    for (size_t i = 0; i < cookies.size(); ++i) {
      cookies[i] = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(kAtomNames[i].size()),
                                   kAtomNames[i].data());
    }
    for (size_t i = 0; i < cookies.size(); ++i) {
      auto reply = own(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
      // The requests let the server create missing names, so XCB_ATOM_NONE here means that the
      // request failed; it is not tried again.
      atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
  }
  return atoms_[static_cast<size_t>(which)];
}

}  // namespace zivra::platform::x11
