// The GIO functions the D-Bus idle clock calls, bound from the libraries at
// first use (see dynlib.h): the one desktop service that must also work
// without a display, where the desktop module is never opened. Included only
// by the sources in this folder that speak GLib.
#pragma once

#include <gio/gio.h>

namespace velmora {

struct GLibApi {
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_variant_type_checked_) variant_type;
  decltype(&::g_variant_get) variant_get;
  decltype(&::g_variant_unref) variant_unref;
  decltype(&::g_dbus_connection_new_for_address_sync) dbus_connection_new_for_address_sync;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_dbus_connection_close_sync) dbus_connection_close_sync;
};

// The bound functions, or null when a library or a function is missing (the
// idle clock then reads no idle time).
const GLibApi* glib_api();

}  // namespace velmora
