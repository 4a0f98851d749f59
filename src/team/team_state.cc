#include "team/team_state.h"

namespace velmora {

void wake_team_loop(TeamState& team) {
  std::lock_guard<std::mutex> lock(team.wake_mu);
  if (team.wake) (void)team.wake->send();
}

uint32_t other_pc_waiting(TeamState& team) {
  std::lock_guard<std::mutex> lock(team.view_mu);
  uint32_t sum = 0;
  for (const OJson& m : team.members) {
    if (!m.is_object()) continue;
    const auto flag = [&m](const char* key) {
      const auto it = m.find(key);
      return it != m.end() && it->is_boolean() && it->template get<bool>();
    };
    if (flag("me") || !flag("online") || !flag("canApprove")) continue;
    const auto snap = m.find("snapshot");
    if (snap == m.end() || !snap->is_object()) continue;
    const auto asks = snap->find("asks");
    if (asks != snap->end() && asks->is_array()) sum += static_cast<uint32_t>(asks->size());
  }
  return sum;
}

}  // namespace velmora
