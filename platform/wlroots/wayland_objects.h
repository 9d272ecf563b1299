// Owners of Wayland client objects. Each protocol object is destroyed through its interface's own
// destructor request where it has one (so the compositor frees its side at once), else through
// wl_proxy_destroy, which frees the client side only. Only files in platform/wlroots/ include
// this header: it brings in the generated protocol headers.
#pragma once

#include <wayland-client.h>

#include <memory>

#include "protocols/virtual-keyboard-unstable-v1-client-protocol.h"
#include "protocols/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "protocols/wlr-screencopy-unstable-v1-client-protocol.h"
#include "protocols/wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "protocols/xdg-output-unstable-v1-client-protocol.h"

namespace zivra::platform::wlroots {

template <typename T, void (*Destroy)(T*)>
struct WaylandDeleter {
  void operator()(T* object) const {
    if (object != nullptr) Destroy(object);
  }
};

template <typename T, void (*Destroy)(T*)>
using WaylandPtr = std::unique_ptr<T, WaylandDeleter<T, Destroy>>;

using DisplayPtr = WaylandPtr<wl_display, wl_display_disconnect>;
using RegistryPtr = WaylandPtr<wl_registry, wl_registry_destroy>;
using ShmPtr = WaylandPtr<wl_shm, wl_shm_destroy>;
using ShmPoolPtr = WaylandPtr<wl_shm_pool, wl_shm_pool_destroy>;
using BufferPtr = WaylandPtr<wl_buffer, wl_buffer_destroy>;
using SeatPtr = WaylandPtr<wl_seat, wl_seat_destroy>;
using OutputPtr = WaylandPtr<wl_output, wl_output_destroy>;
using CallbackPtr = WaylandPtr<wl_callback, wl_callback_destroy>;
using XdgOutputManagerPtr = WaylandPtr<zxdg_output_manager_v1, zxdg_output_manager_v1_destroy>;
using XdgOutputPtr = WaylandPtr<zxdg_output_v1, zxdg_output_v1_destroy>;
using ScreencopyManagerPtr =
    WaylandPtr<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy>;
using ScreencopyFramePtr = WaylandPtr<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy>;
using VirtualPointerManagerPtr =
    WaylandPtr<zwlr_virtual_pointer_manager_v1, zwlr_virtual_pointer_manager_v1_destroy>;
using VirtualPointerPtr = WaylandPtr<zwlr_virtual_pointer_v1, zwlr_virtual_pointer_v1_destroy>;
using VirtualKeyboardManagerPtr =
    WaylandPtr<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>;
using VirtualKeyboardPtr = WaylandPtr<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy>;
using ToplevelManagerPtr =
    WaylandPtr<zwlr_foreign_toplevel_manager_v1, zwlr_foreign_toplevel_manager_v1_destroy>;
using ToplevelHandlePtr =
    WaylandPtr<zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy>;

}  // namespace zivra::platform::wlroots
