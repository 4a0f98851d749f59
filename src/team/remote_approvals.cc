/*
 * Moves approval answers and their receipts between PCs as lists that go out again and again. An
 * answer queued by team_decide is returned by outgoing_decisions on each call until a matching
 * receipt or its age removes it. The asking PC filters the decisions it reads, settles them and
 * queues receipts in acks_out, which leave by age or count, not by being sent. Since the same
 * items therefore come back round after round, both receiving steps must recognise repeats:
 * ApprovalMemory::applied does it for decisions, the absent sent_decisions entry for receipts.
 */
#include "team/remote_approvals.h"

#include <algorithm>
#include <mutex>

#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kAcksKept = 40;

bool listed(const std::vector<std::string>& keys, const std::string& pk) {
  return std::find(keys.begin(), keys.end(), pk) != keys.end();
}

// A time ahead of `now` gives 0, since the unsigned difference would wrap: now 1000 and at 1500
// must not look ancient and be pruned.
uint64_t age(uint64_t now, uint64_t at) { return now > at ? now - at : 0; }

// The held request a remote id names: the first in list and queue order.
std::optional<uint64_t> request_of(Core& core, const std::string& rid) {
  // Just the id leaves the lock, so `decide` later runs without sessions_mu; the request may be
  // gone by then, which `decide` has to report. An empty share_key is skipped, so an empty rid
  // matches nothing.
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  for (const Adventurer& a : core.sessions.list) {
    for (const PendingRequest& p : a.pending) {
      if (!p.share_key.empty() && p.share_key == rid) return p.req_id;
    }
  }
  return std::nullopt;
}

struct Candidate {
  std::string member;
  std::string from;  // the approver's display name
  std::string rid;
  std::string d;
};

}  // namespace

// Compares before subtracting because the times are unsigned. Both ends count: for a snapshot at
// 1,000,000, items from 700,000 to 1,060,000 are in.
bool within_item_window(uint64_t item_at, uint64_t snapshot_at) {
  if (item_at > snapshot_at) return item_at - snapshot_at <= kItemAheadMs;
  return snapshot_at - item_at <= kItemPastMs;
}

Status team_decide(TeamState& team, std::string_view member, std::string_view rid, std::string_view decision,
                   uint64_t now) {
  // A remote decision never keeps rules: "always" stays the asking PC's own.
  if (decision != "allow" && decision != "deny") return Status::Err(kDecideAllowOrDeny, ErrorKind::kInvalid);
  bool offered = false;
  {
    // The block ends before decisions_mu is taken, so the two locks are never nested here.
    std::lock_guard<std::mutex> lock(team.view_mu);
    for (const TeamMember& m : team.view.members) {
      if (m.member != member || !m.can_approve || !m.snapshot) continue;
      for (const RemoteAsk& a : m.snapshot->asks) offered |= a.rid == rid;
      if (offered) break;
    }
  }
  if (!offered) return Status::Err(kDecideNotOffered, ErrorKind::kConflict);
  {
    std::lock_guard<std::mutex> lock(team.decisions_mu);
    // An earlier answer to the same rid is dropped, so changing one's mind leaves a single entry,
    // the latest.
    std::erase_if(team.sent_decisions,
                  [&](const SentDecision& d) { return age(now, d.at) > kOutgoingLifeMs || d.rid == rid; });
    team.sent_decisions.push_back(
        SentDecision{std::string(member), std::string(rid), std::string(decision), now});
  }
  wake_team_loop(team);
  return Status::Ok();
}

