#include <libnotify/notify.h>
#include <pthread.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dynlib.h"
#include "platform/glib_api.h"
#include "platform/notifier.h"

namespace velmora {
namespace {

struct NotifyApi {
  decltype(&::notify_init) init;
  decltype(&::notify_notification_new) notification_new;
  decltype(&::notify_notification_show) notification_show;
};

// libnotify and GLib, bound at first use; null when either is missing.
const NotifyApi* notify_api() {
  static const NotifyApi* const api = []() -> const NotifyApi* {
    static const DynLib lib("libnotify.so.4");
    static NotifyApi a{};
    const bool ok = lib.bind(a.init, "notify_init") && lib.bind(a.notification_new, "notify_notification_new") &&
                    lib.bind(a.notification_show, "notify_notification_show");
    return ok && glib_api() ? &a : nullptr;
  }();
  return api;
}

// libnotify keeps one process-wide application name; notify_init is not
// safe to race, so it runs once.
// libnotify's shared proxy is created lazily and without a lock, so two
// threads showing their first notifications at once would race on it; the
// calls to the service go one at a time.
std::mutex g_show_mu;

bool ensure_init(const std::string& app_name) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [&] {
    const NotifyApi* notify = notify_api();
    if (!notify) return;
    const GLibApi* g = glib_api();
    ready = notify->init(app_name.c_str()) != FALSE;
    // A session bus that goes away must cost the notifications, not the
    // process: GLib's shared connection would otherwise terminate the app.
    // The reference is kept: GLib holds its shared connection only weakly,
    // and a fresh one would come back with the default.
    if (GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g->dbus_connection_set_exit_on_close(bus, FALSE);
    }
  });
  return ready;
}

// One call to the service. Requires: g_show_mu held, ensure_init succeeded.
bool show_once(const std::string& title, const std::string& body) {
  const NotifyApi* notify = notify_api();
  const GLibApi* g = glib_api();
  NotifyNotification* n = notify->notification_new(title.c_str(), body.c_str(), nullptr);
  if (!n) return false;
  GError* err = nullptr;
  const bool shown = notify->notification_show(n, &err) != FALSE;
  if (err) g->error_free(err);
  g->object_unref(n);
  return shown;
}

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  void show(const std::string& title, const std::string& body) override {
    try {
      std::thread([app = app_name_, title, body] {
        pthread_setname_np(pthread_self(), "velmora-notify");
        (void)show_libnotify_now(app, title, body);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this notification is not shown.
    }
  }

 private:
  const std::string app_name_;
};

}  // namespace

bool show_libnotify_now(const std::string& app_name, const std::string& title,
                        const std::string& body) {
  if (!ensure_init(app_name)) return false;
  std::lock_guard<std::mutex> lock(g_show_mu);
  // libnotify's proxy follows the service's owner through bus signals, which
  // are dispatched on the main context it was made in. Nothing iterates the
  // default one without a GTK loop, so a restarted notification service would
  // never be found again; the proxy lives on a context of our own instead,
  // drained before and after every call.
  const GLibApi* g = glib_api();
  static GMainContext* ctx = g->main_context_new();
  const auto drain = [g] {
    while (g->main_context_iteration(ctx, FALSE)) {
    }
  };
  g->main_context_push_thread_default(ctx);
  drain();
  bool shown = show_once(title, body);
  if (!shown) {
    // The news of a restarted service may still be on its way from the bus.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain();
    shown = show_once(title, body);
  }
  drain();
  g->main_context_pop_thread_default(ctx);
  return shown;
}

std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace velmora
