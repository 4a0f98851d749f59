#include "lib/app.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/config_file.h"
#include "config/data_dir.h"
#include "hooks/hook_context.h"
#include "hooks/refresh.h"
#include "journal/journal_load.h"
#include "lib/commands.h"
#include "lib/headless_app.h"
#include "lib/ipc.h"
#include "lib/line_log.h"
#include "platform/self_exe.h"
#include "server/hook_server.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {

void emit_notice(AppHandle& app) {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto path = take_broken_config_note();
  if (!path) return;
  const std::string notice = broken_config_notice(*path);
  app.emit_event("rozid://notice", OJson(notice));
  app.show_notification(kBrokenConfigTitle, notice);
}

AppState setup_app(AppHandle& app) {
  AppState state;
  const std::string data_dir = ensure_data_dir();
  Settings settings = load_config(data_dir);
  DecisionJournal journal = load_journal_file(join_path(data_dir, "journal.jsonl"), now_ms());
  const std::string machine = settings.machine_name;
  const uint16_t port = settings.port;
  const std::string sign_key = settings.sign_key;

  state.core = std::make_unique<Core>(data_dir, std::move(settings), std::move(journal));
  Core& core = *state.core;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    core.sessions.machine = machine;
  }
  state.state_listener = install_state_listener();

  if (const auto exe = own_executable_path(); exe.ok()) {
    set_hook_command_context(*exe, sign_key);
    refresh_claude_hooks(core);
  }
  start_server(core, app, port);

  std::thread([&app] {
    pthread_setname_np(pthread_self(), "velmora-notice");
    emit_notice(app);
  }).detach();
  return state;
}

bool headless_wanted() {
  if (env_or_empty("VELMORA_HEADLESS") == "1") return true;
  return env_or_empty("DISPLAY").empty() && env_or_empty("WAYLAND_DISPLAY").empty();
}

void run_app() {
  // The handle and the state live until the process ends.
  static HeadlessApp app;
  static AppState state = setup_app(app);
  static std::unique_ptr<IpcServer> ipc;
  static AppContext ctx{*state.core, app};

  if (const std::string path = env_or_empty("VELMORA_IPC"); !path.empty()) {
    auto started = IpcServer::start(path, [](const std::string& name, const Json& args) {
      return run_command_by_name(ctx, name, args);
    });
    if (started.ok()) {
      ipc = std::move(started).value();
    } else {
      std::fprintf(stderr, "velmora: test socket %s: %s\n", path.c_str(), started.error().c_str());
    }
  }
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(state.core->settings_mu);
    port = state.core->settings.port;
  }
  std::printf("velmora: running without a window; hook server on http://127.0.0.1:%u\n", port);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace velmora
