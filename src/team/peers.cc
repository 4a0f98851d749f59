/*
 * Turns a room's relay entries into the sorted member list with trust, online state and rights.
 * read_members opens an entry only when its bytes changed, cuts other members' snapshots and keeps
 * the result in PeerMemory; judge then runs on the kept result every round, against the pins and
 * newest times in that same memory. Sorting and rights come last because both depend on the trust
 * just given.
 */
#include "team/peers.h"

#include <algorithm>

#include "team/member_keys.h"
#include "util/read_padding.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Receive limits: they bound what one peer can make this PC keep and show. Text limits go through
// utf8_prefix; the others count list entries.
constexpr std::size_t kMaxNameChars = 40;
constexpr std::size_t kMaxSessions = 60;
constexpr std::size_t kMaxSessionKeyChars = 16;
constexpr std::size_t kMaxLabelChars = 80;
constexpr std::size_t kMaxAccountChars = 40;
constexpr std::size_t kMaxAgentChars = 24;
constexpr std::size_t kMaxStatusChars = 16;
constexpr std::size_t kMaxToolChars = 40;
constexpr std::size_t kMaxStaminaEntries = 12;
constexpr std::size_t kMaxKeyList = 64;

void cut(std::string& text, std::size_t chars) { text.resize(utf8_prefix(text, chars).size()); }

void cut(std::optional<std::string>& text, std::size_t chars) {
  if (text) cut(*text, chars);
}

template <typename T>
void keep_first(std::vector<T>& items, std::size_t n) {
  // The test matters: resize alone would fill a shorter list up with empty items.
  if (items.size() > n) items.resize(n);
}

// Example: one session with 2 waiting and an open question, another with 1 waiting, score 4.
// Members judged "forged", "changed" or "stale" score 0, so their content cannot lift them in the
// list.
uint32_t busy_score(const TeamMember& m) {
  if (!m.snapshot || (m.trust != "ok" && m.trust != "unsigned")) return 0;
  uint32_t score = 0;
  for (const SessionSnap& s : m.snapshot->sessions) score += s.waiting + (s.question ? 1 : 0);
  return score;
}

bool listed(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The trust of one opened, read snapshot; pins and freshness move as it says.
std::string judge(const RelayMember& entry, const Snapshot& snap, const SignatureCheck& signature, PeerMemory& memory) {
  // Comes before the signature outcome: a validly signed snapshot copied into another member's
  // entry is still refused.
  if (snap.member != entry.member) return "forged";
  using O = SignatureCheck::Outcome;
  const auto pin = memory.pin_map.find(entry.member);
  switch (signature.outcome) {
    case O::kBad: return "forged";
    // A member id that once signed stays signed: an unsigned snapshot under
    // it was written by someone without its key.
    case O::kUnsigned: return pin != memory.pin_map.end() ? "forged" : "unsigned";
    case O::kVerified: break;
  }
  // Returns without touching the pin, so the first key stays in force and the new one is refused
  // again next round.
  if (pin != memory.pin_map.end() && pin->second != signature.pk) return "changed";
  // The first comparison keeps the unsigned subtraction from wrapping. A snapshot 300,000 ms ahead
  // passes, one 300,001 ms ahead is stale.
  if (snap.at > entry.at && snap.at - entry.at > kMaxSnapshotAheadMs) return "stale";
  const auto newest = memory.newest_at.find(entry.member);
  // Strictly older only: an unchanged entry is judged again each round with an equal time and must
  // stay "ok".
  if (newest != memory.newest_at.end() && snap.at < newest->second) return "stale";
  if (pin == memory.pin_map.end()) {
    // Reached only after every refusal above, so a stale snapshot never pins a key.
    memory.pin_map.emplace(entry.member, signature.pk);
    memory.pins_changed = true;
  }
  memory.newest_at[entry.member] = snap.at;
  return "ok";
}

}  // namespace

void PeerMemory::reset(const std::map<std::string, std::string>& pins) {
  pin_map = pins;
  newest_at.clear();
  pins_changed = false;
  opened.clear();
}

