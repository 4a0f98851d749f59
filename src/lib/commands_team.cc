// The team commands: the team view, creating, joining, leaving, renaming and
// rotating a team, choosing approvers and talkers, and showing the invite
// code when the user asks for it. Every answer but the code is the team view.
#include "lib/command_table.h"
#include "lib/commands.h"
#include "team/team_commands.h"

namespace velmora {
namespace {

// The view's own writer decides the answer's fields: its text is parsed back into JSON here, so a
// change to the view's shape belongs in write_team_view.
Result<OJson> view_json(const TeamView& view) { return Result<OJson>::Ok(OJson::parse(write_team_view(view))); }

// For the calls that can fail: an error goes back to the caller as it is and view_json is not
// reached.
Result<OJson> view_or_error(Result<TeamView> r) {
  VELMORA_ASSIGN_OR_RETURN(const TeamView view, std::move(r));
  return view_json(view);
}

Result<OJson> cmd_get_team(CommandContext& ctx, const ArgReader&) { return view_json(get_team(ctx.team)); }

Result<OJson> cmd_team_create(CommandContext& ctx, const ArgReader& a) {
  // The arguments are read before team_create is called, so a bad one ends the command with
  // nothing started.
  VELMORA_ASSIGN_OR_RETURN(const std::string relay, a.text("relay"));
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("displayName"));
  return view_or_error(team_create(ctx.core, ctx.app, ctx.team, relay, name));
}

Result<OJson> cmd_team_join(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string code, a.text("code"));
  VELMORA_ASSIGN_OR_RETURN(const std::string relay, a.text("relay"));
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("displayName"));
  // Code, relay and name are all strings, so the compiler would not notice two of them swapped;
  // keep them in the order team_join takes them.
  return view_or_error(team_join(ctx.core, ctx.app, ctx.team, code, relay, name));
}

Result<OJson> cmd_team_leave(CommandContext& ctx, const ArgReader&) {
  return view_json(team_leave(ctx.core, ctx.app, ctx.team));
}

Result<OJson> cmd_team_set(CommandContext& ctx, const ArgReader& a) {
  // An absent argument travels on as an empty optional, which keeps a missing shareFolders apart
  // from false.
  VELMORA_ASSIGN_OR_RETURN(std::optional<std::string> name, a.opt_text("displayName"));
  VELMORA_ASSIGN_OR_RETURN(const std::optional<bool> share, a.opt_boolean("shareFolders"));
  return view_json(team_set(ctx.core, ctx.app, ctx.team, std::move(name), share));
}

Result<OJson> cmd_team_rotate(CommandContext& ctx, const ArgReader&) {
  return view_or_error(team_rotate(ctx.core, ctx.app, ctx.team));
}

Result<OJson> cmd_team_approver(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string pk, a.text("pk"));
  VELMORA_ASSIGN_OR_RETURN(const bool on, a.boolean("on"));
  // Shares team_pick with cmd_team_talker; the last flag alone tells the two apart. With pk "k1"
  // and on false, this calls team_pick with "k1", false, false, while the talker command passes
  // "k1", false, true.
  return view_or_error(team_pick(ctx.core, ctx.app, ctx.team, pk, on, /*talker=*/false));
}

Result<OJson> cmd_team_talker(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string pk, a.text("pk"));
  VELMORA_ASSIGN_OR_RETURN(const bool on, a.boolean("on"));
  return view_or_error(team_pick(ctx.core, ctx.app, ctx.team, pk, on, /*talker=*/true));
}

Result<OJson> cmd_team_code(CommandContext& ctx, const ArgReader&) {
  // Answers with a bare JSON string instead of a view, so a caller must not read this answer like
  // those of the other team commands.
  VELMORA_ASSIGN_OR_RETURN(std::string code, team_code(ctx.core));
  return Result<OJson>::Ok(OJson(std::move(code)));
}

}  // namespace

CommandGroup team_commands() {
  using M = CommandMode;
  // Each row pairs a name with its mode, its handler and the argument names, which repeat the keys
  // the handler reads; change both together. With every row on kMain, the dispatcher runs the team
  // commands one after another on the main loop.
  return {
      {"get_team", {M::kMain, cmd_get_team, {}}},
      {"team_create", {M::kMain, cmd_team_create, {"relay", "displayName"}}},
      {"team_join", {M::kMain, cmd_team_join, {"code", "relay", "displayName"}}},
      {"team_leave", {M::kMain, cmd_team_leave, {}}},
      {"team_set", {M::kMain, cmd_team_set, {"displayName", "shareFolders"}}},
      {"team_rotate", {M::kMain, cmd_team_rotate, {}}},
      {"team_approver", {M::kMain, cmd_team_approver, {"pk", "on"}}},
      {"team_talker", {M::kMain, cmd_team_talker, {"pk", "on"}}},
      {"team_code", {M::kMain, cmd_team_code, {}}},
  };
}

}  // namespace velmora
