/*
 * Keeps one table from command name to handler and answers lookups and runs against it. A handler
 * reads its arguments through ArgReader, returns the reader's error if one is wrong, and otherwise
 * calls into a subsystem and turns the outcome into JSON. The area groups are merged into a sorted
 * map on the first lookup, and from then on the map is only read. Running a command by name does
 * not look at its mode, so the caller has to ask command_mode first and pick the right thread
 * itself.
 */
#include "lib/commands.h"

#include <map>
#include <stdexcept>

#include "codex/codex_commands.h"
#include "codex/codex_status.h"
#include "gate/decisions.h"
#include "lib/app.h"
#include "lib/args.h"
#include "lib/command_table.h"
#include "server/hook_server.h"
#include "server/test_request.h"
#include "session/session_commands.h"
#include "shell/window_handlers.h"
#include "transcript/transcript_commands.h"

namespace velmora {
namespace {

// Takes the result by value so that the macro can move it out; a failure leaves as the same error,
// and only a success is turned into status JSON.
Result<OJson> codex_status_or_error(Result<CodexStatus> r) {
  VELMORA_ASSIGN_OR_RETURN(const CodexStatus status, std::move(r));
  return Result<OJson>::Ok(codex_status_json(status));
}

// The snapshot comes from get_state as text and is parsed here only for callers that need a JSON
// value; text_get_state hands out the same text and saves that work.
Result<OJson> cmd_get_state(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(OJson::parse(get_state(ctx.core)));
}

Result<std::string> text_get_state(CommandContext& ctx, const ArgReader&) {
  return Result<std::string>::Ok(get_state(ctx.core));
}

Result<OJson> cmd_decide(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const uint64_t id, a.uint("reqId", 64));
  VELMORA_ASSIGN_OR_RETURN(const std::string word, a.variant("decision", {"allow", "deny", "always", "answer"}));
  // The dereference has no check of its own. It relies on the word list above admitting only words
  // that parse_decision_kind knows, so a word added there must be known to the parser as well.
  return null_or_error(decide(ctx.core, ctx.app, id, *parse_decision_kind(word), "app"));
}

Result<OJson> cmd_answer_question(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const uint64_t id, a.uint("reqId", 64));
  VELMORA_ASSIGN_OR_RETURN(const OJson answers, a.object("answers"));
  return null_or_error(answer_question(ctx.core, ctx.app, id, answers, "app"));
}

Result<OJson> cmd_retry_server(CommandContext& ctx, const ArgReader&) {
  retry_server(ctx.core, ctx.app);
  // The answer is null whatever comes of the retry; nothing about its outcome is passed back on
  // this road.
  return Result<OJson>::Ok(nullptr);
}

Result<OJson> cmd_test_request(CommandContext& ctx, const ArgReader&) {
  VELMORA_ASSIGN_OR_RETURN(std::string outcome, test_request(ctx.core, ctx.app));
  return Result<OJson>::Ok(OJson(std::move(outcome)));
}

Result<OJson> cmd_codex_status(CommandContext& ctx, const ArgReader&) {
  return Result<OJson>::Ok(codex_status_json(codex_status_command(ctx.core)));
}

Result<OJson> cmd_codex_connect(CommandContext& ctx, const ArgReader&) {
  return codex_status_or_error(codex_connect_command(ctx.core));
}

Result<OJson> cmd_codex_disconnect(CommandContext& ctx, const ArgReader&) {
  return codex_status_or_error(codex_disconnect_command(ctx.core));
}

Result<OJson> cmd_get_transcript(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  // An absent knownSize stays an empty optional, which is distinct from a known size of 0.
  VELMORA_ASSIGN_OR_RETURN(const std::optional<uint64_t> known, a.opt_uint("knownSize", 64));
  return get_transcript_command(ctx.core, ctx.app, sid, known);
}

Result<OJson> cmd_recent_sessions(CommandContext& ctx, const ArgReader&) {
  return recent_sessions_command(ctx.core, ctx.timeline, ctx.app);
}

Result<OJson> cmd_session_send(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  VELMORA_ASSIGN_OR_RETURN(const std::string text, a.text("text"));
  return session_send_command(ctx.core, ctx.app, ctx.terms, sid, text);
}

Result<OJson> cmd_session_interrupt(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  return session_interrupt_command(ctx.core, ctx.app, ctx.terms, sid);
}

Result<OJson> cmd_session_type(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  VELMORA_ASSIGN_OR_RETURN(const std::string text, a.text("text"));
  VELMORA_ASSIGN_OR_RETURN(const std::optional<std::string> key, a.opt_text("key"));
  return session_type_command(ctx.core, ctx.app, sid, text, key);
}

Result<OJson> cmd_focus_session(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  return focus_session_command(ctx.core, ctx.app, sid);
}

Result<OJson> cmd_mark_seen(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  return mark_seen_command(ctx.core, ctx.app, sid);
}

Result<OJson> cmd_session_sleep(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  return session_sleep_command(ctx.core, ctx.app, ctx.terms, sid);
}

// Quits without the confirmation other exit requests get; the answer may not
// reach the UI first.
Result<OJson> cmd_quit_app(CommandContext& ctx, const ArgReader&) {
  // The children must be ended first, because nothing after quit_now runs. The function has no
  // return statement and relies on quit_now not coming back: flowing off the end of a non-void
  // function is undefined.
  end_app_children(ctx.chats, ctx.terms);
  quit_now(0);
}

}  // namespace

