#include "lib/commands.h"

#include <map>

#include "codex/codex_commands.h"
#include "codex/codex_status.h"
#include "lib/app.h"
#include "lib/args.h"
#include "server/decisions.h"
#include "server/hook_server.h"
#include "server/test_request.h"
#include "session/session_commands.h"
#include "shell/window_handlers.h"
#include "transcript/transcript_commands.h"

namespace velmora {
namespace {

using Work = std::function<Result<Json>(AppContext&, const ArgReader&)>;
using TextWork = std::function<Result<std::string>(AppContext&, const ArgReader&)>;

struct Command {
  CommandMode mode;
  Work work;
  TextWork text_work = nullptr;  // when the value is JSON text already
};

Result<Json> from_status(const Status& s) {
  if (!s.ok()) return Result<Json>::Err(s.error());
  return Result<Json>::Ok(nullptr);
}

Result<Json> to_json_result(const Result<CodexStatus>& r) {
  if (!r.ok()) return Result<Json>::Err(r.error());
  return Result<Json>::Ok(Json(codex_status_json(*r)));
}

Result<Json> cmd_get_state(AppContext& ctx, const ArgReader&) {
  return Result<Json>::Ok(Json::parse(get_state(ctx.core)));
}

Result<std::string> text_get_state(AppContext& ctx, const ArgReader&) {
  return Result<std::string>::Ok(get_state(ctx.core));
}

Result<Json> cmd_decide(AppContext& ctx, const ArgReader& a) {
  auto id = a.uint("reqId", 64);
  if (!id.ok()) return Result<Json>::Err(id.error());
  auto word = a.variant("decision", {"allow", "deny", "always", "answer"});
  if (!word.ok()) return Result<Json>::Err(word.error());
  return from_status(decide(ctx.core, ctx.app, *id, *parse_decision_kind(*word), "app"));
}

Result<Json> cmd_answer_question(AppContext& ctx, const ArgReader& a) {
  auto id = a.uint("reqId", 64);
  if (!id.ok()) return Result<Json>::Err(id.error());
  auto answers = a.object("answers");
  if (!answers.ok()) return Result<Json>::Err(answers.error());
  return from_status(answer_question(ctx.core, ctx.app, *id, OJson(*answers), "app"));
}

Result<Json> cmd_retry_server(AppContext& ctx, const ArgReader&) {
  retry_server(ctx.core, ctx.app);
  return Result<Json>::Ok(nullptr);
}

Result<Json> cmd_test_request(AppContext& ctx, const ArgReader&) {
  auto r = test_request(ctx.core, ctx.app);
  if (!r.ok()) return Result<Json>::Err(r.error());
  return Result<Json>::Ok(*r);
}

Result<Json> cmd_codex_status(AppContext& ctx, const ArgReader&) {
  return Result<Json>::Ok(Json(codex_status_json(codex_status_command(ctx.core))));
}

Result<Json> cmd_codex_connect(AppContext& ctx, const ArgReader&) {
  return to_json_result(codex_connect_command(ctx.core));
}

Result<Json> cmd_codex_disconnect(AppContext& ctx, const ArgReader&) {
  return to_json_result(codex_disconnect_command(ctx.core));
}

Result<Json> cmd_get_transcript(AppContext& ctx, const ArgReader& a) {
  auto sid = a.text("sessionId");
  if (!sid.ok()) return Result<Json>::Err(sid.error());
  auto known = a.opt_uint("knownSize", 64);
  if (!known.ok()) return Result<Json>::Err(known.error());
  return get_transcript_command(ctx.core, ctx.app, *sid, *known);
}

Result<Json> cmd_recent_sessions(AppContext& ctx, const ArgReader&) {
  return recent_sessions_command(ctx.core, ctx.app);
}

Result<Json> cmd_session_send(AppContext& ctx, const ArgReader& a) {
  auto sid = a.text("sessionId");
  if (!sid.ok()) return Result<Json>::Err(sid.error());
  auto text = a.text("text");
  if (!text.ok()) return Result<Json>::Err(text.error());
  return session_send_command(ctx.core, ctx.app, ctx.terms, *sid, *text);
}

Result<Json> cmd_session_interrupt(AppContext& ctx, const ArgReader& a) {
  auto sid = a.text("sessionId");
  if (!sid.ok()) return Result<Json>::Err(sid.error());
  return session_interrupt_command(ctx.core, ctx.app, ctx.terms, *sid);
}

Result<Json> cmd_session_type(AppContext& ctx, const ArgReader& a) {
  auto sid = a.text("sessionId");
  if (!sid.ok()) return Result<Json>::Err(sid.error());
  auto text = a.text("text");
  if (!text.ok()) return Result<Json>::Err(text.error());
  auto key = a.opt_text("key");
  if (!key.ok()) return Result<Json>::Err(key.error());
  return session_type_command(ctx.core, ctx.app, *sid, *text, *key);
}

Result<Json> cmd_focus_session(AppContext& ctx, const ArgReader& a) {
  auto sid = a.text("sessionId");
  if (!sid.ok()) return Result<Json>::Err(sid.error());
  return focus_session_command(ctx.core, ctx.app, *sid);
}

Result<Json> cmd_mark_seen(AppContext& ctx, const ArgReader& a) {
  auto sid = a.text("sessionId");
  if (!sid.ok()) return Result<Json>::Err(sid.error());
  return mark_seen_command(ctx.core, ctx.app, *sid);
}

Result<Json> cmd_session_sleep(AppContext& ctx, const ArgReader& a) {
  auto sid = a.text("sessionId");
  if (!sid.ok()) return Result<Json>::Err(sid.error());
  return session_sleep_command(ctx.core, ctx.app, ctx.terms, *sid);
}

// Quits without the confirmation other exit requests get; the answer may not
// reach the UI first.
Result<Json> cmd_quit_app(AppContext& ctx, const ArgReader&) {
  end_chat_children(ctx.chats);
  quit_now(0);
}

const std::map<std::string, Command>& table() {
  using M = CommandMode;
  static const std::map<std::string, Command> t = {
      {"get_state", {M::kMain, cmd_get_state, text_get_state}},
      {"decide", {M::kMain, cmd_decide}},
      {"answer_question", {M::kMain, cmd_answer_question}},
      {"codex_status", {M::kMain, cmd_codex_status}},
      {"codex_connect", {M::kMain, cmd_codex_connect}},
      {"codex_disconnect", {M::kMain, cmd_codex_disconnect}},
      {"test_request", {M::kAsync, cmd_test_request}},
      {"retry_server", {M::kMain, cmd_retry_server}},
      {"get_transcript", {M::kAsync, cmd_get_transcript}},
      {"recent_sessions", {M::kAsync, cmd_recent_sessions}},
      {"session_send", {M::kAsync, cmd_session_send}},
      {"session_interrupt", {M::kMain, cmd_session_interrupt}},
      {"session_type", {M::kAsync, cmd_session_type}},
      {"focus_session", {M::kAsync, cmd_focus_session}},
      {"mark_seen", {M::kMain, cmd_mark_seen}},
      {"session_sleep", {M::kAsync, cmd_session_sleep}},
      {"quit_app", {M::kMain, cmd_quit_app}},
  };
  return t;
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

std::optional<CommandMode> command_mode(const std::string& name) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return std::nullopt;
  return it->second.mode;
}

Result<Json> run_command_by_name(AppContext& ctx, const std::string& name, const Json& args) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return Result<Json>::Err(command_not_found(name));
  return it->second.work(ctx, ArgReader(name, args));
}

Result<std::string> run_command_text(AppContext& ctx, const std::string& name, const Json& args) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return Result<std::string>::Err(command_not_found(name));
  if (it->second.text_work) return it->second.text_work(ctx, ArgReader(name, args));
  Result<Json> r = it->second.work(ctx, ArgReader(name, args));
  if (!r.ok()) return Result<std::string>::Err(r.error());
  return Result<std::string>::Ok(dump_compact(*r));
}

}  // namespace velmora
