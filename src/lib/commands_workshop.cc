// The workshop's commands: the listing of sub-agents, skills and MCP servers,
// the MCP check, the sub-agent editor and the MCP server editor. Everything
// but the two agent-file commands runs on a blocking worker: they read many
// files or wait for `claude`.
#include "lib/command_table.h"
#include "lib/commands.h"
#include "workshop/agent_files.h"
#include "workshop/claude_cli.h"
#include "workshop/listing.h"
#include "workshop/mcp_edit.h"

namespace velmora {
namespace {

// The agent record as the UI sends it back: every field a string, a missing
// one empty, other keys ignored.
Result<AgentDef> agent_def_from(const ArgReader& args, const OJson& def) {
  AgentDef out;
  // Ties each JSON key to the member it fills. The pointers lead into the local `out`, so it must
  // not be moved before the loop is done.
  const std::pair<const char*, std::string*> fields[] = {
      {"scope", &out.scope}, {"root", &out.root},   {"path", &out.path},   {"name", &out.name}, {"description", &out.description},
      {"tools", &out.tools}, {"model", &out.model}, {"color", &out.color}, {"body", &out.body},
  };
  for (const auto& [key, field] : fields) {
    const auto it = def.find(key);
    if (it == def.end()) continue;
    // Only a missing key counts as empty; an explicit null is present and not a string, so it is
    // refused. Fields are checked in table order and the first bad one ends the call:
    // {"name":3,"tools":4} reports `name`. The error is filed under "def", the argument the caller
    // sent.
    if (!it->is_string()) {
      return Result<AgentDef>::Err(args.error("def", std::string("`") + key + "`: " + invalid_type(*it, "a string")),
                                   ErrorKind::kInvalid);
    }
    *field = it->get<std::string>();
  }
  return Result<AgentDef>::Ok(std::move(out));
}

Result<OJson> text_or_error(Result<std::string> r) {
  // Result<std::string> and Result<OJson> are different types, so the failure is moved out and
  // converted instead of returning `r` itself.
  if (!r.ok()) return std::move(r).failure();
  return Result<OJson>::Ok(OJson(std::move(r).value()));
}

Result<OJson> cmd_get_workshop(CommandContext& ctx, const ArgReader&) {
  // Reads the whole listing before any JSON is built, so a failed read gives an error and not a
  // partial answer.
  VELMORA_ASSIGN_OR_RETURN(const Workshop w, read_workshop(ctx.core, ctx.timeline));
  return Result<OJson>::Ok(workshop_json(w));
}

Result<OJson> cmd_mcp_check(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string root, a.text("root"));
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("name"));
  return text_or_error(check_mcp_server(ctx.core, ctx.timeline, root, name));
}

Result<OJson> cmd_save_agent(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const OJson def, a.object("def"));
  VELMORA_ASSIGN_OR_RETURN(const std::optional<std::string> old_path, a.opt_text("oldPath"));
  // The conversion comes after both arguments are read and before save_agent, so a record with a
  // wrongly typed field never reaches the file code. An absent oldPath is passed on as an empty
  // optional.
  VELMORA_ASSIGN_OR_RETURN(const AgentDef agent, agent_def_from(a, def));
  return text_or_error(save_agent(ctx.core, ctx.timeline, agent, old_path));
}

Result<OJson> cmd_delete_agent(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string path, a.text("path"));
  return null_or_error(delete_agent(ctx.core, ctx.timeline, path));
}

Result<OJson> cmd_mcp_save(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string scope, a.text("scope"));
  VELMORA_ASSIGN_OR_RETURN(const std::string root, a.text("root"));
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("name"));
  // Accepts any JSON value, unlike "def" in cmd_save_agent, which must be an object; judging the
  // shape is left to save_mcp_server.
  VELMORA_ASSIGN_OR_RETURN(const OJson config, a.any("config"));
  return text_or_error(save_mcp_server(ctx.core, ctx.timeline, scope, root, name, config));
}

Result<OJson> cmd_mcp_remove(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string scope, a.text("scope"));
  VELMORA_ASSIGN_OR_RETURN(const std::string root, a.text("root"));
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("name"));
  // Names the server by the same scope, root and name that cmd_mcp_save takes, in the same order;
  // all three are strings, so a swap would still compile.
  return text_or_error(remove_mcp_server(ctx.core, ctx.timeline, scope, root, name));
}

}  // namespace

CommandGroup workshop_commands() {
  using M = CommandMode;
  // The two agent-file commands are kMain and so run one at a time on the main loop. The kAsync
  // rows may overlap with them and with each other.
  return {
      {"get_workshop", {M::kAsync, cmd_get_workshop, {}}},
      {"mcp_check", {M::kAsync, cmd_mcp_check, {"root", "name"}}},
      {"save_agent", {M::kMain, cmd_save_agent, {"def", "oldPath"}}},
      {"delete_agent", {M::kMain, cmd_delete_agent, {"path"}}},
      {"mcp_save", {M::kAsync, cmd_mcp_save, {"scope", "root", "name", "config"}}},
      {"mcp_remove", {M::kAsync, cmd_mcp_remove, {"scope", "root", "name"}}},
  };
}

}  // namespace velmora
