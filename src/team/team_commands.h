// The team commands of the UI: create, join, leave, rename and rotate a team,
// choose which other PCs may approve this PC's requests or talk into its
// sessions, show the team view and, on the user's word, the invite code.
// Each change goes through apply_team_config: the settings are saved, the
// base view is stored and announced ("rozid://team") and the team loop is
// woken. Commands run on the dispatcher's threads; the locks they take are
// listed in team/team_state.h.
#pragma once

#include <optional>
#include <string>

#include "config/settings.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "team/team_state.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kNoTeamMessage = "팀 방에 들어가 있지 않아요";
inline constexpr const char* kApproverPickMessage =
    "서명이 확인된 다른 PC 만 고를 수 있어요(그 PC 가 0.2.6 이상이고 방에 켜져 있어야 해요)";
inline constexpr const char* kTalkerPickMessage =
    "서명이 확인된 다른 PC 만 고를 수 있어요(그 PC 가 0.2.11 이상이고 방에 켜져 있어야 해요)";

// A display name as the team keeps it: trimmed, its first 30 characters.
std::string team_display_name(std::string_view typed);

// Queues the DELETE of this PC's entry in the room of the stored code, when
// there is a team and its code parses. Takes the settings lock, and the leave
// lock inside it.
void queue_team_leave(Core& core, TeamState& team);

// Installs `cfg` (none: no team), saves, stores and announces the base view,
// wakes the team loop; returns the view.
TeamView apply_team_config(Core& core, AppHandle& app, TeamState& team, std::optional<TeamCfg> cfg);

TeamView get_team(TeamState& team);
Result<TeamView> team_create(Core& core, AppHandle& app, TeamState& team, std::string_view relay,
                             std::string_view display_name);
Result<TeamView> team_join(Core& core, AppHandle& app, TeamState& team, std::string_view code,
                           std::string_view relay, std::string_view display_name);
TeamView team_leave(Core& core, AppHandle& app, TeamState& team);
TeamView team_set(Core& core, AppHandle& app, TeamState& team, std::optional<std::string> display_name,
                  std::optional<bool> share_folders);
Result<TeamView> team_rotate(Core& core, AppHandle& app, TeamState& team);

// Lets the PC with public key `pk` approve this PC's requests (`talker`:
// send messages into its sessions), or withdraws that. Switching on needs a
// verified ("ok") other member with that key in the last round's list.
Result<TeamView> team_pick(Core& core, AppHandle& app, TeamState& team, std::string_view pk, bool on, bool talker);

// The invite code, for the user who asks to see it; kNoTeamMessage without a team.
Result<std::string> team_code(Core& core);

}  // namespace velmora
