// The team loop: the one long-lived worker that keeps this PC in step with
// its team room. It works in rounds; between two it sleeps 2, 5 or 10 s on
// its wake channel, and a team command that changes something wakes it at
// once. A round carries out the queued leaves, copies the settings, publishes
// this PC's snapshot when it changed (or once a minute), reads the room,
// judges the members, updates the stored team view and tells the UI and the
// tray when it changed. Relay failures become the round's error in the view
// and never stop the loop.
//
// The round's steps on what other members address to this PC (approvals,
// messages, watches and their feeds) join at the marked places; this PC's own
// items reach its snapshot through `Outgoing` (team/publish.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "team/peers.h"
#include "team/publish.h"
#include "team/relay_client.h"
#include "team/remote_approvals.h"
#include "team/remote_receive.h"
#include "team/session_feeds.h"
#include "team/team_state.h"
#include "util/worker.h"

namespace velmora {

inline constexpr uint32_t kTeamWaitBusySecs = 2;
inline constexpr uint32_t kTeamWaitTalkSecs = 5;
inline constexpr uint32_t kTeamWaitIdleSecs = 10;
// A view whose only change is "lastOk" is announced again after this long.
inline constexpr uint64_t kTeamViewRefreshMs = 60'000;

// How the loop reaches into the app for what other PCs ask of it: putting a
// message into a session, and reading a watched session's transcript. Empty
// members: a message is refused, a transcript reads as missing.
struct TeamReach {
  DeliverRemote deliver;
  LoadLines load;
};

class TeamLoop {
 public:
  // `clock` reads the wall clock in ms since the epoch (now_ms by default).
  TeamLoop(Core& core, CostState& cost, TeamState& team, AppHandle& app, std::function<uint64_t()> clock = {},
           TeamReach reach = {});

  // One round (without its wait). Team thread only.
  void round();

  // Seconds to sleep before the next round, as the last round chose.
  uint32_t wait_secs() const { return wait_secs_; }
  // How far this PC's clock runs ahead of the relay's, as last measured (ms).
  int64_t relay_clock_offset() const { return relay_clock_offset_; }

 private:
  void carry_out_leaves();
  void save_pins(const std::string& code);
  void finish(TeamView view, const TeamView& stored);
  Outgoing collect_outgoing(const TeamCfg& team, const std::string& member_id, const TeamView& stored,
                            const LocalState& local, uint64_t round_time);
  void take_addressed(const TeamCfg& team, const std::string& member_id, const std::vector<TeamMember>& members,
                      bool read_ok);
  uint32_t choose_wait(const Settings& settings, const std::string& member_id,
                       const std::vector<TeamMember>& members) const;
  uint64_t now() const { return clock_(); }

  Core& core_;
  CostState& cost_;
  TeamState& team_;
  AppHandle& app_;
  std::function<uint64_t()> clock_;

  uint32_t wait_secs_ = kTeamWaitIdleSecs;
  std::string current_room_;
  int64_t room_version_ = -1;
  std::vector<RelayMember> room_members_;
  PublishMemory publish_;
  uint64_t put_time_ = 0;  // right after the last PUT, until a fresh read shows its stamp
  int64_t relay_clock_offset_ = 0;
  uint32_t last_waiting_count_ = 0;
  std::size_t last_view_bytes_ = 0;  // the size of the last team view's text
  PeerMemory peers_;
  TeamReach reach_;
  ApprovalMemory approvals_;
  MessageMemory messages_;
  FeedMemory feeds_;
};

// The app's own reach: chats, in-app terminals and console windows, and the
// transcripts of Core's sessions.
TeamReach app_team_reach(Core& core, AppHandle& app, Chats& chats, Terms& terms);

// Starts the team loop as a worker: it waits its first 10 s (or a wake-up),
// then runs rounds until the worker is stopped. The wake channel's sender goes
// into `team`; stopping drops it, which ends the loop at its next wait. A
// channel closed otherwise makes the loop sleep its waits out, never spin.
std::unique_ptr<Worker> start_team_worker(Core& core, CostState& cost, TeamState& team, AppHandle& app,
                                          TeamReach reach = {});

}  // namespace velmora
