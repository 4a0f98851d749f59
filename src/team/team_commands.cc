/*
 * Turns each team command into a new optional TeamCfg and installs it. Input is checked first, so
 * a refused relay, code or pick leaves the stored team as it was. A command that gives up a room
 * then queues the leave, and this has to come before apply_team_config, because queue_team_leave
 * reads the old relay, code and member id from the settings about to be replaced. The network work
 * is left to the team loop.
 */
#include "team/team_commands.h"

#include <algorithm>
#include <mutex>

#include "core/shared_settings.h"
#include "team/invite.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxDisplayNameChars = 30;

std::string trimmed(std::string_view text) {
  // Text that is not valid UTF-8 is kept as it came, untrimmed.
  return std::string(is_valid_utf8(text) ? trim_unicode(text) : text);
}

}  // namespace

std::string team_display_name(std::string_view typed) {
  // Trimming comes before the cut, so blanks in front use up none of the limit: two spaces and 30
  // letters keep all 30 letters.
  const std::string t = trimmed(typed);
  return std::string(utf8_prefix(t, kMaxDisplayNameChars));
}

void queue_team_leave(Core& core, TeamState& team) {
  read_settings(core, [&](const Settings& s) {
    if (!s.team) return;
    // Room and token both derive from the code, so without a readable code there is no entry to
    // name.
    const Result<RoomKeys> keys = parse_invite_code(s.team->code);
    if (!keys.ok()) return;
    // Nested inside the settings lock; code holding leave_mu must therefore not ask for the
    // settings, or the two could deadlock.
    std::lock_guard<std::mutex> lock(team.leave_mu);
    team.leaves.push_back(QueuedLeave{s.team->relay, keys->room, derive_room_token(keys->key), own_member_id(s)});
  });
}

TeamView apply_team_config(Core& core, AppHandle& app, TeamState& team, std::optional<TeamCfg> cfg) {
  TeamView base;
  (void)change_settings(core, [&](Settings& s) {
    s.team = cfg;
    // Built inside the same change, after the assignment, so the view matches the settings just
    // installed.
    base = build_own_member(s);
  });
  {
    std::lock_guard<std::mutex> lock(team.view_mu);
    team.view = base;
  }
  app.emit_event_text("rozid://team", write_team_view(base));
  // Woken last, so that the round it starts copies the new settings.
  wake_team_loop(team);
  return base;
}

TeamView get_team(TeamState& team) { return stored_team_view(team); }

Result<TeamView> team_create(Core& core, AppHandle& app, TeamState& team, std::string_view relay,
                             std::string_view display_name) {
  const Result<std::string> cleaned = validate_relay_url(relay);
  if (!cleaned.ok()) return Result<TeamView>::Err(cleaned.error(), ErrorKind::kInvalid);
  const std::string address = *cleaned;
  queue_team_leave(core, team);
  TeamCfg cfg = new_team_config(address, new_invite_code(), team_display_name(display_name));
  return Result<TeamView>::Ok(apply_team_config(core, app, team, std::move(cfg)));
}

Result<TeamView> team_join(Core& core, AppHandle& app, TeamState& team, std::string_view code,
                           std::string_view relay, std::string_view display_name) {
  if (const Result<RoomKeys> keys = parse_invite_code(code); !keys.ok()) {
    return Result<TeamView>::Err(keys.error(), ErrorKind::kInvalid);
  }
  const Result<std::string> cleaned = validate_relay_url(relay);
  if (!cleaned.ok()) return Result<TeamView>::Err(cleaned.error(), ErrorKind::kInvalid);
  const std::string address = *cleaned;
  queue_team_leave(core, team);
  // This stored text is what later rounds parse again; the keys parsed above only served as the
  // check.
  TeamCfg cfg = new_team_config(address, trimmed(code), team_display_name(display_name));
  return Result<TeamView>::Ok(apply_team_config(core, app, team, std::move(cfg)));
}

TeamView team_leave(Core& core, AppHandle& app, TeamState& team) {
  queue_team_leave(core, team);
  return apply_team_config(core, app, team, std::nullopt);
}

TeamView team_set(Core& core, AppHandle& app, TeamState& team, std::optional<std::string> display_name,
                  std::optional<bool> share_folders) {
  std::optional<TeamCfg> cfg = read_settings(core, [](const Settings& s) { return s.team; });
  // An absent argument keeps its field. Without a team both are ignored and the empty config is
  // installed again.
  if (cfg) {
    if (display_name) cfg->display_name = team_display_name(*display_name);
    if (share_folders) cfg->share_folders = *share_folders;
  }
  return apply_team_config(core, app, team, std::move(cfg));
}

Result<TeamView> team_rotate(Core& core, AppHandle& app, TeamState& team) {
  const std::optional<TeamCfg> old = read_settings(core, [](const Settings& s) { return s.team; });
  if (!old) return Result<TeamView>::Err(kNoTeamMessage, ErrorKind::kConflict);
  queue_team_leave(core, team);
  // A new code means a new room. Relay, name and sharing carry over; approvers, talkers and pins
  // are not copied.
  TeamCfg cfg = new_team_config(old->relay, new_invite_code(), old->display_name);
  cfg.share_folders = old->share_folders;
  return Result<TeamView>::Ok(apply_team_config(core, app, team, std::move(cfg)));
}

Result<TeamView> team_pick(Core& core, AppHandle& app, TeamState& team, std::string_view pk, bool on, bool talker) {
  // Copied before apply_team_config replaces the stored view with one built from settings alone.
  const std::vector<TeamMember> members = stored_team_view(team).members;
  // Only switching on needs the check, so a PC that has left the room can still be withdrawn.
  if (on) {
    const bool verified = std::any_of(members.begin(), members.end(), [&](const TeamMember& m) {
      return !m.me && m.trust == "ok" && m.snapshot && m.snapshot->pk && *m.snapshot->pk == pk;
    });
    if (!verified) return Result<TeamView>::Err(talker ? kTalkerPickMessage : kApproverPickMessage, ErrorKind::kInvalid);
  }
  std::optional<TeamCfg> cfg = read_settings(core, [](const Settings& s) { return s.team; });
  if (!cfg) return Result<TeamView>::Err(kNoTeamMessage, ErrorKind::kConflict);
  std::vector<std::string>& list = talker ? cfg->talkers : cfg->approvers;
  // Erasing first keeps each key single: picking A in [A, B] gives [B, A].
  std::erase(list, std::string(pk));
  if (on) list.emplace_back(pk);
  TeamView view = apply_team_config(core, app, team, std::move(cfg));
  // Gives the caller the last round's members at once, without waiting for the next round.
  view.members = members;
  return Result<TeamView>::Ok(std::move(view));
}

Result<std::string> team_code(Core& core) {
  std::optional<std::string> code =
      read_settings(core, [](const Settings& s) { return s.team ? std::optional(s.team->code) : std::nullopt; });
  if (!code) return Result<std::string>::Err(kNoTeamMessage, ErrorKind::kConflict);
  return Result<std::string>::Ok(std::move(*code));
}

}  // namespace velmora
