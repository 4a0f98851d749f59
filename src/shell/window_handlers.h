// The main window's life beside the tray: close only hides it (with a one-time
// hint), moves and resizes are remembered a second later, the tray menu and
// the global shortcut bring it back, and a quit request asks the UI first
// while chats, terminals or held requests are open. The window itself is
// behind ShellPort, so the same handlers drive the GTK shell and test fakes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "pty/registry.h"

namespace velmora {

inline constexpr char kCloseHintTitle[] = "벨모라는 계속 결재를 받고 있어요";
inline constexpr char kCloseHintBody[] = "창만 숨겼어요 — 끄려면 {}의 벨모라 아이콘 › 종료";
inline constexpr char kCloseHintPlace[] = "트레이";

// Tray menu labels, by item id.
inline constexpr char kMenuOpen[] = "벨모라 열기";
inline constexpr char kMenuMini[] = "작은 창 모드";
inline constexpr char kMenuTop[] = "항상 위";
inline constexpr char kMenuQuit[] = "종료";

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // outer position, inner size; physical pixels
  bool minimized = false;
  bool maximized = false;
};

struct MonitorArea {
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
};

// What the handlers need of the main window and the tray menu. Every call may
// come from any thread but the window's own loop; failures are dropped.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  virtual void show_window() = 0;
  virtual void set_checks(bool mini, bool top) = 0;
  virtual void set_keep_above(bool on) = 0;
  virtual void resize(int width, int height, bool logical) = 0;
  virtual void move(int x, int y) = 0;
  virtual std::optional<WindowGeometry> geometry() = 0;
  // None when the list cannot be had.
  virtual std::optional<std::vector<MonitorArea>> monitors() = 0;
};

// Whether a window whose outer corner is at (x, y) can be reached on one of
// the monitors (with a margin for the title bar). Pure.
bool position_on_a_monitor(int x, int y, const std::vector<MonitorArea>& monitors);

// How long the app's children get to end by themselves before the kill.
inline constexpr int kChildrenGraceMs = 3000;

// Ends everything the app started, before it exits or restarts: each live
// chat's input is closed and its agent gets SIGTERM, each live terminal
// SIGHUP; once all have ended or `grace_ms` has passed, SIGKILL to whatever
// remains of their trees and to every other process carrying this run's tree
// mark (the released ones, such as the window start_session opened, stay).
// Blocks up to about `grace_ms`. Takes the Chats and Terms locks one at a time.
void end_app_children(Chats& chats, Terms& terms, int grace_ms = kChildrenGraceMs);

// {"open": chats and terminals still running, "busy": chats with a turn or
// queued turns, "waits": held requests}, in this key order.
OJson quit_counts(Core& core, Chats& chats, Terms& terms);

class WindowHandlers {
 public:
  // `quit` ends the app without asking (it is not expected to return).
  WindowHandlers(Core& core, AppHandle& app, Chats& chats, Terms& terms, ShellPort& port,
                 std::function<void()> quit);

  // Unminimises, shows and focuses the window; then "rozid://visible" true.
  void show_main_window();
  // After the window was hidden on a close request.
  void on_close();
  // After a move or resize: one saver a second later, at most one waiting.
  void on_moved();
  // A tray menu item: "open", "mini", "top", "quit"; others do nothing.
  void on_menu_event(const std::string& id);
  // The global shortcut's press.
  void on_global_shortcut();
  // Quits at once when nothing is open, else shows the window and emits
  // "rozid://confirm-quit" with quit_counts().
  void confirm_quit();
  // Always-on-top every call; the compact size or the remembered geometry
  // only when compact mode changed since the last call (the first call counts
  // as a change from "nothing applied").
  void apply_window_flags(bool mini, bool top);
  void sync_tray_checks(bool mini, bool top) { port_.set_checks(mini, top); }

  // How long the saver waits after the first move (tests shorten it).
  void set_save_delay_ms(int ms) { save_delay_ms_ = ms; }

 private:
  void save_window_geometry();
  void toggle(bool Settings::*flag);

  Core& core_;
  AppHandle& app_;
  Chats& chats_;
  Terms& terms_;
  ShellPort& port_;
  std::function<void()> quit_;
  std::atomic<bool> save_pending_{false};
  std::atomic<int> save_delay_ms_{1000};
  std::atomic<int8_t> applied_mini_{-1};  // -1: nothing applied yet
};

}  // namespace velmora
