/*
 * Short helpers over TeamState, each holding one mutex just long enough to signal, count or copy.
 */
#include "team/team_state.h"

namespace velmora {

void wake_team_loop(TeamState& team) {
  std::lock_guard<std::mutex> lock(team.wake_mu);
  // With no worker running there is no sender, and nothing happens.
  if (team.wake) (void)team.wake->send();
}

uint32_t other_pc_waiting(TeamState& team) {
  std::lock_guard<std::mutex> lock(team.view_mu);
  return count_other_pc_asks(team.view.members);
}

TeamView stored_team_view(TeamState& team) {
  std::lock_guard<std::mutex> lock(team.view_mu);
  return team.view;
}

}  // namespace velmora
