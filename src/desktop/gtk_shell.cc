// The desktop shell module: the main window with its web view, the tray
// indicator with its menu and the global shortcut, on GTK's main loop. It knows
// nothing of the app; it reports to the host's callbacks and does what the
// function table asks (see shell_abi.h).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/module_parts.h"
#include "desktop/shell_abi.h"

namespace {

// Keeps the window, web view and tray of the process in one global and lets other threads drive
// them through closures handed to GTK's main context. The setters return without a result; the
// queries wait on a shared answer slot with a time-out, and the file choosers wait as long as the
// user takes. shell_open comes first, since it fills the widget pointers that the closures test
// for null, then shell_run turns the loop that serves them. Events travel the other way, from
// GTK's signal handlers to the host's callbacks, each of which may be null.
struct Shell {
  VelmoraShellHost host{};
  std::string origin;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* title_item = nullptr;
  GtkWidget* mini_item = nullptr;
  GtkWidget* top_item = nullptr;
  std::string icon_plain, icon_badged;
  bool syncing_checks = false;  // set_active re-emits "activate": not a user's click
  bool opened = false;
};

// Has no lock. After shell_open its widgets are touched only in GTK's callbacks or in closures
// given to on_gtk, and new code must keep to that.
Shell g_shell;

void log_line(const std::string& line) {
  if (g_shell.host.log) g_shell.host.log(g_shell.host.ctx, line.c_str());
}

// Runs `fn` on the GTK thread: at once when already there, else queued.
void on_gtk(std::function<void()> fn) {
  // Running at once matters to ask_gtk: a caller that already owns the loop would otherwise block
  // the very loop its closure is queued on.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  // The closure may run after this call has returned, so it lives on the heap; the destroy notify
  // below deletes it once it has run.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run only; G_SOURCE_CONTINUE would call the closure again and again.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` on the GTK thread and waits for it at most `timeout_ms`; false on
// time-out. The result slot is shared, so a late answer writes into memory
// that is still alive.
template <typename T>
bool ask_gtk(std::function<T()> fn, int timeout_ms, T* out) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    T value{};
  };
  auto slot = std::make_shared<Slot>();
  on_gtk([slot, fn = std::move(fn)] {
    // Computed before the lock is taken: a slow `fn` must not hold the mutex, which the waiter
    // needs in order to return on its time-out.
    T v = fn();
    std::lock_guard<std::mutex> lock(slot->mu);
    slot->value = std::move(v);
    slot->done = true;
    slot->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(slot->mu);
  // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
  // On time-out `*out` keeps the caller's value.
  if (!slot->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return slot->done; })) return false;
  *out = slot->value;
  return true;
}

// Device pixels per GTK unit. Without a window it is 1, so callers can divide by it.
int scale() { return g_shell.window ? gtk_widget_get_scale_factor(g_shell.window) : 1; }

// "scheme://host:port" of a URI, or "" when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  const std::string u(uri);
  const auto scheme_end = u.find("://");
  if (scheme_end == std::string::npos) return {};
  const auto path = u.find_first_of("/?#", scheme_end + 3);
  return u.substr(0, path);
}

// TRUE stops GTK's default handler, which would destroy the window. g_shell.window and the view
// inside it therefore stay valid, and shell_show_window can bring them back.
gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  gtk_widget_hide(w);
  if (g_shell.host.on_close) g_shell.host.on_close(g_shell.host.ctx);
  return TRUE;  // only hidden: the app keeps working from the tray
}

// Sends no geometry along; the host can ask shell_geometry, which answers at once when called from
// here. FALSE lets GTK go on handling the event.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer) {
  if (g_shell.host.on_configure) g_shell.host.on_configure(g_shell.host.ctx);
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Must come before the cast below: a response decision is not a navigation decision. FALSE
  // leaves it to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool same_origin = origin_of(uri) == g_shell.origin;
  // Only a navigation inside the origin passes. A request for a new window is refused even for the
  // same origin, and its URI goes to the host like that of a foreign link.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && same_origin) return FALSE;
  // Another origin, or a new window: the page stays where it is.
  webkit_policy_decision_ignore(decision);
  // The string belongs to the request, so a host that wants it after the callback must copy it.
  if (g_shell.host.on_refused_link && uri) g_shell.host.on_refused_link(g_shell.host.ctx, uri);
  return TRUE;
}

