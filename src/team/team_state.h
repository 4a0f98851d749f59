// What the team subsystem shares between the team loop, the team commands and
// the tray: the stored team view with its member list, the sender that wakes
// the team loop, and the room departures the commands queue for it. Built by
// the setup step beside Core and kept as long as the app runs.
//
// Each group has its own lock, taken alone and only for the copy, lookup or
// edit at hand; no relay call, emit or notification runs under one. The one
// nesting: the leave-queue lock is taken with the settings lock held (never
// the other way round).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/wake_channel.h"
#include "team/team_view.h"
#include "util/thread_annotations.h"

namespace velmora {

// One pending removal of this PC's entry from a room, carried out by the
// next round of the team loop with a DELETE.
struct QueuedLeave {
  std::string relay;
  std::string room;        // 32 lower-case hex digits
  std::string room_token;  // derived from the room key
  std::string member;
  bool operator==(const QueuedLeave&) const = default;
};

struct TeamState {
  // The view get_team answers with: disabled until the first round or team command.
  std::mutex view_mu;
  TeamView view GUARDED_BY(view_mu);

  // Wakes the team loop; empty while it does not run.
  std::mutex wake_mu;
  std::optional<WakeSender> wake GUARDED_BY(wake_mu);

  // Departures for the next round, in the order queued.
  std::mutex leave_mu;
  std::vector<QueuedLeave> leaves GUARDED_BY(leave_mu);
};

// Sends one wake-up to the team loop when it runs; a closed channel is
// ignored. Takes the wake lock. Any thread.
void wake_team_loop(TeamState& team);

// The requests of online teammates whose requests this PC may approve, from
// their last snapshots: what the tray adds to its count. Takes the view lock.
uint32_t other_pc_waiting(TeamState& team);

// A copy of the stored view. Takes the view lock.
TeamView stored_team_view(TeamState& team);

}  // namespace velmora
