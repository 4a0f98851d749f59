/*
 * Fills one static table with functions from three libraries, all or nothing, so a caller has only
 * the returned pointer to check.
 */
#include "platform/glib_api.h"

#include "platform/dynlib.h"

namespace velmora {
namespace {

const GLibApi* load() {
  static const DynLib glib("libglib-2.0.so.0");
  static const DynLib gobject("libgobject-2.0.so.0");
  static const DynLib gio("libgio-2.0.so.0");
  static GLibApi api{};
  // The chain stops at the first name that is missing, leaving later entries null; the half-filled
  // table is then withheld.
  const bool ok = gobject.bind(api.object_unref, "g_object_unref") &&
                  glib.bind(api.variant_type, "g_variant_type_checked_") &&
                  glib.bind(api.variant_get, "g_variant_get") && glib.bind(api.variant_unref, "g_variant_unref") &&
                  gio.bind(api.dbus_connection_new_for_address_sync, "g_dbus_connection_new_for_address_sync") &&
                  gio.bind(api.dbus_connection_call_sync, "g_dbus_connection_call_sync") &&
                  gio.bind(api.dbus_connection_close_sync, "g_dbus_connection_close_sync");
  return ok ? &api : nullptr;
}

}  // namespace

const GLibApi* glib_api() {
  // Runs load() once, so a failure also lasts for the process.
  static const GLibApi* const api = load();
  return api;
}

}  // namespace velmora