// WebKit reports FINISHED after a failed load too, so this callback tells that loading ended, not
// that it succeeded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && g_shell.host.on_page_loaded) g_shell.host.on_page_loaded(g_shell.host.ctx);
}

void on_menu_item(GtkMenuItem* item, gpointer) {
  // shell_set_checks is changing the marks itself; passing that on would tell the host of a choice
  // the user never made.
  if (g_shell.syncing_checks) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmora-id"));
  if (id && g_shell.host.on_menu) g_shell.host.on_menu(g_shell.host.ctx, id);
}

GtkWidget* add_item(GtkWidget* menu, const char* id, const char* label, bool check, bool checked) {
  GtkWidget* item = check ? gtk_check_menu_item_new_with_label(label) : gtk_menu_item_new_with_label(label);
  // Set before the signal is connected, so the initial state does not reach on_menu as a click.
  if (check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
  // The item owns this copy of the id and g_free releases it with the item; on_menu_item reads it
  // back to tell the items apart.
  g_object_set_data_full(G_OBJECT(item), "velmora-id", g_strdup(id), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

void on_hotkey(const char*, void*) {
  if (g_shell.host.on_shortcut) g_shell.host.on_shortcut(g_shell.host.ctx);
}

// Expects the icon files to exist already, as the indicator gets a path and not pixels. The title
// and check items are kept in g_shell because shell_set_tray and shell_set_checks change them
// later.
void build_tray(const VelmoraShellConfig* c) {
  // Copied because shell_set_tray switches between the two paths long after the config may be
  // gone.
  g_shell.icon_plain = c->icon_plain_path ? c->icon_plain_path : "";
  g_shell.icon_badged = c->icon_badged_path ? c->icon_badged_path : "";
  g_shell.indicator = app_indicator_new(c->tray_id, g_shell.icon_plain.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // A new indicator starts out passive, which hides it.
  app_indicator_set_status(g_shell.indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_title(g_shell.indicator, c->tray_title);
  GtkWidget* menu = gtk_menu_new();
  // The indicator has no tooltip: its first, disabled line carries the text.
  g_shell.title_item = gtk_menu_item_new_with_label(c->tray_title);
  gtk_widget_set_sensitive(g_shell.title_item, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), g_shell.title_item);
  add_separator(menu);
  add_item(menu, "open", c->label_open, false, false);
  add_separator(menu);
  g_shell.mini_item = add_item(menu, "mini", c->label_mini, true, c->mini_checked);
  g_shell.top_item = add_item(menu, "top", c->label_top, true, c->top_checked);
  add_separator(menu);
  add_item(menu, "quit", c->label_quit, false, false);
  // Menu items start hidden in GTK 3; without this the menu would have no visible lines.
  gtk_widget_show_all(menu);
  app_indicator_set_menu(g_shell.indicator, GTK_MENU(menu));
}

// A shortcut that can't be had is only logged: shell_open still succeeds and the app runs without
// it. Null means none is wanted.
void bind_shortcut(const char* accel) {
  if (!accel) return;
  // keybinder grabs keys through the X server, so on any other display it must not even be
  // initialised.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    log_line(std::string("global shortcut ") + accel + " skipped: not an X11 display");
    return;
  }
  keybinder_init();
  if (!keybinder_bind(accel, on_hotkey, nullptr)) {
    log_line(std::string("global shortcut ") + accel + " skipped: another application holds it");
  }
}

WebKitWebView* build_view(const VelmoraShellConfig* c) {
  // website_data_dir must not be null, as a std::string is built from it for the cache folder
  // below it.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", c->website_data_dir, "base-cache-directory",
      (std::string(c->website_data_dir) + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the manager, and further down the view holds one to the
  // context, so ours can go.
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Bytes to GDK's 0 to 1 range: 51 becomes 0.2 and 255 becomes 1.0. The view shows this colour
  // until the page paints its own.
  GdkRGBA bg{c->background[0] / 255.0, c->background[1] / 255.0, c->background[2] / 255.0, c->background[3] / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  webkit_web_view_set_zoom_level(view, c->zoom);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  return view;
}

// A copy of the caller's pixels, which need not outlive open().
GdkPixbuf* pixbuf_of(const unsigned char* rgba, int width, int height) {
  // Rows are packed without padding, four bytes a pixel: 64 pixels make a stride of 256. This
  // pixbuf only borrows the pixels, hence the copy, which the caller must unref.
  GdkPixbuf* view = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr,
                                             nullptr);
  GdkPixbuf* copy = gdk_pixbuf_copy(view);
  g_object_unref(view);
  return copy;
}

// Written whole: g_file_set_contents goes through a temporary sibling.
void write_png(const unsigned char* rgba, int width, int height, const char* path) {
  // Either icon may be left out of the config; then no file is written for it.
  if (!rgba || !path) return;
  GdkPixbuf* pix = pixbuf_of(rgba, width, height);
  gchar* data = nullptr;
  gsize size = 0;
  // Encoded in memory first, so a failed encoding leaves an existing file as it was.
  if (gdk_pixbuf_save_to_buffer(pix, &data, &size, "png", nullptr, nullptr)) {
    if (!g_file_set_contents(path, data, static_cast<gssize>(size), nullptr)) {
      log_line(std::string("tray icon not written: ") + path);
    }
    g_free(data);
  }
  g_object_unref(pix);
}

void set_icons(const VelmoraShellConfig* c) {
  // Without usable pixels the window gets no icon and neither tray file is written. Width and
  // height hold for both images, so the badged one must have the size of the plain one.
  if (!c->icon_rgba || c->icon_width <= 0 || c->icon_height <= 0) return;
  GdkPixbuf* pix = pixbuf_of(c->icon_rgba, c->icon_width, c->icon_height);
  gtk_window_set_icon(GTK_WINDOW(g_shell.window), pix);
  g_object_unref(pix);
  write_png(c->icon_rgba, c->icon_width, c->icon_height, c->icon_plain_path);
  write_png(c->icon_badged_rgba, c->icon_width, c->icon_height, c->icon_badged_path);
}

// Returns 0 on success, -1 when GTK can't start and -2 when the shell is already open. Call it on
// the thread that will call shell_run.
int shell_open(const VelmoraShellConfig* c, const VelmoraShellHost* host) {
  if (g_shell.opened) return -2;
  // Unlike gtk_init, this returns when there is no display instead of ending the process, so the
  // caller can carry on without a window.
  if (!gtk_init_check(nullptr, nullptr)) return -1;
  // The table is copied, but `ctx` is only a pointer: what it points to must live as long as
  // callbacks can come.
  g_shell.host = *host;
  g_shell.origin = c->origin ? c->origin : "";

  g_shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(g_shell.window);
  gtk_widget_set_name(g_shell.window, "main");
  gtk_window_set_role(win, "main");
  gtk_window_set_title(win, c->title);
  gtk_window_set_default_size(win, c->width, c->height);
  GdkGeometry hints{};
  hints.min_width = c->min_width;
  hints.min_height = c->min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c->background[0],
                c->background[1], c->background[2], c->background[3] / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  // Added to this widget's own style context, so the rule colours the window and not the widgets
  // inside it.
  gtk_style_context_add_provider(gtk_widget_get_style_context(g_shell.window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  // Has to precede build_tray, which hands the indicator the path of the file written here.
  set_icons(c);

  g_shell.view = build_view(c);
  gtk_container_add(GTK_CONTAINER(g_shell.window), GTK_WIDGET(g_shell.view));
  g_signal_connect(g_shell.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(g_shell.window, "configure-event", G_CALLBACK(on_configure), nullptr);
  // The policy handler is connected by now and judges this first load too: `url` must lie within
  // `origin`, or it is refused like a foreign link.
  webkit_web_view_load_uri(g_shell.view, c->url);

  build_tray(c);
  bind_shortcut(c->shortcut);
  gtk_widget_show_all(g_shell.window);
  // Set last, so run_chooser shows no dialog over a half-built window.
  g_shell.opened = true;
  return 0;
}

void shell_run() {
  // Blocks until gtk_main_quit, which shell_quit calls.
  gtk_main();
  // The tray answers a menu click before acting on it, but the answer leaves on the bus's own
  // thread: a quit from the menu must not end the process with it still queued.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
}

void shell_quit() {
  on_gtk([] { gtk_main_quit(); });
}

void shell_show_window() {
  on_gtk([] {
    // The closures of this and the following functions test their widget because a call may come
    // before shell_open has built it.
    if (!g_shell.window) return;
    GtkWindow* win = GTK_WINDOW(g_shell.window);
    gtk_window_deiconify(win);
    gtk_widget_show(g_shell.window);
    // The shortcut's own timestamp would be best; the X server's current time
    // still lets the window manager raise a window of the app that asked.
    GdkWindow* gdk = gtk_widget_get_window(g_shell.window);
    // Only an X11 window can be asked for the server's time; it exists by now because
    // gtk_widget_show has realised it.
    const guint32 ts = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(win, ts);
  });
}

void shell_set_tray(const char* title, int badged) {
  // Copied here, since the caller's pointer may be gone when the closure runs.
  std::string text = title ? title : "";
  on_gtk([text, badged] {
    if (!g_shell.indicator) return;
    app_indicator_set_title(g_shell.indicator, text.c_str());
    if (g_shell.title_item) gtk_menu_item_set_label(GTK_MENU_ITEM(g_shell.title_item), text.c_str());
    // A negative `badged` changes the text and leaves the icon alone; 0 picks the plain icon and a
    // positive value the badged one.
    if (badged >= 0) {
      const std::string& icon = badged ? g_shell.icon_badged : g_shell.icon_plain;
      app_indicator_set_icon_full(g_shell.indicator, icon.c_str(), text.c_str());
    }
  });
}

void shell_set_checks(int mini, int top) {
  on_gtk([mini, top] {
    if (!g_shell.mini_item || !g_shell.top_item) return;
    // set_active emits "activate" before it returns, so the flag need only span these two calls.
    // Handler and closure run on the same thread, which is why a plain bool will do.
    g_shell.syncing_checks = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(g_shell.mini_item), mini != 0);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(g_shell.top_item), top != 0);
    g_shell.syncing_checks = false;
  });
}

void shell_set_attention(int on) {
  on_gtk([on] {
    if (g_shell.window) gtk_window_set_urgency_hint(GTK_WINDOW(g_shell.window), on != 0);
  });
}

void shell_set_keep_above(int on) {
  // A request to the window manager, which may ignore it.
  on_gtk([on] {
    if (g_shell.window) gtk_window_set_keep_above(GTK_WINDOW(g_shell.window), on != 0);
  });
}

void shell_resize(int width, int height, int logical) {
  on_gtk([width, height, logical] {
    if (!g_shell.window) return;
    // `logical` says the size is already in GTK units. Otherwise it is in device pixels: at scale
    // 2 a width of 1600 becomes 800, and an odd 801 becomes 400 because the division drops the
    // rest.
    const int s = logical ? 1 : scale();
    gtk_window_resize(GTK_WINDOW(g_shell.window), width / s, height / s);
  });
}

void shell_move(int x, int y) {
  on_gtk([x, y] {
    if (!g_shell.window) return;
    // Takes device pixels, the unit shell_geometry reports, so a saved position can be passed back
    // as it is.
    const int s = scale();
    gtk_window_move(GTK_WINDOW(g_shell.window), x / s, y / s);
  });
}

void shell_set_zoom(double zoom) {
  on_gtk([zoom] {
    if (g_shell.view) webkit_web_view_set_zoom_level(g_shell.view, zoom);
  });
}

// A time-out gives 0, the same as an inactive window.
int shell_is_active(int timeout_ms) {
  int active = 0;
  if (!ask_gtk<int>([] { return g_shell.window && gtk_window_is_active(GTK_WINDOW(g_shell.window)) ? 1 : 0; },
                    timeout_ms, &active))
    return 0;
  return active;
}

// Returns 1 with `*out` filled, or 0 with `*out` untouched when there is no window or no answer in
// time.
int shell_geometry(VelmoraShellGeometry* out, int timeout_ms) {
  struct Read {
    int ok = 0;
    VelmoraShellGeometry g{};
  };
  Read r;
  const bool answered = ask_gtk<Read>(
      [] {
        Read r;
        if (!g_shell.window) return r;
        GtkWindow* win = GTK_WINDOW(g_shell.window);
        const int s = scale();
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(win, &x, &y);
        gtk_window_get_size(win, &w, &h);
        // GTK units to device pixels, the reverse of shell_move and shell_resize: a width of 800
        // at scale 2 is reported as 1600.
        r.g.x = x * s;
        r.g.y = y * s;
        r.g.width = w * s;
        r.g.height = h * s;
        GdkWindow* gdk = gtk_widget_get_window(g_shell.window);
        // A window not yet realised has no GdkWindow and counts as not minimised.
        const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        r.g.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        r.g.maximized = gtk_window_is_maximized(win) ? 1 : 0;
        r.ok = 1;
        return r;
      },
      timeout_ms, &r);
  if (!answered || !r.ok) return 0;
  *out = r.g;
  return 1;
}

int shell_monitors(VelmoraShellMonitor* out, int max, int timeout_ms) {
  std::vector<VelmoraShellMonitor> list;
  const bool answered = ask_gtk<std::vector<VelmoraShellMonitor>>(
      [] {
        std::vector<VelmoraShellMonitor> all;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return all;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
          GdkMonitor* m = gdk_display_get_monitor(display, i);
          GdkRectangle r;
          gdk_monitor_get_geometry(m, &r);
          // Each monitor has its own scale, so scale() won't do here: 1920 by 1080 units at scale
          // 2 are 3840 by 2160 pixels.
          const int s = gdk_monitor_get_scale_factor(m);
          all.push_back({r.x * s, r.y * s, r.width * s, r.height * s});
        }
        return all;
      },
      timeout_ms, &list);
  // No answer and no monitor both give -1. Otherwise the result is the number written, at most
  // `max`, with further monitors dropped.
  if (!answered || list.empty()) return -1;
  int n = 0;
  for (; n < max && n < static_cast<int>(list.size()); ++n) out[n] = list[n];
  return n;
}

// ask_gtk can't serve here, because the script's result arrives in a later callback and not when
// the closure returns. For the same reason a call on the GTK thread gets nothing: its wait keeps
// the loop from delivering the result, and it ends in a time-out.
int shell_eval_js(const char* script, char* out, size_t cap, int timeout_ms) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string text;
  };
  auto answer = std::make_shared<Answer>();
  std::string code = script ? script : "";
  on_gtk([answer, code] {
    if (!g_shell.view) {
      std::lock_guard<std::mutex> lock(answer->mu);
      answer->done = true;
      answer->cv.notify_all();
      return;
    }
    // WebKit carries a bare pointer, so a heap-held shared_ptr keeps the answer alive even after
    // the waiter has timed out and left.
    auto* keep = new std::shared_ptr<Answer>(answer);
    webkit_web_view_evaluate_javascript(
        g_shell.view, code.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          // Takes the heap-held pointer back, so it is freed however the callback ends.
          std::unique_ptr<std::shared_ptr<Answer>> a(static_cast<std::shared_ptr<Answer>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          std::lock_guard<std::mutex> lock((*a)->mu);
          if (value) {
            // The result is turned into text as JavaScript does it: 42 gives "42" and a script
            // without a value gives "undefined". A script that throws yields no value, `ok` stays
            // false and the caller gets 0.
            char* s = jsc_value_to_string(value);
            (*a)->text = s ? s : "";
            g_free(s);
            (*a)->ok = true;
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          (*a)->done = true;
          (*a)->cv.notify_all();
        },
        keep);
  });
  std::unique_lock<std::mutex> lock(answer->mu);
  if (!answer->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return answer->done; })) return 0;
  if (!answer->ok || cap == 0) return 0;
  // Cut by bytes to leave room for the terminator: with a cap of 8 a result of 10 bytes gives 7
  // and a NUL. The return value is still 1.
  const size_t n = std::min(cap - 1, answer->text.size());
  std::memcpy(out, answer->text.data(), n);
  out[n] = '\0';
  return 1;
}

// Shows GTK's native chooser over the window and waits until it closes: the
// chosen local paths in the dialog's order (none when cancelled), or nothing
// at all when there is no window to show it on. Never on the GTK thread.
std::optional<std::vector<std::string>> run_chooser(GtkFileChooserAction action, bool several,
                                                    const std::string& heading, const std::string& start) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::vector<std::string>> paths;
  };
  auto answer = std::make_shared<Answer>();
  on_gtk([answer, action, several, heading, start] {
    auto finish = [answer](std::optional<std::vector<std::string>> paths) {
      std::lock_guard<std::mutex> lock(answer->mu);
      answer->paths = std::move(paths);
      answer->done = true;
      answer->cv.notify_all();
    };
    // The waiter has no time-out, so this path must answer as well, or it would wait for good.
    if (!g_shell.opened || !g_shell.window) {
      finish(std::nullopt);
      return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(heading.c_str(), GTK_WINDOW(g_shell.window), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), several ? TRUE : FALSE);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    // Carries `finish`, and with it a reference to the answer, to the response handler. The
    // closure's destroy notify deletes it when the signal connection goes.
    auto* keep = new Done(finish);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* done = static_cast<Done*>(data);
          // Stays empty on any response but ACCEPT, so the caller can tell a cancelled dialog (an
          // empty list) from one that was never shown (no list).
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            // Remote choices (URIs without a local path) are not in this list.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            // The list and its strings are ours to free: each string here, the links after the
            // loop.
            for (GSList* f = files; f != nullptr; f = f->next) {
              paths.emplace_back(static_cast<const char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          }
          (*done)(std::move(paths));
          // Drops the reference from gtk_file_chooser_native_new, which nothing else releases.
          g_object_unref(d);
        }),
        keep, +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  std::unique_lock<std::mutex> lock(answer->mu);
  // No time limit, as the user may take as long as they like; the dialog's response ends the wait.
  answer->cv.wait(lock, [&] { return answer->done; });
  return std::move(answer->paths);
}