void limit_peer_snapshot(Snapshot& s) {
  cut(s.name, kMaxNameChars);
  cut(s.machine, kMaxNameChars);
  keep_first(s.sessions, kMaxSessions);
  for (SessionSnap& x : s.sessions) {
    cut(x.key, kMaxSessionKeyChars);
    cut(x.label, kMaxLabelChars);
    cut(x.account, kMaxAccountChars);
    cut(x.agent, kMaxAgentChars);
    cut(x.status, kMaxStatusChars);
    cut(x.tool, kMaxToolChars);
    cut(x.model, kMaxToolChars);
  }
  // Guards the advance below, which must not run past the end.
  if (s.stamina.size() > kMaxStaminaEntries) {
    auto it = s.stamina.begin();
    std::advance(it, kMaxStaminaEntries);
    s.stamina.erase(it, s.stamina.end());
  }
  keep_first(s.approvers, kMaxKeyList);
  keep_first(s.talkers, kMaxKeyList);
  limit_received_items(s);
}

std::vector<TeamMember> read_members(const std::vector<RelayMember>& entries, const crypto::Key32& room_key,
                                     const std::string& own_id, const std::string& own_pk, uint64_t relay_now,
                                     PeerMemory& memory) {
  std::vector<TeamMember> members;
  members.reserve(entries.size());
  for (const RelayMember& entry : entries) {
    TeamMember m;
    m.member = entry.member;
    m.me = entry.member == own_id;
    PeerMemory::Opened& last = memory.opened[entry.member];
    // `mine` counts as a change too: this PC's snapshot is kept whole and others' are cut, so a
    // kept result does not fit the other role.
    if (last.iv != entry.iv || last.blob != entry.blob || last.mine != m.me) {
      // Remembered before opening, so a blob that fails is not tried again until its bytes change.
      // The reset keeps an old snapshot from standing in for it.
      last.iv = entry.iv;
      last.blob = entry.blob;
      last.mine = m.me;
      last.snapshot.reset();
      const Result<std::string> plain = open_blob(room_key, entry.iv, entry.blob);
      if (plain.ok()) {
        Result<CheckedSnapshot> read = read_checked_snapshot(*plain, room_after(*plain));
        if (read.ok()) {
          // The cuts leave "member" and "at", which the judging reads.
          if (!m.me) limit_peer_snapshot(read->snapshot);
          last.snapshot = SharedSnapshot::split_bulk(std::move(read->snapshot));
          last.signature = std::move(read->signature);
        }
      }
    }
    if (last.snapshot) {
      // Judged every round: pins and freshness move between rounds.
      m.trust = judge(entry, *last.snapshot, last.signature, memory);
      m.snapshot = last.snapshot;
    }
    m.unreadable = !m.snapshot;
    // An entry stamped later than `relay_now` counts as age 0 instead of wrapping to a huge age.
    // At 149,999 ms a member is online, at 150,000 no longer.
    const uint64_t age = entry.at > relay_now ? 0 : relay_now - entry.at;
    m.online = age < kOnlineWindowMs;
    members.push_back(std::move(m));
  }

  // Members gone from the room are forgotten, so the memory stays as large as the room.
  std::erase_if(memory.opened, [&](const auto& kv) {
    // Only `opened` shrinks: pins and newest times stay, so a member that leaves and returns is
    // still held to them.
    return std::none_of(entries.begin(), entries.end(), [&](const RelayMember& e) { return e.member == kv.first; });
  });

  std::vector<uint32_t> scores;
  // Indexes are sorted instead of members, so `scores` keeps matching by original position.
  std::vector<std::size_t> order(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    order[i] = i;
    scores.push_back(busy_score(members[i]));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const TeamMember& x = members[a];
    const TeamMember& y = members[b];
    if (x.me != y.me) return x.me;
    if (scores[a] != scores[b]) return scores[a] > scores[b];
    // Members without a snapshot score 0, so they stand after busy ones but ahead of readable ones
    // that also score 0.
    if (x.snapshot.has_value() != y.snapshot.has_value()) return !x.snapshot.has_value();
    if (x.snapshot && y.snapshot) return x.snapshot->name < y.snapshot->name;
    // Two members without a snapshot count as equal, and the stable sort leaves them in the
    // relay's order.
    return false;
  });
  std::vector<TeamMember> sorted;
  sorted.reserve(members.size());
  for (const std::size_t i : order) sorted.push_back(std::move(members[i]));

  for (TeamMember& m : sorted) {
    m.can_approve = m.can_talk = false;
    // Rights need a verified signature; "unsigned" is not enough. An empty `own_pk` is ruled out
    // because it would match an empty text in a peer's list.
    if (m.me || m.trust != "ok" || !m.snapshot || own_pk.empty()) continue;
    m.can_approve = listed(m.snapshot->approvers, own_pk);
    m.can_talk = listed(m.snapshot->talkers, own_pk);
  }
  return sorted;
}

}  // namespace velmora
