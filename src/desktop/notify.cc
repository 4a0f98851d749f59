// Desktop notifications through libnotify, for the app's notifier. Callable
// before or without the window: libnotify needs only the session bus.
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/module_parts.h"

namespace {

// notify_init is not safe to race, so it runs once; it keeps one
// process-wide application name.
bool ensure_init(const char* app_name) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [&] {
    ready = notify_init(app_name) != FALSE;
    // A session bus that goes away must cost the notifications, not the
    // process: GLib's shared connection would otherwise terminate the app.
    // The reference is kept: GLib holds its shared connection only weakly,
    // and a fresh one would come back with the default.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
  });
  return ready;
}

// libnotify's shared proxy is created lazily and without a lock, so two
// threads showing their first notifications at once would race on it; the
// calls to the service go one at a time. The app's notifier already calls
// from one worker of its own; the lock keeps any other caller apart too.
std::mutex g_show_mu;

// One call to the service. Requires: g_show_mu held, ensure_init succeeded.
bool show_once(const char* title, const char* body) {
  NotifyNotification* n = notify_notification_new(title, body, nullptr);
  if (!n) return false;
  GError* err = nullptr;
  const bool shown = notify_notification_show(n, &err) != FALSE;
  if (err) g_error_free(err);
  g_object_unref(n);
  return shown;
}

}  // namespace

int desktop_notify_now(const char* app_name, const char* title, const char* body) {
  if (!app_name || !title || !body || !ensure_init(app_name)) return 0;
  std::lock_guard<std::mutex> lock(g_show_mu);
  // libnotify's proxy follows the service's owner through bus signals, which
  // are dispatched on the main context it was made in. The GTK loop may not
  // run (headless callers) or may be busy, so a restarted notification
  // service would go unseen; the proxy lives on a context of its own instead,
  // drained before and after every call.
  static GMainContext* ctx = g_main_context_new();
  const auto drain = [] {
    while (g_main_context_iteration(ctx, FALSE)) {
    }
  };
  g_main_context_push_thread_default(ctx);
  drain();
  bool shown = show_once(title, body);
  if (!shown) {
    // The news of a restarted service may still be on its way from the bus.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain();
    shown = show_once(title, body);
  }
  drain();
  g_main_context_pop_thread_default(ctx);
  return shown ? 1 : 0;
}
