// Reading the members of a room once per round: every relay entry opened
// with the room key, read, checked against the member it claims to be, its
// signature verified against the key pinned for that member id (pinned at
// first use), an older snapshot than one already accepted marked stale, what
// is kept cut to the receive limits, online judged on the relay's clock, the
// list ordered and the rights flags set. The memory this needs between rounds
// lives on the team loop's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "team/member_keys.h"
#include "team/relay_client.h"
#include "team/team_view.h"

namespace velmora {

// An entry the relay updated less than this long ago (relay clock) is online.
inline constexpr uint64_t kOnlineWindowMs = 150'000;
// A snapshot stamped further than this ahead of the relay's stamp of its
// entry is refused as stale: its time would hold back every later one.
inline constexpr uint64_t kMaxSnapshotAheadMs = 300'000;

// What reading keeps from round to round, reset when the room changes.
struct PeerMemory {
  std::map<std::string, std::string> pin_map;  // member id -> public key text
  std::map<std::string, uint64_t> newest_at;   // member id -> newest accepted "at"
  bool pins_changed = false;

  // The last entry each member id showed and what opening it gave: an entry
  // whose iv and blob are the same bytes again is not opened, read and
  // verified again (a quiet room shows the same entries round after round).
  // Another member's snapshot is kept already cut to the received limits,
  // which are applied once, when it is read; this PC's own is kept whole.
  struct Opened {
    std::string iv;
    std::string blob;
    bool mine = false;         // read as this PC's own entry
    SharedSnapshot snapshot;   // none: it did not open or read
    SignatureCheck signature;  // of the snapshot, when there is one
  };
  std::map<std::string, Opened> opened;

  // A new room: the pins as the settings hold them, nothing seen yet.
  void reset(const std::map<std::string, std::string>& pins);
};

// The round's member list from the room's entries, in the order of the team
// view: this PC first, then the busiest (waiting requests and open questions
// of "ok" and "unsigned" members), then by display name (members without a
// snapshot first), else the relay's order. Trust, from the first that holds:
// the blob does not open or read: "" (no snapshot); the snapshot names another
// member: "forged"; its signature fails: "forged"; unsigned while the member
// id is pinned: "forged"; unsigned: "unsigned"; signed by another key than
// the pin: "changed"; older than the newest accepted, or stamped more than
// kMaxSnapshotAheadMs ahead of its entry: "stale"; else "ok" (a first key is
// pinned). Only "ok" snapshots move a member's newest time.
std::vector<TeamMember> read_members(const std::vector<RelayMember>& entries, const crypto::Key32& room_key,
                                     const std::string& own_id, const std::string& own_pk, uint64_t relay_now,
                                     PeerMemory& memory);

// Cuts another member's snapshot to what this PC keeps: names, sessions and
// their texts, stamina, key lists and the addressed lists.
void limit_peer_snapshot(Snapshot& snapshot);

}  // namespace velmora