void notify_remote_asks(const std::vector<TeamMember>& members, ApprovalMemory& memory, uint64_t now, bool read_ok,
                        const AskNotice& notice) {
  for (const TeamMember& m : members) {
    if (m.me || !m.can_approve || !m.online || !m.snapshot) continue;
    for (const RemoteAsk& ask : m.snapshot->asks) {
      // Recorded before the two limits below, so an ask that is silenced now is not announced in a
      // later round.
      if (!memory.seen_asks.insert(ask.rid).second) continue;
      if (!memory.notify_enabled) continue;
      // A sliding 60 s window per member: after notices at 0, 10, 20, 30 and 40 s, a new ask at 50
      // s is silent, while one at 61 s passes because the first has left.
      std::deque<uint64_t>& times = memory.notice_times[m.member];
      while (!times.empty() && age(now, times.front()) > 60'000) times.pop_front();
      if (times.size() >= kAskNoticesPerMinute) continue;
      times.push_back(now);
      if (notice) notice(m.snapshot->name + " · " + ask.session, ask.tool, ask.summary);
    }
  }
  // Emptying the set makes the asks still on offer look new, so notices go off too; the next round
  // records them silently, and a successful read turns notices back on at its end.
  if (memory.seen_asks.size() > kSeenAsksKept) {
    memory.seen_asks.clear();
    memory.notify_enabled = false;
  } else if (read_ok) {
    memory.notify_enabled = true;
  }
}

bool apply_remote_decisions(Core& core, TeamState& team, const std::vector<TeamMember>& members, const TeamCfg& cfg,
                            const std::string& own_id, ApprovalMemory& memory, uint64_t now, const RemoteDecide& decide,
                            const RemoteDecided& decided) {
  std::vector<Candidate> candidates;
  for (const TeamMember& m : members) {
    if (m.me || m.trust != "ok" || !m.online || !m.snapshot || !m.snapshot->pk) continue;
    if (!listed(cfg.approvers, *m.snapshot->pk)) continue;
    for (const RemoteDecision& d : m.snapshot->decisions) {
      if (d.to != own_id || (d.d != "allow" && d.d != "deny")) continue;
      // The item is measured against its sender's own snapshot time, so a difference between the
      // two PCs' clocks does not matter.
      if (!within_item_window(d.at, m.snapshot->at)) continue;
      candidates.push_back(Candidate{m.member, m.snapshot->name, d.rid, d.d});
    }
  }
  bool handled = false;
  for (const Candidate& c : candidates) {
    // The rid alone is the key, so the first candidate in member order settles a request.
    if (std::find(memory.applied.begin(), memory.applied.end(), c.rid) != memory.applied.end()) continue;
    // Marked before `decide` runs: a decision that fails is not tried again, and its error travels
    // back in the receipt.
    memory.applied.push_back(c.rid);
    if (memory.applied.size() > kAppliedDecisionsKept) memory.applied.pop_front();
    handled = true;

    // The filter above let through "allow" and "deny" alone, so the other branch can only be a
    // deny.
    const DecisionKind kind = c.d == "allow" ? DecisionKind::kAllow : DecisionKind::kDeny;
    std::optional<std::string> err;
    if (const std::optional<uint64_t> req = request_of(core, c.rid); !req) {
      err = kRemoteRequestOver;
    } else if (Status s = decide(*req, kind); !s.ok()) {
      err = s.error();
    } else if (decided) {
      decided(c.from, c.d);
    }
    add_ack(team, c.member, c.rid, !err, err, now);
  }
  return handled;
}

void take_decision_acks(TeamState& team, const TeamMember& member, const std::string& own_id,
                        const std::function<void(const OJson&)>& acked) {
  if (member.me || member.trust != "ok" || !member.snapshot) return;
  for (const RemoteAck& ack : member.snapshot->acks) {
    if (ack.to != own_id) continue;
    std::optional<SentDecision> found;
    {
      // The entry is moved out under the lock and `acked` is called after its release, so the
      // callback may take decisions_mu itself.
      std::lock_guard<std::mutex> lock(team.decisions_mu);
      auto it = std::find_if(team.sent_decisions.begin(), team.sent_decisions.end(), [&](const SentDecision& d) {
        // The member must match as well as the rid, so a receipt from another PC cannot end this
        // decision.
        return d.rid == ack.rid && d.member == member.member;
      });
      // A receipt seen again in a later snapshot finds no entry and is passed over, so `acked`
      // runs once per decision.
      if (it == team.sent_decisions.end()) continue;
      found = std::move(*it);
      team.sent_decisions.erase(it);
    }
    OJson payload = OJson::object();
    payload["rid"] = ack.rid;
    payload["ok"] = ack.ok;
    payload["err"] = or_null(ack.err);
    payload["pc"] = member.snapshot->machine;
    payload["decision"] = found->decision;
    if (acked) acked(payload);
  }
}

std::vector<RemoteDecision> outgoing_decisions(TeamState& team, uint64_t now) {
  std::vector<RemoteDecision> out;
  std::lock_guard<std::mutex> lock(team.decisions_mu);
  std::erase_if(team.sent_decisions, [&](const SentDecision& d) { return age(now, d.at) > kOutgoingLifeMs; });
  for (const SentDecision& d : team.sent_decisions) out.push_back(RemoteDecision{d.member, d.rid, d.decision, d.at});
  return out;
}

std::vector<RemoteAck> outgoing_acks(TeamState& team, uint64_t now) {
  std::lock_guard<std::mutex> lock(team.acks_mu);
  std::erase_if(team.acks_out, [&](const RemoteAck& a) { return age(now, a.at) > kOutgoingLifeMs; });
  // Receipts are appended in order, so the front holds the oldest: with 43, the first 3 go.
  if (team.acks_out.size() > kAcksKept) {
    team.acks_out.erase(team.acks_out.begin(),
                        team.acks_out.begin() + static_cast<std::ptrdiff_t>(team.acks_out.size() - kAcksKept));
  }
  return team.acks_out;
}

void add_ack(TeamState& team, const std::string& to, const std::string& rid, bool ok,
             const std::optional<std::string>& err, uint64_t now) {
  RemoteAck ack;
  ack.to = to;
  ack.rid = rid;
  ack.ok = ok;
  // The text is kept for a failure alone, and cut by characters so that no UTF-8 sequence is
  // split.
  if (!ok && err) ack.err = std::string(utf8_prefix(*err, kMaxAckErrChars));
  ack.at = now;
  std::lock_guard<std::mutex> lock(team.acks_mu);
  team.acks_out.push_back(std::move(ack));
}

}  // namespace velmora
