/*
 * Runs the rounds that exchange this PC's state with its team room. A round works on one copy of
 * the settings and of the stored view: items for others are gathered and published, the room is
 * read and its members judged, what they address to this PC is carried out, and finish() stores
 * and announces the result. State shared with the commands lives in TeamState, under a mutex for
 * each part, while the memories kept between rounds belong to the team thread alone. Publishing
 * comes before reading, so an answer produced by the read needs another round, which
 * take_addressed asks for.
 */
#include "team/team_loop.h"

#include <mutex>

#include "core/shared_settings.h"
#include "gate/decisions.h"
#include "notify/waiting.h"
#include "team/invite.h"
#include "team/member_keys.h"
#include "transcript/transcript.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

// The answer to a remote message when the loop was given no deliver function.
constexpr const char* kSendNeedsNothing = "이 PC 는 지금 말을 받을 수 없어요";

// Everything a member of the view shows but the bulk a round alone needs.
void drop_received_bulk(std::vector<TeamMember>& members) {
  for (TeamMember& m : members) m.snapshot.drop_bulk();
}

// Field by field, without copying either view (their members hold every
// member's snapshot).
bool same_but_last_ok(const TeamView& a, const TeamView& b) {
  // A field added to TeamView must be added here too, or a change in it alone is neither stored
  // nor announced. The members come last, so a cheaper difference ends the comparison before them.
  return a.enabled == b.enabled && a.share_folders == b.share_folders && a.relay == b.relay && a.code == b.code &&
         a.display_name == b.display_name && a.error == b.error && a.my_pk == b.my_pk &&
         a.approvers == b.approvers && a.talkers == b.talkers && a.members == b.members;
}

}  // namespace

TeamLoop::TeamLoop(Core& core, CostState& cost, TeamState& team, AppHandle& app, std::function<uint64_t()> clock,
                   TeamReach reach)
    : core_(core),
      cost_(cost),
      team_(team),
      app_(app),
      clock_(clock ? std::move(clock) : [] { return now_ms(); }),
      reach_(std::move(reach)) {
  // Read from the same file that take_remote_messages is given each round, so what was seen before
  // a restart is still known.
  messages_.seen = load_remote_seen(join_path(core_.data_dir, kRemoteSeenFile));
}

