// The UI's commands by name: the table of names, each command's mode (inline
// on the main loop, or a detached task whose slow work runs on a blocking
// worker) and its work, which reads its arguments with ArgReader. The
// Dispatcher decides where the work runs; the table says what it is.
// Arguments and values are ordered JSON from end to end: a record goes out
// with its keys in the order its writer put them, and a value the caller
// gave (the answers of a question) goes on in the caller's order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/board_state.h"
#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "phone/phone_state.h"
#include "pty/registry.h"
#include "team/team_state.h"
#include "timeline/timeline_state.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

// What every command may use besides its arguments: the shared state, the
// event bus and each subsystem's own state, all built by the setup step and
// alive as long as the app. (The program's built-in description of itself,
// for the window shell, is appctx::AppContext; this is the commands' own.)
struct CommandContext {
  Core& core;
  AppHandle& app;
  Terms& terms;
  Chats& chats;
  CostState& cost;
  TimelineState& timeline;
  TeamState& team;
  PhoneState& phone;
  BoardState& board;
  // Brings the main window to the front (or, headless, announces it).
  std::function<void()> show_main_window;
  // The main window's zoom, and its compact mode and always-on-top with the
  // tray's check marks; empty while there is no window. Main loop only.
  std::function<void(double scale)> apply_ui_scale;
  std::function<void(bool mini, bool top)> apply_window_flags;
};

// Inline on the main loop; a task on the blocking workers; or a task that
// may wait long on something outside the app (the network, a dialog the user
// has open, a held request's answer), which gets workers of its own so that
// local commands never queue behind it.
enum class CommandMode { kMain, kAsync, kAsyncWaiting };

// The answer to an unknown command name: "Command {name} not found", of the
// not-found kind.
Error command_not_found(const std::string& name);

// The mode of a command, or none when the name is not in the table (exact,
// case-sensitive).
std::optional<CommandMode> command_mode(const std::string& name);

// Reads the arguments and runs the command's work on the calling thread; its
// value, or its error text (argument errors in the bridge's wording, the
// command's own sentence otherwise). Not found → the not-found text.
Result<OJson> run_command_by_name(CommandContext& ctx, const std::string& name, const OJson& args);

// The same, with the value already written as compact JSON text; commands
// whose value is text to begin with (the state snapshot) skip a parse and a
// second write on this road.
Result<std::string> run_command_text(CommandContext& ctx, const std::string& name, const OJson& args);

// Every command name of the table, in name order.
std::vector<std::string> command_names();

// The argument keys a command reads, as the UI's contract lists them; none for
// a name without a declaration. Kept beside the table so the UI and the back
// end cannot drift apart unnoticed (a test compares both with the contract).
const std::vector<std::string>* command_argument_keys(const std::string& name);

}  // namespace velmora
