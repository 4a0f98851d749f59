/*
 * Adapts the session routines to the JSON results of the command table. Sending, typing without a
 * key and sleeping first ask `input_blocked_reason` and stop with a conflict error if it gives a
 * reason. The work itself is done by the terminal, console, focus and sleep routines, whose
 * failures are passed on.
 */
#include "session/session_commands.h"

#include "platform/proc_info.h"
#include "platform/window_activator.h"
#include "session/console_typing.h"
#include "session/focus.h"
#include "session/input_guard.h"
#include "session/sleep_seen.h"
#include "session/terminal_input.h"

namespace velmora {
namespace {

// Turns a routine's Ok into JSON null and passes its error through.
Result<OJson> null_or_error(Status s) {
  VELMORA_RETURN_IF_ERROR(std::move(s));
  return Result<OJson>::Ok(nullptr);
}

}  // namespace

Result<OJson> session_send_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id,
                                   const std::string& text) {
  (void)app;
  if (auto why = input_blocked_reason(core, session_id)) return Result<OJson>::Err(*why, ErrorKind::kConflict);
  return null_or_error(send_line_to_terminal(terms, session_id, text));
}

Result<OJson> session_interrupt_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id) {
  (void)core;
  (void)app;
  const auto terminal = find_session_terminal(terms, session_id);
  if (!terminal) return Result<OJson>::Err(kInterruptNeedsAppTerminal);
  // Bytes that begin with ESC leave the terminal's `unsent_input` as it was, so an interrupt does
  // not make a half-written line count as sent.
  return null_or_error(write_to_terminal(terms, *terminal, "\x1b"));
}

Result<OJson> session_type_command(Core& core, AppHandle& app, const std::string& session_id,
                                   const std::string& text, const std::optional<std::string>& key) {
  (void)app;
  // A key goes through while a question is showing; only text has to wait for the user's answer.
  if (!key) {
    if (auto why = input_blocked_reason(core, session_id)) return Result<OJson>::Err(*why, ErrorKind::kConflict);
  }
  return null_or_error(type_into_console(core, session_id, text, key));
}

Result<OJson> focus_session_command(Core& core, AppHandle& app, const std::string& session_id) {
  const auto activator = make_x11_window_activator();
  // Returns early with the focus error; the line after it runs only on success.
  VELMORA_ASSIGN_OR_RETURN(std::string where,
                           focus_session(core, app, *activator, [] { return process_parents(); }, session_id));
  return Result<OJson>::Ok(OJson(std::move(where)));
}

Result<OJson> mark_seen_command(Core& core, AppHandle& app, const std::string& session_id) {
  mark_seen(core, app, session_id);
  return Result<OJson>::Ok(nullptr);
}

Result<OJson> session_sleep_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id) {
  // The guard belongs here because `sleep_terminal_session` checks only for unsent input, not for
  // a pending request or question.
  if (auto why = input_blocked_reason(core, session_id)) return Result<OJson>::Err(*why, ErrorKind::kConflict);
  return null_or_error(sleep_terminal_session(terms, app, session_id));
}

}  // namespace velmora
