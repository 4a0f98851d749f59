#include "lib/commands.h"

#include <functional>
#include <map>

#include "lib/args.h"
#include "server/decisions.h"
#include "server/hook_server.h"
#include "server/test_request.h"

namespace velmora {
namespace {

using Handler = std::function<Result<Json>(AppContext&, const ArgReader&)>;

Result<Json> from_status(const Status& s) {
  if (!s.ok()) return Result<Json>::Err(s.error());
  return Result<Json>::Ok(nullptr);
}

Result<Json> cmd_get_state(AppContext& ctx, const ArgReader&) {
  return Result<Json>::Ok(Json::parse(get_state(ctx.core)));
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

const std::map<std::string, Handler>& table() {
  static const std::map<std::string, Handler> t = {
      {"get_state", cmd_get_state},
      {"decide", cmd_decide},
      {"answer_question", cmd_answer_question},
      {"retry_server", cmd_retry_server},
      {"test_request", cmd_test_request},
  };
  return t;
}

}  // namespace

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

Result<Json> run_command_by_name(AppContext& ctx, const std::string& name, const Json& args) {
  const auto& t = table();
  const auto it = t.find(name);
  if (it == t.end()) return Result<Json>::Err(command_not_found(name));
  return it->second(ctx, ArgReader(name, args));
}

}  // namespace velmora