// For commands with nothing to report: a failed status passes through as the error, and success
// becomes JSON null. The other command groups use it too.
Result<OJson> null_or_error(Status s) {
  VELMORA_RETURN_IF_ERROR(std::move(s));
  return Result<OJson>::Ok(nullptr);
}

// An entry holds the mode, the handler, the argument keys and, optionally, a handler that writes
// text. The keys are a declaration only: the run functions do not compare them with the call, so a
// handler that starts to read another argument needs its list changed by hand.
CommandGroup gate_commands() {
  using M = CommandMode;
  return {
      {"get_state", {M::kMain, cmd_get_state, {}, text_get_state}},
      {"decide", {M::kMain, cmd_decide, {"reqId", "decision"}}},
      {"answer_question", {M::kMain, cmd_answer_question, {"reqId", "answers"}}},
      {"codex_status", {M::kMain, cmd_codex_status, {}}},
      {"codex_connect", {M::kMain, cmd_codex_connect, {}}},
      {"codex_disconnect", {M::kMain, cmd_codex_disconnect, {}}},
      {"test_request", {M::kAsyncWaiting, cmd_test_request, {}}},
      {"retry_server", {M::kMain, cmd_retry_server, {}}},
      {"get_transcript", {M::kAsync, cmd_get_transcript, {"sessionId", "knownSize"}}},
      {"recent_sessions", {M::kAsync, cmd_recent_sessions, {}}},
      {"session_send", {M::kAsync, cmd_session_send, {"sessionId", "text"}}},
      {"session_interrupt", {M::kMain, cmd_session_interrupt, {"sessionId"}}},
      {"session_type", {M::kAsync, cmd_session_type, {"sessionId", "text", "key"}}},
      {"focus_session", {M::kAsync, cmd_focus_session, {"sessionId"}}},
      {"mark_seen", {M::kMain, cmd_mark_seen, {"sessionId"}}},
      {"session_sleep", {M::kAsync, cmd_session_sleep, {"sessionId"}}},
      {"quit_app", {M::kMain, cmd_quit_app, {}}},
  };
}

namespace {

// Every area's group, one line each.
std::vector<CommandGroup> all_groups() {
  // A group function that is not called here still compiles, but its commands are then answered as
  // not found.
  std::vector<CommandGroup> groups;
  groups.push_back(gate_commands());
  groups.push_back(hist_commands());
  groups.push_back(chat_commands());
  groups.push_back(upd_commands());
  groups.push_back(cost_commands());
  groups.push_back(shell_commands());
  groups.push_back(term_commands());
  groups.push_back(team_commands());
  groups.push_back(phone_commands());
  groups.push_back(board_commands());
  groups.push_back(workshop_commands());
  return groups;
}

// The static is built on the first call. The language lets one thread run the initialiser while
// others wait, and the map is const afterwards, so lookups from the main loop and the workers need
// no lock. If the builder throws, the static stays unbuilt and the next call tries again.
const std::map<std::string, CommandEntry>& table() {
  static const std::map<std::string, CommandEntry> t = [] {
    std::map<std::string, CommandEntry> out;
    for (auto& group : all_groups()) {
      for (auto& [name, entry] : group) {
        // emplace keeps the earlier entry and reports false when the name is taken, so without
        // this test a duplicate would be dropped silently. A second "decide", for example, throws
        // "command decide is in two groups".
        if (!out.emplace(name, std::move(entry)).second) throw std::logic_error("command " + name + " is in two groups");
      }
    }
    return out;
  }();
  return t;
}

}  // namespace

Error command_not_found(const std::string& name) { return {"Command " + name + " not found", ErrorKind::kNotFound}; }

std::optional<CommandMode> command_mode(const std::string& name) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return std::nullopt;
  return it->second.mode;
}

Result<OJson> run_command_by_name(CommandContext& ctx, const std::string& name, const OJson& args) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return command_not_found(name);
  // The ArgReader is a temporary that lives until the handler returns, so a handler must not keep
  // a reference to it for later work.
  return it->second.work(ctx, ArgReader(name, args));
}

Result<std::string> run_command_text(CommandContext& ctx, const std::string& name, const OJson& args) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return command_not_found(name);
  // An entry declared without a fourth field has an empty text_work and takes the longer road
  // below, through a JSON value and dump_compact. The caller cannot tell which road ran, so a
  // command with both handlers has to give the same content from each.
  if (it->second.text_work) return it->second.text_work(ctx, ArgReader(name, args));
  VELMORA_ASSIGN_OR_RETURN(const OJson value, it->second.work(ctx, ArgReader(name, args)));
  return Result<std::string>::Ok(dump_compact(value));
}

// The pointer leads into the static table, so the caller must not free it. Null means an unknown
// name, while an empty list means a known command without arguments, such as quit_app.
const std::vector<std::string>* command_argument_keys(const std::string& name) {
  const auto& t = table();
  const auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second.keys;
}

// The sorting comes from std::map's own iteration order; an unordered container in its place would
// break the order that callers are promised.
std::vector<std::string> command_names() {
  std::vector<std::string> out;
  for (const auto& [name, cmd] : table()) out.push_back(name);
  return out;
}

}  // namespace velmora
