// What the team subsystem shares between the team loop, the team commands and
// the tray: the stored team view with its member list, the sender that wakes
// the team loop, and the room departures the commands queue for it. Built by
// the setup step beside Core and kept as long as the app runs.
//
// Each group has its own lock, taken alone and only for the copy, lookup or
// edit at hand; no relay call, emit or notification runs under one. The
// nestings, never the other way round: the leave-queue lock inside the
// settings lock; the sent-messages lock inside the message-results lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/wake_channel.h"
#include "rozid/messages.h"
#include "team/addressed_items.h"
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

// A decision this PC made on another member's ask, published until that
// member acknowledges it or it is five minutes old.
struct SentDecision {
  std::string member;  // the asking PC
  std::string rid;
  std::string decision;  // "allow" or "deny"
  uint64_t at = 0;
  bool operator==(const SentDecision&) const = default;
};

// What became of a message this PC sent.
struct MsgResult {
  bool ok = false;
  std::optional<std::string> err;
  bool operator==(const MsgResult&) const = default;
};

// A session of another member that this PC watches, by its session key.
struct WatchPair {
  std::string member;
  std::string session;
  bool operator==(const WatchPair&) const = default;
};

// The newest feed taken in for one watched session.
struct ReceivedFeed {
  std::vector<Msg> msgs;
  std::string status;
  std::optional<std::string> tool;
  uint64_t at = 0;  // the feed's version on the watched PC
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

  // Decisions on other PCs' asks, oldest first, at most one per rid.
  std::mutex decisions_mu;
  std::vector<SentDecision> sent_decisions GUARDED_BY(decisions_mu);

  // Receipts this PC publishes for decisions and messages it took in.
  std::mutex acks_mu;
  std::vector<RemoteAck> acks_out GUARDED_BY(acks_mu);

  // Outcomes of sent messages by rid; taken before `msgs_mu` when both are held.
  std::mutex results_mu;
  std::map<std::string, MsgResult> msg_results GUARDED_BY(results_mu);

  // Messages sent and not yet acknowledged, in the order sent.
  std::mutex msgs_mu;
  std::vector<RemoteMsg> sent_msgs GUARDED_BY(msgs_mu);

  // Sessions of other members this PC watches, oldest first, at most three.
  std::mutex watches_mu;
  std::vector<WatchPair> watches GUARDED_BY(watches_mu);

  // The newest feed of each watched session, by "{member}|{session key}".
  std::mutex feeds_mu;
  std::map<std::string, ReceivedFeed> received_feeds GUARDED_BY(feeds_mu);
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
