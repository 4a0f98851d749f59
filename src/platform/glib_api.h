// The GLib, GObject and GIO functions the notifier and the D-Bus idle clock
// call, bound from the libraries at first use (see dynlib.h). Included only by
// the sources in this folder that speak GLib.
#pragma once

#include <gio/gio.h>

namespace velmora {

struct GLibApi {
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_main_context_new) main_context_new;
  decltype(&::g_main_context_push_thread_default) main_context_push_thread_default;
  decltype(&::g_main_context_pop_thread_default) main_context_pop_thread_default;
  decltype(&::g_main_context_iteration) main_context_iteration;
  decltype(&::g_variant_type_checked_) variant_type;
  decltype(&::g_variant_get) variant_get;
  decltype(&::g_variant_unref) variant_unref;
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
  decltype(&::g_dbus_connection_new_for_address_sync) dbus_connection_new_for_address_sync;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_dbus_connection_close_sync) dbus_connection_close_sync;
};

// The bound functions, or null when a library or a function is missing (the
// callers then show nothing and read no idle time).
const GLibApi* glib_api();

}  // namespace velmora
