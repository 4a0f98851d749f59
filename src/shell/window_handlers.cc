/*
 * Drives the main window through ShellPort and keeps its state in the shared settings. Moves are
 * gathered by one detached saver thread that writes the geometry to Settings::win, and
 * apply_window_flags() reads it back when small mode ends. Menu toggles change the settings first,
 * then the window, the tray checks and the UI. applied_mini_ holds the size mode last sent to the
 * window, which lets the saver tell a small window from a normal one.
 */
#include "shell/window_handlers.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <thread>

#include "config/config_file.h"
#include "core/shared_settings.h"
#include "proc/process_tree.h"
#include "util/placeholders.h"

namespace velmora {

bool position_on_a_monitor(int x, int y, const std::vector<MonitorArea>& monitors) {
  for (const MonitorArea& m : monitors) {
    // On a monitor at 0,0 of 1920 by 1080 this accepts x from -40 to 1800 and y from -10 to 1020.
    if (x + 40 >= m.x && y >= m.y - 10 && x + 120 <= m.x + m.width && y + 60 <= m.y + m.height) return true;
  }
  return false;
}

void end_app_children(Chats& chats, Terms& terms, int grace_ms) {
  // Filled under each lock but used after both are released, so the wait of up to grace_ms does
  // not hold up other users of the registries.
  std::vector<TreeEnd> ends;
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    for (auto& [id, entry] : chats.entries) {
      if (entry.input) entry.input->close();
      if (!entry.info.exited && entry.process) ends.push_back({entry.process, SIGTERM});
    }
  }
  {
    std::lock_guard<std::mutex> lock(terms.mu);
    for (auto& [id, entry] : terms.entries) {
      if (!entry.exited && entry.process) ends.push_back({entry.process, SIGHUP});
    }
  }
  // Through the child handles: a pid alone may name a stranger once reaped.
  end_process_trees(ends, std::chrono::milliseconds(grace_ms));
  (void)kill_marked_processes();
}

OJson quit_counts(Core& core, Chats& chats, Terms& terms) {
  uint64_t open = 0, busy = 0;
  for (const ChatInfo& c : list_chats(chats)) {
    if (c.exited) continue;
    ++open;
    if (c.busy || c.queued > 0) ++busy;
  }
  for (const TermInfo& t : list_terminals(terms)) {
    if (!t.exited) ++open;
  }
  const uint64_t waits = core.waiters.size();
  OJson out = OJson::object();
  out["open"] = open;
  out["busy"] = busy;
  out["waits"] = waits;
  return out;
}

WindowHandlers::WindowHandlers(Core& core, AppHandle& app, Chats& chats, Terms& terms, ShellPort& port,
                               std::function<void()> quit)
    : core_(core), app_(app), chats_(chats), terms_(terms), port_(port), quit_(std::move(quit)) {}

void WindowHandlers::show_main_window() {
  port_.show_window();
  app_.emit_event("rozid://visible", OJson(true));
}

void WindowHandlers::on_close() {
  app_.emit_event("rozid://visible", OJson(false));
  const bool first_close = change_settings_if(core_, [](Settings& s) {
    if (s.tray_hint_shown) return false;
    s.tray_hint_shown = true;
    return true;
  });
  if (!first_close) return;
  // Shown whether or not the flag was saved; the notifier never blocks.
  app_.show_notification(kCloseHintTitle, fill_placeholders(kCloseHintBody, {kCloseHintPlace}));
}

void WindowHandlers::on_moved() {
  if (setting(core_, &Settings::mini)) return;
  const std::optional<WindowGeometry> g = port_.geometry();
  // Without a geometry the saver still starts, since it asks the port again after its delay.
  if (g && (g->minimized || g->maximized)) return;
  if (save_pending_.exchange(true)) return;  // a saver is already waiting
  try {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "velmora-geom");
      save_window_geometry();
    }).detach();
  } catch (const std::exception&) {
    // No thread could be started; clearing the flag lets the next move try again, where a flag
    // left set would stop every later save.
    save_pending_.store(false);
  }
}

// Moves during the sleep find save_pending_ set and start nothing. The geometry is read after the
// sleep, so this one save covers them too.
void WindowHandlers::save_window_geometry() {
  std::this_thread::sleep_for(std::chrono::milliseconds(save_delay_ms_.load()));
  save_pending_.store(false);  // a move from here on starts the next saver
  // Until leaving the small mode has reached the window it still has the small
  // size, which must not become the size that leaving restores.
  if (applied_mini_.load() == 1) return;
  const std::optional<WindowGeometry> g = port_.geometry();
  if (!g || g->width < 400 || g->height < 280 || g->minimized) return;
  (void)change_settings_if(core_, [&g](Settings& s) {
    // Small mode may have been switched on since on_moved() tested it, so the flag is tested again
    // within the change itself.
    if (s.mini) return false;
    s.win = std::array<int32_t, 4>{g->x, g->y, g->width, g->height};
    return true;
  });
}

void WindowHandlers::on_menu_event(const std::string& id) {
  if (id == "open") {
    show_main_window();
  } else if (id == "quit") {
    confirm_quit();
  } else if (id == "mini") {
    toggle(&Settings::mini);
  } else if (id == "top") {
    toggle(&Settings::always_on_top);
  }
}

void WindowHandlers::toggle(bool Settings::*flag) {
  bool mini = false, top = false;
  // A failed save keeps the flag for this run; the next saved change carries it.
  (void)change_settings(core_, [&](Settings& s) {
    // Both flags are copied out after the flip, so the window and the tray get the values of this
    // very change.
    s.*flag = !(s.*flag);
    mini = s.mini;
    top = s.always_on_top;
  });
  apply_window_flags(mini, top);
  sync_tray_checks(mini, top);
  app_.emit_event("rozid://prefs", OJson(nullptr));
}

void WindowHandlers::on_global_shortcut() {
  show_main_window();
  app_.emit_event("rozid://focus-waiting", OJson(nullptr));
}

void WindowHandlers::confirm_quit() {
  OJson counts = quit_counts(core_, chats_, terms_);
  // A busy chat is already counted in "open", so "busy" needs no test of its own.
  if (counts["open"].get<uint64_t>() == 0 && counts["waits"].get<uint64_t>() == 0) {
    quit_();
    return;
  }
  show_main_window();
  app_.emit_event("rozid://confirm-quit", counts);
}

void WindowHandlers::apply_window_flags(bool mini, bool top) {
  port_.set_keep_above(top);
  // Only a call that changes the mode goes on to resize; a repeat ends after the keep-above
  // setting.
  const int8_t previous = applied_mini_.exchange(mini ? 1 : 0);
  if (previous == (mini ? 1 : 0)) return;
  if (mini) {
    port_.resize(400, 280, true);
    return;
  }
  const std::optional<std::array<int32_t, 4>> win = setting(core_, &Settings::win);
  // The stored size is in physical pixels, hence logical = false, unlike the fixed sizes here.
  if (win && (*win)[2] >= 400 && (*win)[3] >= 280) {
    const auto monitors = port_.monitors();
    port_.resize((*win)[2], (*win)[3], false);
    // A place on no monitor (one since unplugged) keeps only the size.
    if (monitors && position_on_a_monitor((*win)[0], (*win)[1], *monitors)) port_.move((*win)[0], (*win)[1]);
    return;
  }
  // On the first call with small mode off and no usable stored size, previous is -1 and the window
  // keeps its present size.
  if (previous != -1) port_.resize(960, 640, true);
}

}  // namespace velmora
