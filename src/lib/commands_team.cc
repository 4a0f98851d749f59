// The team commands: the team view, creating, joining, leaving, renaming and
// rotating a team, choosing approvers and talkers, and showing the invite
// code when the user asks for it. Every answer but the code is the team view.
#include "lib/command_table.h"
#include "lib/commands.h"
#include "team/remote_approvals.h"
#include "team/remote_messages.h"
#include "team/session_feeds.h"
#include "team/team_commands.h"
#include "util/clock.h"

namespace velmora {
namespace {

Result<OJson> view_json(const TeamView& view) { return Result<OJson>::Ok(OJson::parse(write_team_view(view))); }

Result<OJson> view_or_error(Result<TeamView> r) {
  VELMORA_ASSIGN_OR_RETURN(const TeamView view, std::move(r));
  return view_json(view);
}

Result<OJson> cmd_get_team(CommandContext& ctx, const ArgReader&) { return view_json(get_team(ctx.team)); }

Result<OJson> cmd_team_create(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string relay, a.text("relay"));
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("displayName"));
  return view_or_error(team_create(ctx.core, ctx.app, ctx.team, relay, name));
}

Result<OJson> cmd_team_join(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string code, a.text("code"));
  VELMORA_ASSIGN_OR_RETURN(const std::string relay, a.text("relay"));
  VELMORA_ASSIGN_OR_RETURN(const std::string name, a.text("displayName"));
  return view_or_error(team_join(ctx.core, ctx.app, ctx.team, code, relay, name));
}

Result<OJson> cmd_team_leave(CommandContext& ctx, const ArgReader&) {
  return view_json(team_leave(ctx.core, ctx.app, ctx.team));
}

Result<OJson> cmd_team_set(CommandContext& ctx, const ArgReader& a) {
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
  return view_or_error(team_pick(ctx.core, ctx.app, ctx.team, pk, on, /*talker=*/false));
}

Result<OJson> cmd_team_talker(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string pk, a.text("pk"));
  VELMORA_ASSIGN_OR_RETURN(const bool on, a.boolean("on"));
  return view_or_error(team_pick(ctx.core, ctx.app, ctx.team, pk, on, /*talker=*/true));
}

Result<OJson> cmd_team_code(CommandContext& ctx, const ArgReader&) {
  VELMORA_ASSIGN_OR_RETURN(std::string code, team_code(ctx.core));
  return Result<OJson>::Ok(OJson(std::move(code)));
}

Result<OJson> cmd_team_decide(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string member, a.text("member"));
  VELMORA_ASSIGN_OR_RETURN(const std::string rid, a.text("rid"));
  VELMORA_ASSIGN_OR_RETURN(const std::string decision, a.text("decision"));
  VELMORA_RETURN_IF_ERROR(team_decide(ctx.team, member, rid, decision, wall_now()));
  return Result<OJson>::Ok(OJson(nullptr));
}

Result<OJson> cmd_team_send(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string member, a.text("member"));
  VELMORA_ASSIGN_OR_RETURN(const std::string session, a.text("session"));
  VELMORA_ASSIGN_OR_RETURN(const std::string text, a.text("text"));
  VELMORA_ASSIGN_OR_RETURN(const OJson list, a.any("images"));
  std::vector<DmImage> images;
  if (!list.is_null()) {
    if (!list.is_array()) return Result<OJson>::Err("invalid type for `images`", ErrorKind::kInvalid);
    for (const OJson& i : list) {
      const std::string* data = i.is_object() ? text_ptr_at(i, "data") : nullptr;
      const std::string* type = i.is_object() ? text_ptr_at(i, "mediaType") : nullptr;
      if (data == nullptr || type == nullptr) return Result<OJson>::Err("invalid type for `images`", ErrorKind::kInvalid);
      images.push_back(DmImage{*type, *data});
    }
  }
  VELMORA_ASSIGN_OR_RETURN(std::string rid, team_send(ctx.core, ctx.team, member, session, text, images, wall_now()));
  return Result<OJson>::Ok(OJson(std::move(rid)));
}

Result<OJson> cmd_team_watch(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string member, a.text("member"));
  VELMORA_ASSIGN_OR_RETURN(const std::string session, a.text("session"));
  VELMORA_ASSIGN_OR_RETURN(const bool on, a.boolean("on"));
  team_watch(ctx.team, member, session, on);
  return Result<OJson>::Ok(OJson(nullptr));
}

Result<OJson> cmd_team_feed(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string member, a.text("member"));
  VELMORA_ASSIGN_OR_RETURN(const std::string session, a.text("session"));
  return Result<OJson>::Ok(team_feed(ctx.team, member, session));
}

}  // namespace

CommandGroup team_commands() {
  using M = CommandMode;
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
      {"team_decide", {M::kMain, cmd_team_decide, {"member", "rid", "decision"}}},
      {"team_send", {M::kMain, cmd_team_send, {"member", "session", "text", "images"}}},
      {"team_watch", {M::kMain, cmd_team_watch, {"member", "session", "on"}}},
      {"team_feed", {M::kMain, cmd_team_feed, {"member", "session"}}},
  };
}

}  // namespace velmora
