#include "lib/app.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

#include "update/updater.h"
#include "bridge/ui_bridge.h"
#include "config/config_file.h"
#include "config/data_dir.h"
#include "proc/git_runner.h"
#include "core/shared_settings.h"
#include "hooks/hook_context.h"
#include "hooks/refresh.h"
#include "journal/journal_load.h"
#include "lib/commands.h"
#include "lib/dispatcher.h"
#include "lib/headless_app.h"
#include "lib/ipc.h"
#include "util/line_log.h"
#include "lib/path_repair.h"
#include "lib/single_instance.h"
#include "net/http_conn.h"
#include "notify/presence.h"
#include "platform/self_exe.h"
#include "platform/web_painting.h"
#include "proc/reaper.h"
#include "server/hook_server.h"
#include "cost/cost_worker.h"
#include "session/sleep_seen.h"
#include "shell/desktop_shell.h"
#include "shell/hook_commands.h"
#include "shell/window_handlers.h"
#include "phone/phone_loop.h"
#include "team/relay_address.h"
#include "team/team_loop.h"
#include "timeline/cache.h"
#include "util/clock.h"
#include "util/fs.h"
#include "watcher/watcher.h"

namespace velmora {

void emit_notice(AppHandle& app, StopSignal& stop) {
  if (!stop.sleep_for(std::chrono::seconds(5))) return;
  const auto path = take_broken_config_note();
  if (!path) return;
  const std::string notice = broken_config_notice(*path);
  app.emit_event("rozid://notice", OJson(notice));
  app.show_notification(kBrokenConfigTitle, notice);
}

AppState setup_app(AppHandle& app) {
  AppState state;
  // Data folder and settings before anything reads them.
  const std::string data_dir = ensure_data_dir();
  Settings settings = load_config(data_dir);
  // A team that still names the relay's old default address moves to the current one.
  // Unsaved, the move is made again at the next start.
  if (migrate_team_relay(settings)) (void)save_config(data_dir, settings);
  // The journal keeps its last 90 days.
  DecisionJournal journal = load_journal_file(join_path(data_dir, "journal.jsonl"), now_ms());
  const uint16_t port = settings.port;
  const std::string sign_key = settings.sign_key;

  // Core, with the session list named after this PC.
  state.core = std::make_unique<Core>(data_dir, std::move(settings), std::move(journal));
  Core& core = *state.core;
  state.terms = std::make_unique<Terms>();
  state.chats = std::make_unique<Chats>();
  state.cost = std::make_unique<CostState>();
  state.timeline = std::make_unique<TimelineState>();
  state.team = std::make_unique<TeamState>();
  state.phone = std::make_unique<PhoneState>();
  state.board = std::make_unique<BoardState>();
  state.phone->state_listener = install_state_listener();
  state.workers.add(start_presence_watcher(core, app));

  // The hook identity, then the hooks brought up to date with port and token.
  if (const auto exe = hook_executable_path(); exe.ok()) {
    set_hook_command_context(*exe, sign_key);
    refresh_claude_hooks(core);
  }
  start_server(core, app, port, state.chats.get(), state.cost.get());
  Terms& terms = *state.terms;
  state.workers.add(start_session_watcher(
      core, app, terms, *state.chats,
      WatcherOptions{.sleep_session = [&terms, &app](const std::string& sid) {
        // A refusal (unsent input) leaves the session awake; the watcher asks again later.
        (void)sleep_terminal_session(terms, app, sid);
      }}));
  CostState& cost = *state.cost;
  // git on the users' repositories gets an empty hooks folder of our own.
  set_git_hooks_folder(join_path(data_dir, "no-git-hooks"));
  state.workers.add(start_timeline_worker(
      core, *state.timeline, app,
      [&cost](std::chrono::milliseconds limit) { return wait_first_cost_pass(cost, limit); }));
  state.workers.add(start_cost_worker(core, cost, app));
  state.workers.add(start_team_worker(core, cost, *state.team, app, app_team_reach(core, app, *state.chats, terms)));
  state.workers.add(start_phone_worker(core, *state.phone, app));
  state.workers.add(
      std::make_unique<Worker>("velmora-notice", [&app](StopSignal& stop) { emit_notice(app, stop); }));
  state.workers.add(start_update_schedule(core, app));
  return state;
}

std::string ui_folder() {
  // The UI is embedded; a folder replaces it only while developing the UI.
  return env_or_empty("VELMORA_UI_DIR");
}

bool headless_wanted() {
  if (env_or_empty("VELMORA_HEADLESS") == "1") return true;
  return env_or_empty("DISPLAY").empty() && env_or_empty("WAYLAND_DISPLAY").empty();
}

namespace {

// Set once the app has decided to end; an exit request after it is not stopped.
std::atomic<bool> g_quitting{false};

// The UI bridge once it listens; a later launch asks it for a fresh link.
std::atomic<UiBridge*> g_bridge{nullptr};

// How the running app's answer to a later launch marks a link.
constexpr const char* kLinkAnswer = "link ";

// One message and the link on the next line, in one write, so links printed
// from two threads never interleave.
void print_link(const char* message, const std::string& link) {
  const std::string text = std::string(message) + "\n  " + link + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Without the hooks no agent's request reaches the app, and nothing else says
// so at a first start: the headless start line does (the UI's banner too).
void print_hooks_hint(Core& core) {
  if (collect_hook_status(core).installed) return;
  const std::string text =
      "velmora: the Claude Code hooks are not installed, so no request reaches the app (agents ask in their own "
      "terminal).\n  Quit the app, run `velmora --install-hooks`, then start it again.\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The hook server's state as a line on standard output: where a user who
// started the app from a terminal (or a service log) sees that agents' hooks
// go unanswered, and when that ends.
void print_server_event(const std::string& name, const OJson& payload) {
  static std::atomic<bool> troubled{false};
  std::string line;
  if (name == "rozid://server-error" && payload.is_string()) {
    troubled.store(true);
    line = "velmora: the hook server is not listening: " + payload.get<std::string>() + "\n";
  } else if (name == "rozid://server-moved" && payload.is_number_unsigned()) {
    line = "velmora: the hook server moved to port " + std::to_string(payload.get<uint64_t>()) +
           "; the installed hooks moved with it\n";
  } else if (name == "rozid://server-ok" && payload.is_number_unsigned() && troubled.exchange(false)) {
    line = "velmora: the hook server listens on 127.0.0.1:" + std::to_string(payload.get<uint64_t>()) + "\n";
  }
  if (line.empty()) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// SIGINT and SIGTERM on a loop and thread of their own, so a slow command on
// the main loop cannot hold the exit up. The first ends the chats and
// terminals as quit_app does (up to 3 s), then the app; a second one during
// that wait ends the app at once.
void watch_exit_signals(Chats& chats, Terms& terms) {
  static boost::asio::io_context signal_loop;
  static boost::asio::signal_set signals(signal_loop, SIGINT, SIGTERM);
  static std::atomic<bool> ending{false};
  static std::function<void()> arm;
  arm = [&chats, &terms] {
    signals.async_wait([&chats, &terms](const boost::system::error_code& ec, int) {
      if (ec) return;
      if (ending.exchange(true)) quit_now(0);
      arm();
      try {
        std::thread([&chats, &terms] {
          pthread_setname_np(pthread_self(), "velmora-exit");
          end_app_children(chats, terms);
          quit_now(0);
        }).detach();
      } catch (const std::system_error&) {
        end_app_children(chats, terms);  // no thread to wait on: this loop waits instead
        quit_now(0);
      }
    });
  };
  arm();
  static Worker signal_thread(
      "velmora-signals", [](StopSignal&) { signal_loop.run(); }, [] { signal_loop.stop(); });
}

// The desktop shell and its handlers, once the window is open; null headless.
std::atomic<DesktopShell*> g_shell{nullptr};
std::atomic<WindowHandlers*> g_handlers{nullptr};
// Wall-clock milliseconds of the page's first load event in the window; 0 before.
std::atomic<int64_t> g_page_loaded_ms{0};

// The test socket's view into the window: "eval" runs a script in the page,
// "loaded" tells when the page first loaded, "focused" asks the window.
// Answers with the result as JSON text, as every command over the socket does.
Result<std::string> window_probe(const OJson& args) {
  DesktopShell* shell = g_shell.load();
  if (!shell) return Result<std::string>::Err("no window");
  const std::string op = args.is_object() ? args.value("op", "") : "";
  if (op == "eval") {
    auto r = shell->eval_js(args.value("script", ""), 5000);
    if (!r.ok()) return Result<std::string>::Err(r.error());
    return Result<std::string>::Ok(OJson(*r).dump());
  }
  if (op == "loaded") {
    const int64_t ms = g_page_loaded_ms.load();
    return Result<std::string>::Ok(ms ? OJson(ms).dump() : OJson(nullptr).dump());
  }
  if (op == "focused") return Result<std::string>::Ok(OJson(shell->main_window_focused()).dump());
  return Result<std::string>::Err("unknown op");
}

// Opens the window, tray and shortcut and runs GTK on this (the main) thread;
// the dispatcher's loop moves to a thread of its own and reaches GTK by
// posting. Returns only when the shell cannot be had; the app then goes on
// without a window.
void run_desktop(AppState& state, HeadlessApp& app, UiBridge& bridge, boost::asio::io_context& main_loop) {
  auto loaded = DesktopShell::load();
  if (!loaded.ok()) {
    std::fprintf(stderr, "velmora: no window: %s\n", loaded.error().c_str());
    return;
  }
  static std::unique_ptr<DesktopShell> shell = std::move(loaded).value();
  Core& core = *state.core;
  Chats& chats = *state.chats;
  // Quitting ends the window's loop, which lets the tray's answers out before run() below returns;
  // a loop that does not end within two seconds does not keep the app alive.
  static WindowHandlers handlers(core, app, chats, *state.terms, *shell, [chats = &chats, terms = state.terms.get()] {
    end_app_children(*chats, *terms);
    shell->quit();
    try {
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        quit_now(0);
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the loop's own end is the only way out.
    }
  });

  DesktopOpenOptions options;
  options.url = bridge.new_open_token();
  options.origin = bridge.origin();
  // The UI's local storage lives with the app's other files and survives restarts.
  options.website_data_dir = join_path(core.data_dir, "webview");
  (void)ensure_dir(options.website_data_dir, 0700);
  options.icon_dir = SingleInstance::default_dir();
  (void)ensure_dir(options.icon_dir, 0700);
  read_settings(core, [&](const Settings& s) {
    options.mini = s.mini;
    options.top = s.always_on_top;
    options.zoom = std::clamp(s.ui_scale, 0.8, 1.6);
  });
  const auto on_loop = [&main_loop](std::function<void()> fn) { boost::asio::post(main_loop, std::move(fn)); };
  DesktopCallbacks callbacks;
  callbacks.on_close = [on_loop] { on_loop([] { handlers.on_close(); }); };
  callbacks.on_configure = [on_loop] { on_loop([] { handlers.on_moved(); }); };
  callbacks.on_menu = [on_loop](const std::string& id) { on_loop([id] { handlers.on_menu_event(id); }); };
  callbacks.on_shortcut = [on_loop] { on_loop([] { handlers.on_global_shortcut(); }); };
  callbacks.on_page_loaded = [] {
    int64_t none = 0;
    (void)g_page_loaded_ms.compare_exchange_strong(none, now_ms());
  };
  callbacks.on_refused_link = [](const std::string&) {
    // Addresses outside the app open in the system browser once the opener
    // exists; until then they are only kept out of the window.
  };
  if (const Status opened = shell->open(options, std::move(callbacks)); !opened.ok()) {
    std::fprintf(stderr, "velmora: no window: %s\n", opened.error().c_str());
    return;
  }
  set_window_port(std::shared_ptr<WindowPort>(shell.get(), [](WindowPort*) {}));
  static TrayStatus tray(*state.team, *shell, true);
  app.set_tray_refresher([](std::vector<Adventurer> list, uint64_t seq) { tray.refresh(list, seq); });
  g_shell.store(shell.get());
  g_handlers.store(&handlers);
  // Asks the window's loop about monitors: it must run off this thread.
  on_loop([mini = options.mini, top = options.top] { handlers.apply_window_flags(mini, top); });
  broadcast_state(core, app);  // the tray's first counts

  // The dispatcher's loop on a worker of its own while GTK has the main thread.
  static Worker main_thread(
      "velmora-main", [&main_loop](StopSignal&) { main_loop.run(); }, [&main_loop] { main_loop.stop(); });
  if (!main_thread.started()) {
    std::fprintf(stderr, "velmora: no thread for the command loop\n");
    quit_now(1);
  }
  shell->run();
  quit_now(0);
}

}  // namespace

bool quitting() { return g_quitting.load(); }

void quit_now(int code) {
  g_quitting.store(true);
  std::fflush(stdout);
  std::_Exit(code);
}

void run_app() {
  // Before any thread exists, since it changes the environment the window's
  // web processes start with: without a GPU the page paints on the CPU.
  if (!headless_wanted()) prefer_cpu_painting_without_gpu();

  // Every hook event copies the session list and writes its snapshot, some
  // ten to a hundred kilobytes freed a moment later, often on another thread.
  // With the default thresholds glibc hands that memory back to the kernel
  // and faults it in again event after event (madvise, page faults and TLB
  // shoot-downs cost more than the event itself); keeping a few megabytes at
  // the top of each heap stops the churn. Setting these turns off glibc's
  // moving mmap threshold, which would otherwise stay at 128 KiB: a team
  // round's room read and its sealed snapshots (hundreds of kilobytes) would
  // then be mapped and unmapped each time, so blocks up to 4 MiB come from
  // the heaps as well.
  ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
  ::mallopt(M_TOP_PAD, 4 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);

  // The login shell is asked for the real PATH on a thread of its own: the
  // servers listen and the link is printed meanwhile, and every child the
  // app starts waits for the answer and inherits it (proc/search_path.h).
  start_path_repair();
  // What an agent's tool leaves running when the agent ends is reparented to
  // the app, not init: it stays findable for a close or the exit, and its
  // end is reaped here.
  adopt_orphans();
  // Every agent hook, UI page and held request is a descriptor; the common
  // soft limit of 1,024 is far below what the hard limit allows.
  raise_open_file_limit();

  // Everything below lives until the process ends.
  static HeadlessApp app;
  // On a desktop the notifications reach the user's notification service.
  if (!headless_wanted()) app.set_notifier(make_libnotify_notifier("Velmora"));
  static boost::asio::io_context main_loop;
  static auto guard = boost::asio::make_work_guard(main_loop);
  static boost::asio::thread_pool workers(4);
  // The commands that wait on the network (15 s to 10 min), an open dialog or
  // a held answer: never in the way of a keystroke or a local read.
  static boost::asio::thread_pool waiting(8);

  const auto show_main_window = [] {
    boost::asio::post(main_loop, [] {
      if (WindowHandlers* handlers = g_handlers.load()) {
        handlers->show_main_window();
        return;
      }
      // Headless there is no window to raise; the UI still hears that it was asked.
      app.emit_event("rozid://visible", OJson(true));
    });
  };
  // A later launch: on a desktop it shows the window; without one it gets a
  // fresh one-time link, printed here and handed to that launch to print, so
  // a missed or used-up link never needs a restart.
  const auto on_second_launch = [show_main_window]() -> std::string {
    show_main_window();
    if (!headless_wanted()) return {};
    UiBridge* bridge = g_bridge.load();
    if (bridge == nullptr) return {};  // still starting: its first link is on the way
    const std::string link = bridge->new_open_token();
    print_link("velmora: a new one-time link (valid for 60 s, once):", link);
    return std::string(kLinkAnswer) + link;
  };
  std::string answer;
  static std::unique_ptr<SingleInstance> single =
      SingleInstance::acquire(SingleInstance::default_dir(), on_second_launch, &answer);
  if (!single) {
    // The running app was asked to show itself; it may have sent a link.
    if (answer.rfind(kLinkAnswer, 0) == 0) {
      print_link("velmora: already running. Open the app in a browser (valid for 60 s, once):",
                 answer.substr(std::string(kLinkAnswer).size()));
    }
    std::_Exit(0);
  }

  // Events reach the UI bridge once it listens; the hook server's are also
  // printed, since its first word (a taken port) may come before any page.
  app.set_event_sink(
      [](const std::string& name, const OJson& payload) {
        print_server_event(name, payload);
        if (UiBridge* bridge = g_bridge.load()) bridge->publish(name, payload);
      },
      [](const std::string& name, const std::string& text) {
        if (UiBridge* bridge = g_bridge.load()) bridge->publish_text(name, text);
      });
  app.set_listener_probe([] {
    const UiBridge* bridge = g_bridge.load();
    return bridge != nullptr && bridge->event_clients() > 0;
  });
  static AppState state = setup_app(app);
  // The window's part of the preferences; headless both do nothing.
  const auto apply_ui_scale = [](double scale) {
    if (DesktopShell* shell = g_shell.load()) shell->set_zoom(scale);
  };
  const auto apply_window_flags = [](bool mini, bool top) {
    if (WindowHandlers* handlers = g_handlers.load()) {
      handlers->apply_window_flags(mini, top);
      handlers->sync_tray_checks(mini, top);
    }
  };
  static CommandContext ctx{*state.core,     app,          *state.terms, *state.chats,   *state.cost,
                        *state.timeline, *state.team,  *state.phone, *state.board,   show_main_window,
                        apply_ui_scale,  apply_window_flags};
  static Dispatcher dispatcher(ctx, main_loop, workers, run_command_text, &waiting);

  static std::unique_ptr<IpcServer> ipc;
  if (const std::string path = env_or_empty("VELMORA_IPC"); !path.empty()) {
    auto started = IpcServer::start(path, [](const std::string& name, const OJson& args) {
      if (name == "__window") return window_probe(args);
      return dispatcher.invoke_text_and_wait(name, args);
    });
    if (started.ok()) {
      ipc = std::move(started).value();
    } else {
      std::fprintf(stderr, "velmora: test socket %s: %s\n", path.c_str(), started.error().c_str());
    }
  }

  // The UI's one way in: every command through the dispatcher, every event out.
  static UiBridge bridge(
      RawCommandRunner([](const std::string& name, const OJson& args) {
        return dispatcher.invoke_text_and_wait(name, args);
      }),
      ui_folder());
  // A terminal's Ctrl-C or the session manager's SIGTERM ends the run the
  // way quit_app does: chats and terminals first, then the app.
  watch_exit_signals(*state.chats, *state.terms);
  ::signal(SIGPIPE, SIG_IGN);

  if (const Status started = bridge.start(); !started.ok()) {
    std::fprintf(stderr, "velmora: %s\n", started.error().c_str());
  } else {
    g_bridge.store(&bridge);
    if (!headless_wanted()) run_desktop(state, app, bridge, main_loop);
    print_link("velmora: running without a window. Open the app in a browser (valid for 60 s, once):",
               bridge.new_open_token());
    print_hooks_hint(*state.core);
  }
  std::fflush(stdout);
  main_loop.run();
  quit_now(0);
}

}  // namespace velmora
