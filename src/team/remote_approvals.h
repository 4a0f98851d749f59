// Answering held requests across PCs. On the approver's side: the asks of
// members that let this PC approve are noticed (a desktop notice for each new
// one, five per member a minute at most), the user's answer goes out as a
// decision with `team_decide`, and the asking PC's receipt ends it with
// "rozid://remote-ack". On the asking side: a decision is applied through the
// gate's own `decide` with the channel "team" only when its sender is a
// verified, online member named in this PC's approvers, it is addressed to
// this PC, it is "allow" or "deny" (never "always") and it was made within
// the window around the sender's snapshot time; each is handled once and
// answered with a receipt.
//
// `team_decide` runs on a command thread; the loop steps on the team thread,
// which alone owns `ApprovalMemory`. Locks are taken one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "core/core.h"
#include "core/decision.h"
#include "team/team_state.h"
#include "team/team_view.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kDecideAllowOrDeny = "결재·반려만 할 수 있어요";
inline constexpr const char* kDecideNotOffered = "이미 끝났거나 이 PC 에 맡기지 않은 결재예요";
inline constexpr const char* kRemoteRequestOver = "그 요청은 이미 끝났어요(터미널에서 먼저 답했거나 세션이 닫힘)";

// Outgoing decisions, messages and receipts live this long.
inline constexpr uint64_t kOutgoingLifeMs = 300'000;
// An addressed item counts when its time is at most this much before its
// sender's snapshot time, or at most kItemAheadMs after it.
inline constexpr uint64_t kItemPastMs = 300'000;
inline constexpr uint64_t kItemAheadMs = 60'000;
inline constexpr std::size_t kAskNoticesPerMinute = 5;
inline constexpr std::size_t kSeenAsksKept = 500;
inline constexpr std::size_t kAppliedDecisionsKept = 200;

// Whether an item made at `item_at` belongs to a snapshot stamped `snapshot_at`.
bool within_item_window(uint64_t item_at, uint64_t snapshot_at);

// Queues the user's answer to member's ask `rid` ("allow" or "deny") unless
// that member does not offer it to this PC in the last round's view. Takes
// the view lock, then the decisions lock; wakes the team loop.
Status team_decide(TeamState& team, std::string_view member, std::string_view rid, std::string_view decision,
                   uint64_t now);

// What the approval steps keep between rounds, on the team thread only.
struct ApprovalMemory {
  std::set<std::string> seen_asks;
  bool notify_enabled = false;
  std::map<std::string, std::deque<uint64_t>> notice_times;  // member id -> times of notices
  std::deque<std::string> applied;                           // rids of handled decisions, oldest first
};

// Notices the asks first seen in this round. The asks on offer when the loop
// starts, or after the seen set overflowed, are recorded without a notice;
// notices start only after a round whose room read succeeded, so a first
// read that fails cannot make every ask on offer look new later.
using AskNotice = std::function<void(const std::string& label, const std::string& tool, const std::string& summary)>;
void notify_remote_asks(const std::vector<TeamMember>& members, ApprovalMemory& memory, uint64_t now, bool read_ok,
                        const AskNotice& notice);

// Applies the decisions addressed to this PC; each handled one gets a
// receipt in `acks_out`. `decide` settles a request id (allow or deny only);
// `decided` tells the UI (approver's display name, "allow"/"deny"). True when
// any decision was handled, so the receipts should go out at once.
using RemoteDecide = std::function<Status(uint64_t req_id, DecisionKind kind)>;
using RemoteDecided = std::function<void(const std::string& from, const std::string& decision)>;
bool apply_remote_decisions(Core& core, TeamState& team, const std::vector<TeamMember>& members, const TeamCfg& cfg,
                            const std::string& own_id, ApprovalMemory& memory, uint64_t now, const RemoteDecide& decide,
                            const RemoteDecided& decided);

// The receipts of `member` for this PC's decisions: each matching decision
// leaves `sent_decisions` and its outcome is handed to `acked` (the payload
// of "rozid://remote-ack").
void take_decision_acks(TeamState& team, const TeamMember& member, const std::string& own_id,
                        const std::function<void(const OJson&)>& acked);

// Prunes `sent_decisions` (older than five minutes) and returns what stays,
// as the snapshot's decisions.
std::vector<RemoteDecision> outgoing_decisions(TeamState& team, uint64_t now);

// Prunes `acks_out` (older than five minutes, then the newest 40) and
// returns what stays.
std::vector<RemoteAck> outgoing_acks(TeamState& team, uint64_t now);

// Appends one receipt to `acks_out`, its error cut to 200 characters.
void add_ack(TeamState& team, const std::string& to, const std::string& rid, bool ok,
             const std::optional<std::string>& err, uint64_t now);

}  // namespace velmora