void TeamLoop::carry_out_leaves() {
  std::vector<QueuedLeave> leaves;
  {
    // Only the swap is done under the lock. queue_team_leave waits for it while holding the
    // settings lock, so a relay call made here would stall everyone who needs the settings.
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

// Picks the shortest wait that something calls for. With one talker chosen and nothing else going
// on it is 5 s; add an approver and it is 2 s, since requests may then be answered from another
// PC. Callers without a readable room pass no members, yet open watches or unsent messages still
// give 2 s.
uint32_t TeamLoop::choose_wait(const Settings& settings, const std::string& member_id,
                               const std::vector<TeamMember>& members) const {
  bool watching = false, sending = false;
  {
    std::lock_guard<std::mutex> lock(team_.watches_mu);
    watching = !team_.watches.empty();
  }
  {
    std::lock_guard<std::mutex> lock(team_.msgs_mu);
    sending = !team_.sent_msgs.empty();
  }
  const bool approvers = settings.team && !settings.team->approvers.empty();
  const bool watched =
      settings.team && !collect_watch_requests(member_id, members, settings.team->talkers).empty();
  bool approvable = false, talkable = false;
  for (const TeamMember& m : members) {
    approvable |= m.can_approve;
    talkable |= m.can_talk;
  }
  if (watching || sending || approvers || watched || approvable) return kTeamWaitBusySecs;
  if ((settings.team && !settings.team->talkers.empty()) || talkable) return kTeamWaitTalkSecs;
  return kTeamWaitIdleSecs;
}

Outgoing TeamLoop::collect_outgoing(const TeamCfg& team, const std::string& member_id, const TeamView& stored,
                                    const LocalState& local, uint64_t round_time) {
  Outgoing out;
  // All items are judged by the same round_time, not by a clock read anew for each.
  out.decisions = outgoing_decisions(team_, round_time);
  out.msgs = prune_sent_msgs(team_, round_time);
  out.acks = outgoing_acks(team_, round_time);
  out.watch = outgoing_watches(team_);
  // Served to the members of the last round: this round's are read later.
  const std::vector<WatchRequest> requests = collect_watch_requests(member_id, stored.members, team.talkers);
  out.feeds = serve_watches(requests, local.sessions, team.sign_seed, feeds_, round_time, reach_.load);
  return out;
}

void TeamLoop::take_addressed(const TeamCfg& team, const std::string& member_id,
                              const std::vector<TeamMember>& members, bool read_ok) {
  // Typed as DeliverRemote so that both arms of the choice below have one type.
  const DeliverRemote refuse = [](const RemoteDelivery&) { return Status::Err(kSendNeedsNothing); };
  const bool answered = take_remote_messages(
      core_, team_, members, team, member_id, messages_, now(), join_path(core_.data_dir, kRemoteSeenFile),
      reach_.deliver ? reach_.deliver : refuse,
      [this](const OJson& payload) { app_.emit_event("rozid://remote-msg", payload); });

  // Collected first and sent after finish_feeds, so the UI hears of feeds once every member's part
  // is in.
  std::vector<OJson> feed_notes;
  for (const TeamMember& m : members) {
    take_message_acks(team_, m, member_id);
    take_decision_acks(team_, m, member_id,
                       [this](const OJson& payload) { app_.emit_event("rozid://remote-ack", payload); });
    take_in_feeds(team_, m, member_id, team.sign_seed, feed_notes);
  }
  // Needs the acks of all members, so it stays after the loop.
  const bool shorter = finish_message_acks(team_);
  finish_feeds(team_);
  for (const OJson& note : feed_notes) app_.emit_event("rozid://remote-feed", note);
  bool publish_now = shorter || answered;

  // After a failed read `members` still comes from the last list received; read_ok tells the
  // callee so.
  notify_remote_asks(members, approvals_, now(), read_ok,
                     [this](const std::string& label, const std::string& tool, const std::string& summary) {
                       notify_request(core_, app_, label, tool, summary);
                     });
  // `|=` evaluates its right side even when publish_now is already true, so the decisions are
  // applied in any case; a short-circuiting `||` could skip them.
  publish_now |= apply_remote_decisions(
      core_, team_, members, team, member_id, approvals_, now(),
      [this](uint64_t req_id, DecisionKind kind) { return decide(core_, app_, req_id, kind, "team"); },
      [this](const std::string& from, const std::string& decision) {
        app_.emit_event("rozid://remote-decided", OJson{{"from", from}, {"decision", decision}});
      });
  if (publish_now) {
    // This round has already published. Clearing the fingerprint makes the next one see its
    // snapshot as changed, and the wake-up starts it without the wait.
    publish_.last_fingerprint.clear();
    wake_team_loop(team_);
  }
}

void TeamLoop::finish(TeamView view, const TeamView& stored) {
  // Dropped before the comparison, because the stored view went through the same step.
  drop_received_bulk(view.members);
  // The first test guards the unsigned subtraction, which would wrap to a huge number if the clock
  // was set back. With 100,000 stored, 160,000 is not yet enough and 160,001 is.
  const bool advanced = view.last_ok > stored.last_ok && view.last_ok - stored.last_ok > kTeamViewRefreshMs;
  // Leaving here keeps the old last_ok in the store, so its age adds up over quiet rounds until
  // the refresh is due.
  if (same_but_last_ok(view, stored) && !advanced) return;
  // The text of a busy room is some 160 KB; with no page open it is not
  // written at all (a page asks for the view as it opens).
  const bool listened = app_.has_listeners();
  std::string text;
  if (listened) {
    // Written before the view is moved away, and outside view_mu, so readers do not wait for the
    // text.
    text = write_team_view(view, /*with_code=*/false, last_view_bytes_);
    last_view_bytes_ = text.size();
  }
  {
    std::lock_guard<std::mutex> lock(team_.view_mu);
    team_.view = std::move(view);
  }
  // Announced after storing, so a page that reacts by asking for the view gets this one.
  if (listened) app_.emit_event_text("rozid://team", text);
  // Takes view_mu itself, so the scope above must have released it.
  const uint32_t waiting = other_pc_waiting(team_);
  if (waiting != last_waiting_count_) {
    last_waiting_count_ = waiting;
    broadcast_state(core_, app_);  // the tray's count of other PCs' requests
  }
}

void TeamLoop::round() {
  // Goes before this round's publish: for the same room and member, a DELETE sent later would
  // remove the new entry.
  carry_out_leaves();

  // Commands may change the settings during the round; the copy keeps its steps consistent.
  const Settings settings = settings_copy(core_);
  const std::string member_id = own_member_id(settings);
  TeamView view = build_own_member(settings);
  const TeamView stored = stored_team_view(team_);

  if (!settings.team) {
    room_members_.clear();
    room_version_ = -1;
    // Forgetting the room makes a return to the same one count as new, with its peers reset.
    current_room_.clear();
    publish_.last_fingerprint.clear();
    wait_secs_ = choose_wait(settings, member_id, {});
    finish(std::move(view), stored);
    return;
  }
  const TeamCfg& team = *settings.team;
  Result<RoomKeys> keys = parse_invite_code(team.code);
  // An unreadable code ends the round before any relay call, with the reason shown in the view.
  if (!keys.ok()) {
    view.error = keys.error();
    wait_secs_ = choose_wait(settings, member_id, {});
    finish(std::move(view), stored);
    return;
  }
  if (keys->room != current_room_) {
    room_members_.clear();
    // A new room starts from the pins saved with its config, not from those of the last room.
    peers_.reset(team.pins);
    room_version_ = -1;
    publish_.last_fingerprint.clear();
    current_room_ = keys->room;
  }
  const std::string token = derive_room_token(keys->key);
  const uint64_t round_time = now();

  // This PC's snapshot with the items it addresses to others.
  const LocalState local = copy_local_state(core_, cost_);
  Outgoing outgoing = collect_outgoing(team, member_id, stored, local, round_time);
  Snapshot snapshot = build_own_snapshot(settings, member_id, view, local, std::move(outgoing),
                                         round_time < publish_.feeds_paused_until);
  PublishTarget target;
  target.relay = team.relay;
  target.room = keys->room;
  target.room_token = token;
  target.member = member_id;
  target.sign_seed = team.sign_seed;
  // Points into `keys`, so the target must not outlive this round.
  target.room_key = &keys->key;
  target.fail_messages = [this] { fail_oversized_messages(team_); };
  target.wake = [this] { wake_team_loop(team_); };
  target.clock = clock_;
  const PublishOutcome published = publish_own_snapshot(std::move(snapshot), round_time, target, publish_);
  // Otherwise the old value stays: a PUT whose stamp has not been read yet can still be measured
  // later.
  if (published.kind == PublishOutcome::Kind::kDone) put_time_ = published.put_time;

  std::optional<std::string> error;
  if (published.kind == PublishOutcome::Kind::kFailed) error = published.error;
  // Read even when publishing failed, so the other members stay current; the publish error is then
  // the one shown.
  RelayRoomRead read = relay_get_room(team.relay, keys->room, token, room_version_);
  bool fresh = false;
  switch (read.kind) {
    case RelayRoomRead::Kind::kUnchanged: break;
    case RelayRoomRead::Kind::kList:
      room_version_ = static_cast<int64_t>(read.list.version);
      room_members_ = std::move(read.list.members);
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
      // A PUT at 100,500 here, stamped 100,000 by the relay, gives 500; at 101,000 here the
      // relay's time is then taken as 100,500. The offset is negative when this PC runs behind.
      relay_clock_offset_ = static_cast<int64_t>(put_time_) - static_cast<int64_t>(m.at);
      // Each PUT is measured once.
      put_time_ = 0;
      break;
    }
  }
  const int64_t relay_now_signed = static_cast<int64_t>(now()) - relay_clock_offset_;
  // An offset larger than the clock gives 0 instead of wrapping.
  const uint64_t relay_now = relay_now_signed < 1 ? 0 : static_cast<uint64_t>(relay_now_signed);

  // Judged anew even when the list is unchanged or the read failed, since relay_now moves on.
  std::vector<TeamMember> members =
      read_members(room_members_, keys->key, member_id, view.my_pk, relay_now, peers_);
  // Needs `members` before they are moved into the view.
  take_addressed(team, member_id, members, read.kind != RelayRoomRead::Kind::kFailed);
  save_pins(team.code);

  view.members = std::move(members);
  // A failed round keeps the time of the last good one.
  view.last_ok = error ? stored.last_ok : now();
  view.error = error;
  wait_secs_ = choose_wait(settings, member_id, view.members);
  finish(std::move(view), stored);
}

// The lambdas hold references, so all four arguments must outlive the returned reach.
TeamReach app_team_reach(Core& core, AppHandle& app, Chats& chats, Terms& terms) {
  TeamReach reach;
  reach.deliver = [&core, &app, &chats, &terms](const RemoteDelivery& msg) {
    return deliver_remote_message(core, app, chats, terms, msg);
  };
  reach.load = [&core](const std::string& session_id, std::optional<uint64_t> known) {
    TranscriptRead out;
    Result<Transcript> t = load_transcript(core, session_id, known);
    // `ok` is set only after a successful load.
    if (!t.ok()) return out;
    out.ok = true;
    out.unchanged = t->unchanged;
    out.size = t->size;
    out.lines = std::move(t->messages);
    return out;
  };
  return reach;
}

std::unique_ptr<Worker> start_team_worker(Core& core, CostState& cost, TeamState& team, AppHandle& app,
                                          TeamReach reach) {
  auto [sender, receiver] = make_wake_channel();
  {
    std::lock_guard<std::mutex> lock(team.wake_mu);
    team.wake = std::move(sender);
  }
  auto rx = std::make_shared<WakeReceiver>(std::move(receiver));
  return std::make_unique<Worker>(
      "velmora-team",
      [&core, &cost, &team, &app, rx, reach = std::move(reach)](StopSignal& stop) {
        // Built on the worker's thread, which alone runs its rounds.
        TeamLoop loop(core, cost, team, app, {}, reach);
        for (;;) {
          const auto wait = std::chrono::seconds(loop.wait_secs());
          const WakeOutcome got = rx->wait_until(std::chrono::steady_clock::now() + wait);
          // Checked before the round, so a stop that arrives during the wait starts no further
          // relay calls.
          if (stop.requested()) return;
          // No sender is left: sleep the wait out rather than run round after round.
          if (got == WakeOutcome::kClosed && !stop.sleep_for(wait)) return;
          loop.round();
        }
      },
      [&team] {
        // Declared before the lock, so the sender is destroyed after wake_mu is released.
        std::optional<WakeSender> gone;
        std::lock_guard<std::mutex> lock(team.wake_mu);
        gone.swap(team.wake);
      });
}

}  // namespace velmora