int shell_choose_path(int folder, const char* title, const char* start_dir, char* out, size_t cap) {
  if (g_main_context_is_owner(g_main_context_default())) return 0;  // would wait on itself
  const auto paths = run_chooser(folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, false,
                                 title ? title : "", start_dir ? start_dir : "");
  // A cancelled dialog, a missing window and a buffer too small all give 0. The terminator counts:
  // a path of 10 bytes needs a `cap` of 11.
  if (!paths || paths->empty() || !out || paths->front().size() + 1 > cap) return 0;
  std::memcpy(out, paths->front().c_str(), paths->front().size() + 1);
  return 1;
}

// Packs the paths one after another, each with its NUL: "/a" and "/bc" take 3 and 4 bytes, 7 in
// all, and the result is 2. Cancelling gives 0, while -1 means that no dialog was shown or the
// paths did not fit.
int shell_choose_files(const char* title, char* out, size_t cap) {
  if (g_main_context_is_owner(g_main_context_default())) return -1;  // would wait on itself
  const auto paths = run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, true, title ? title : "", "");
  if (!paths) return -1;
  size_t used = 0;
  for (const std::string& p : *paths) {
    // Earlier paths may already be in `out` at this point, so after -1 its contents mean nothing.
    if (!out || used + p.size() + 1 > cap) return -1;
    std::memcpy(out + used, p.c_str(), p.size() + 1);
    used += p.size() + 1;
  }
  return static_cast<int>(paths->size());
}

}  // namespace

// The module's exported entry point, with C linkage so that it can be looked up by its plain name.
// It only fills the table; no window exists until the host calls open.
extern "C" __attribute__((visibility("default"))) int velmora_shell_entry(int abi_version, VelmoraShell* out) {
  // Checked before anything is written, because the layout of `*out` depends on the version both
  // sides were built with.
  if (abi_version != VELMORA_SHELL_ABI_VERSION || !out) return -1;
  out->open = shell_open;
  out->run = shell_run;
  out->quit = shell_quit;
  out->show_window = shell_show_window;
  out->set_tray = shell_set_tray;
  out->set_checks = shell_set_checks;
  out->set_attention = shell_set_attention;
  out->set_keep_above = shell_set_keep_above;
  out->resize = shell_resize;
  out->move = shell_move;
  out->set_zoom = shell_set_zoom;
  out->is_active = shell_is_active;
  out->geometry = shell_geometry;
  out->monitors = shell_monitors;
  out->eval_js = shell_eval_js;
  out->notify_now = desktop_notify_now;
  out->x11_idle_ms = desktop_x11_idle_ms;
  out->activate_first = desktop_activate_first;
  out->choose_path = shell_choose_path;
  out->choose_files = shell_choose_files;
  return 0;
}
