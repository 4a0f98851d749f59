#include "lib/commands.h"

#include <map>

#include "codex/codex_commands.h"
#include "codex/codex_status.h"
#include "lib/args.h"
#include "server/decisions.h"
#include "server/hook_server.h"
#include "server/test_request.h"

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
