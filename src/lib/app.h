// Starting the app: the setup step every run shares (data folder, settings,
// journal, Core, hook refresh, hook server, notices) and the headless host
// that runs it without window or tray. The desktop shell runs the same setup.
#pragma once

#include <memory>
#include <string>

#include "board/board_state.h"
#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "phone/phone_state.h"
#include "pty/registry.h"
#include "team/team_state.h"
#include "timeline/timeline_state.h"
#include "util/worker.h"

namespace velmora {

// What the setup step builds and the rest of the run keeps: the shared state,
// the registries and each subsystem's own state.
struct AppState {
  std::unique_ptr<Core> core;
  std::unique_ptr<Terms> terms;
  std::unique_ptr<Chats> chats;
  std::unique_ptr<CostState> cost;
  std::unique_ptr<TimelineState> timeline;
  std::unique_ptr<TeamState> team;
  std::unique_ptr<PhoneState> phone;  // holds the state listener's receiver
  std::unique_ptr<BoardState> board;
  // The long-lived loops (session watcher, away watcher, history, cost,
  // update schedule, start-up notice). Last: destroyed first, so every loop
  // is stopped and joined before the states it works on go away.
  Workers workers;

  // Stops every worker and waits for each (see Workers). Idempotent.
  void stop() { workers.stop_all(); }
};

// The setup step, in order: data folder, settings, journal, Core and the
// subsystems' states, state listener, hook command context and hook refresh,
// hook server, workers, start-up notice. Runs on the starting thread; returns
// once every worker is started.
AppState setup_app(AppHandle& app);

// A folder whose files replace the embedded web UI: VELMORA_UI_DIR, else ""
// (the embedded UI).
std::string ui_folder();

// True when there is no display to open a window on, or VELMORA_HEADLESS=1.
bool headless_wanted();

// Runs the app and never returns: repairs PATH, makes sure it is the only
// instance, runs the setup step, serves the commands and runs the main loop.
[[noreturn]] void run_app();

// Whether the app has decided to end.
bool quitting();

// Ends the process with `code`; sets the quitting flag first.
[[noreturn]] void quit_now(int code);

// The start-up notice about a replaced settings file: waits 5 s (unless
// stopped), then emits "rozid://notice" and shows a notification when
// load_config left a note.
void emit_notice(AppHandle& app, StopSignal& stop);

}  // namespace velmora
