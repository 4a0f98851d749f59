/*
 * Asks the desktop for the idle time over a bus connection of its own, opened and closed within
 * each query. The bus address and the GLib table are both needed first, so lacking either ends the
 * query before anything connects. GNOME's monitor is asked first, and the freedesktop screen saver
 * only when that call brings no reply.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/glib_api.h"
#include "platform/idle_clock.h"

namespace velmora {
namespace {

// Counts for each call separately, so two services that stay silent can hold the caller for about
// a second.
constexpr int kCallTimeoutMs = 500;

// The session bus address without GLib's fallbacks: GLib would otherwise
// auto-launch a private bus (dbus-launch) when none is running.
std::string session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::string path = std::string(run) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return {};
}

// The caller must unref a non-null reply. Null covers every failure, as no error is collected.
// GLib turns a reply of another shape than `reply_type` into a failure, so the variant_get formats
// below fit what arrives.
GVariant* call(const GLibApi* g, GDBusConnection* bus, const char* dest, const char* path, const char* iface,
               const char* method, const char* reply_type) {
  return g->dbus_connection_call_sync(bus, dest, path, iface, method, nullptr, g->variant_type(reply_type),
                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
}

}  // namespace

std::optional<uint64_t> dbus_idle_seconds() {
  const std::string address = session_bus_address();
  const GLibApi* g = glib_api();
  if (address.empty() || !g) return std::nullopt;
  // The message bus flag makes GLib send the Hello that a bus expects before it routes any call.
  GDBusConnection* bus = g->dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return std::nullopt;
  std::optional<uint64_t> secs;
  // GNOME's idle monitor answers in milliseconds.
  if (GVariant* r = call(g, bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                         "org.gnome.Mutter.IdleMonitor", "GetIdletime", "(t)")) {
    guint64 ms = 0;
    g->variant_get(r, "(t)", &ms);
    // Whole seconds, rounded down: 59999 ms gives 59.
    secs = ms / 1000;
    g->variant_unref(r);
  } else if (GVariant* r2 = call(g, bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "(u)")) {
    guint32 s = 0;
    g->variant_get(r2, "(u)", &s);
    secs = s;
    g->variant_unref(r2);
  }
  g->dbus_connection_close_sync(bus, nullptr, nullptr);
  g->object_unref(bus);
  return secs;
}

}  // namespace velmora
