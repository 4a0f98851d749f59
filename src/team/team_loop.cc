#include "team/team_loop.h"

#include <mutex>

#include "core/shared_settings.h"
#include "team/invite.h"
#include "team/member_keys.h"
#include "util/clock.h"

namespace velmora {
namespace {

// Everything a member of the view shows but the bulk a round alone needs.
void drop_received_bulk(std::vector<TeamMember>& members) {
  for (TeamMember& m : members) {
    if (!m.snapshot) continue;
    m.snapshot->msgs.clear();
    m.snapshot->feeds.clear();
  }
}

// Field by field, without copying either view (their members hold every
// member's snapshot).
bool same_but_last_ok(const TeamView& a, const TeamView& b) {
  return a.enabled == b.enabled && a.share_folders == b.share_folders && a.relay == b.relay && a.code == b.code &&
         a.display_name == b.display_name && a.error == b.error && a.my_pk == b.my_pk &&
         a.approvers == b.approvers && a.talkers == b.talkers && a.members == b.members;
}

}  // namespace

TeamLoop::TeamLoop(Core& core, CostState& cost, TeamState& team, AppHandle& app, std::function<uint64_t()> clock)
    : core_(core), cost_(cost), team_(team), app_(app), clock_(clock ? std::move(clock) : [] { return now_ms(); }) {}

void TeamLoop::carry_out_leaves() {
  std::vector<QueuedLeave> leaves;
  {
    std::lock_guard<std::mutex> lock(team_.leave_mu);
    leaves.swap(team_.leaves);
  }
  // Nothing is retried: the relay drops a forgotten entry after a day.
  for (const QueuedLeave& l : leaves) (void)relay_leave_room(l.relay, l.room, l.room_token, l.member);
}

void TeamLoop::save_pins(const std::string& code) {
  if (!peers_.pins_changed) return;
  peers_.pins_changed = false;
  const std::map<std::string, std::string> pins = peers_.pin_map;
  // Only into the team this round worked for: a code changed meanwhile is
  // another room, whose pins start over.
  (void)change_settings_if(core_, [&](Settings& s) {
    if (!s.team || s.team->code != code || s.team->pins == pins) return false;
    s.team->pins = pins;
    return true;
  });
}

uint32_t TeamLoop::choose_wait(const Settings& settings, const std::vector<TeamMember>& members) const {
  // Watches and queued messages keep the wait short as well once they exist.
  const bool approvers = settings.team && !settings.team->approvers.empty();
  bool approvable = false, talkable = false;
  for (const TeamMember& m : members) {
    approvable |= m.can_approve;
    talkable |= m.can_talk;
  }
  if (approvers || approvable) return kTeamWaitBusySecs;
  if ((settings.team && !settings.team->talkers.empty()) || talkable) return kTeamWaitTalkSecs;
  return kTeamWaitIdleSecs;
}

void TeamLoop::finish(TeamView view, const TeamView& stored) {
  drop_received_bulk(view.members);
  const bool advanced = view.last_ok > stored.last_ok && view.last_ok - stored.last_ok > kTeamViewRefreshMs;
  if (same_but_last_ok(view, stored) && !advanced) return;
  std::string text = write_team_view(view);
  {
    std::lock_guard<std::mutex> lock(team_.view_mu);
    team_.view = std::move(view);
  }
  app_.emit_event_text("rozid://team", text);
  const uint32_t waiting = other_pc_waiting(team_);
  if (waiting != last_waiting_count_) {
    last_waiting_count_ = waiting;
    broadcast_state(core_, app_);  // the tray's count of other PCs' requests
  }
}

void TeamLoop::round() {
  carry_out_leaves();

  const Settings settings = settings_copy(core_);
  const std::string member_id = own_member_id(settings);
  TeamView view = build_own_member(settings);
  const TeamView stored = stored_team_view(team_);

  if (!settings.team) {
    room_members_.clear();
    room_version_ = -1;
    current_room_.clear();
    publish_.last_fingerprint.clear();
    wait_secs_ = choose_wait(settings, {});
    finish(std::move(view), stored);
    return;
  }
  const TeamCfg& team = *settings.team;
  Result<RoomKeys> keys = parse_invite_code(team.code);
  if (!keys.ok()) {
    view.error = keys.error();
    wait_secs_ = choose_wait(settings, {});
    finish(std::move(view), stored);
    return;
  }
  if (keys->room != current_room_) {
    room_members_.clear();
    peers_.reset(team.pins);
    room_version_ = -1;
    publish_.last_fingerprint.clear();
    current_room_ = keys->room;
  }
  const std::string token = derive_room_token(keys->key);
  const uint64_t round_time = now();

  // This PC's snapshot; the items it addresses to others join `outgoing`.
  Outgoing outgoing;
  const LocalState local = copy_local_state(core_, cost_);
  Snapshot snapshot = build_own_snapshot(settings, member_id, view, local, std::move(outgoing),
                                         round_time < publish_.feeds_paused_until);
  PublishTarget target;
  target.relay = team.relay;
  target.room = keys->room;
  target.room_token = token;
  target.member = member_id;
  target.sign_seed = team.sign_seed;
  target.room_key = &keys->key;
  target.wake = [this] { wake_team_loop(team_); };
  target.clock = clock_;
  const PublishOutcome published = publish_own_snapshot(std::move(snapshot), round_time, target, publish_);
  if (published.kind == PublishOutcome::Kind::kDone) put_time_ = published.put_time;

  std::optional<std::string> error;
  if (published.kind == PublishOutcome::Kind::kFailed) error = published.error;
  const RelayRoomRead read = relay_get_room(team.relay, keys->room, token, room_version_);
  bool fresh = false;
  switch (read.kind) {
    case RelayRoomRead::Kind::kUnchanged: break;
    case RelayRoomRead::Kind::kList:
      room_version_ = static_cast<int64_t>(read.list.version);
      room_members_ = read.list.members;
      fresh = true;
      break;
    case RelayRoomRead::Kind::kFailed:
      if (!error) error = read.failure.text;
      break;
  }

  // The relay's clock, from its stamp of this PC's own PUT. Only a list read
  // fresh after that PUT carries its stamp; an unchanged or failed read shows
  // an older one.
  if (put_time_ != 0 && fresh) {
    for (const RelayMember& m : room_members_) {
      if (m.member != member_id) continue;
      relay_clock_offset_ = static_cast<int64_t>(put_time_) - static_cast<int64_t>(m.at);
      put_time_ = 0;
      break;
    }
  }
  const int64_t relay_now_signed = static_cast<int64_t>(now()) - relay_clock_offset_;
  const uint64_t relay_now = relay_now_signed < 1 ? 0 : static_cast<uint64_t>(relay_now_signed);

  std::vector<TeamMember> members =
      read_members(room_members_, keys->key, member_id, view.my_pk, relay_now, peers_);
  // What other members address to this PC is taken here, in the order the
  // remote approvals, messages and feeds need.
  save_pins(team.code);

  view.members = std::move(members);
  view.last_ok = error ? stored.last_ok : now();
  view.error = error;
  wait_secs_ = choose_wait(settings, view.members);
  finish(std::move(view), stored);
}

std::unique_ptr<Worker> start_team_worker(Core& core, CostState& cost, TeamState& team, AppHandle& app) {
  auto [sender, receiver] = make_wake_channel();
  {
    std::lock_guard<std::mutex> lock(team.wake_mu);
    team.wake = std::move(sender);
  }
  auto rx = std::make_shared<WakeReceiver>(std::move(receiver));
  return std::make_unique<Worker>(
      "velmora-team",
      [&core, &cost, &team, &app, rx](StopSignal& stop) {
        TeamLoop loop(core, cost, team, app);
        for (;;) {
          const auto wait = std::chrono::seconds(loop.wait_secs());
          const WakeOutcome got = rx->wait_until(std::chrono::steady_clock::now() + wait);
          if (stop.requested()) return;
          // No sender is left: sleep the wait out rather than run round after round.
          if (got == WakeOutcome::kClosed && !stop.sleep_for(wait)) return;
          loop.round();
        }
      },
      [&team] {
        std::optional<WakeSender> gone;
        std::lock_guard<std::mutex> lock(team.wake_mu);
        gone.swap(team.wake);
      });
}

}  // namespace velmora
