// The app's side of the desktop shell module (platform/desktop_module.h): the
// module's window, tray and focus as the app's ports. Opened only by the app
// mode on a display, so the command-line modes never map GTK.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop/shell_abi.h"
#include "platform/window_port.h"
#include "shell/app_icon.h"
#include "shell/tray_status.h"
#include "shell/window_handlers.h"
#include "util/result.h"

namespace velmora {

inline constexpr char kWindowTitle[] = "벨모라";
inline constexpr char kTrayId[] = "rozid";
inline constexpr char kShortcut[] = "<Super><Alt>Up";
// How long a question to the window's loop may take before it counts as "no".
inline constexpr int kShellAskTimeoutMs = 300;

struct DesktopOpenOptions {
  std::string url;     // a fresh one-time link of the bridge
  std::string origin;  // the bridge's origin
  std::string website_data_dir;
  std::string icon_dir;  // where the tray's PNG icons go
  double zoom = 1.0;
  bool mini = false;
  bool top = false;
};

struct DesktopCallbacks {
  std::function<void()> on_close;
  std::function<void()> on_configure;
  std::function<void(const std::string& id)> on_menu;
  std::function<void()> on_shortcut;
  std::function<void()> on_page_loaded;
  std::function<void(const std::string& uri)> on_refused_link;
};

class DesktopShell : public ShellPort, public TrayPort, public WindowPort {
 public:
  // Opens the module; the reason in the error when it is missing or foreign.
  static Result<std::unique_ptr<DesktopShell>> load();

  // Creates the window, tray and shortcut on the calling (main) thread.
  Status open(const DesktopOpenOptions& options, DesktopCallbacks callbacks);
  // Runs the window's loop on the calling (main) thread until quit().
  void run();
  void quit();

  // ShellPort
  void show_window() override;
  void set_checks(bool mini, bool top) override;
  void set_keep_above(bool on) override;
  void resize(int width, int height, bool logical) override;
  void move(int x, int y) override;
  std::optional<WindowGeometry> geometry() override;
  std::optional<std::vector<MonitorArea>> monitors() override;

  // TrayPort
  void show(const std::string& text, std::optional<bool> badged) override;
  void cancel_attention() override;

  // WindowPort
  bool main_window_present() override { return true; }
  bool main_window_focused() override;
  void request_attention(Attention urgency) override;

  void set_zoom(double zoom);
  // Runs `script` in the page; its value as text, or an error.
  Result<std::string> eval_js(const std::string& script, int timeout_ms);

 private:
  explicit DesktopShell(const VelmoraShell& table) : api_(table) {}
  static void tramp_close(void* ctx);
  static void tramp_configure(void* ctx);
  static void tramp_menu(void* ctx, const char* id);
  static void tramp_shortcut(void* ctx);
  static void tramp_loaded(void* ctx);
  static void tramp_link(void* ctx, const char* uri);
  static void tramp_log(void* ctx, const char* line);

  VelmoraShell api_;
  DesktopCallbacks callbacks_;
};

}  // namespace velmora
