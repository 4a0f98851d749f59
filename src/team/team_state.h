// What the team subsystem shares between the relay loop, the team commands and
// the tray: the stored team view with its member list, the sender that wakes
// the relay loop, and the queues the commands hand to the loop. Built by the
// setup step beside Core and kept as long as the app runs.
//
// Each group has its own lock, taken alone and only for the copy, lookup or
// edit at hand; no relay call, emit or notification runs under one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/wake_channel.h"
#include "util/json.h"
#include "util/thread_annotations.h"

namespace velmora {

struct TeamState {
  // The team view and member list of the relay room, as the last round left them.
  std::mutex view_mu;
  OJson view GUARDED_BY(view_mu);
  std::vector<OJson> members GUARDED_BY(view_mu);

  // Wakes the relay loop; empty while it does not run.
  std::mutex wake_mu;
  std::optional<WakeSender> wake GUARDED_BY(wake_mu);

  // What the commands queued for the next round to publish.
  std::mutex outbox_mu;
  std::vector<OJson> outbox GUARDED_BY(outbox_mu);
};

// Sends one wake-up to the relay loop when it runs; a closed channel is
// ignored. Takes the wake lock. Any thread.
void wake_team_loop(TeamState& team);

// The requests of online teammates whose requests this PC may approve, from
// their last snapshots: what the tray adds to its count. Takes the view lock.
uint32_t other_pc_waiting(TeamState& team);

}  // namespace velmora
