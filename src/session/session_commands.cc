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

Result<Json> null_or_error(const Status& s) {
  if (!s.ok()) return Result<Json>::Err(s.error());
  return Result<Json>::Ok(nullptr);
}

}  // namespace

Result<Json> session_send_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id,
                                  const std::string& text) {
  (void)app;
  if (auto why = input_blocked_reason(core, session_id)) return Result<Json>::Err(*why);
  return null_or_error(send_line_to_terminal(terms, session_id, text));
}

Result<Json> session_interrupt_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id) {
  (void)core;
  (void)app;
  const auto terminal = find_session_terminal(terms, session_id);
  if (!terminal) return Result<Json>::Err(kInterruptNeedsAppTerminal);
  return null_or_error(write_to_terminal(terms, *terminal, "\x1b"));
}

Result<Json> session_type_command(Core& core, AppHandle& app, const std::string& session_id,
                                  const std::string& text, const std::optional<std::string>& key) {
  (void)app;
  if (!key) {
    if (auto why = input_blocked_reason(core, session_id)) return Result<Json>::Err(*why);
  }
  return null_or_error(type_into_console(core, session_id, text, key));
}

Result<Json> focus_session_command(Core& core, AppHandle& app, const std::string& session_id) {
  const auto activator = make_x11_window_activator();
  Result<std::string> r = focus_session(core, app, *activator, [] { return process_parents(); }, session_id);
  if (!r.ok()) return Result<Json>::Err(r.error());
  return Result<Json>::Ok(Json(*r));
}

Result<Json> mark_seen_command(Core& core, AppHandle& app, const std::string& session_id) {
  mark_seen(core, app, session_id);
  return Result<Json>::Ok(nullptr);
}

Result<Json> session_sleep_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id) {
  if (auto why = input_blocked_reason(core, session_id)) return Result<Json>::Err(*why);
  return null_or_error(sleep_terminal_session(terms, app, session_id));
}

}  // namespace velmora
