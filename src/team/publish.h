// Publishing this PC's snapshot once per round of the team loop: the
// snapshot built from the local state (sessions, costs, usage windows, held
// requests offered to approvers, the items addressed to other members), names
// masked when the team does not share them, and the publish rule: a
// fingerprint of the snapshot without its time decides whether anything
// changed; unchanged it goes out once a minute, changed in the same round;
// signed, sealed with the room key, kept under the relay's size limit and put
// into this PC's entry. Runs on the team loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/adventurer.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "crypto/secret.h"
#include "team/snapshot.h"
#include "team/team_view.h"

namespace velmora {

// A sealed snapshot this long or longer is too big for the relay.
inline constexpr std::size_t kMaxSealedChars = 900'000;
inline constexpr uint64_t kRepublishAfterMs = 60'000;
inline constexpr uint64_t kFeedPauseMs = 60'000;
inline constexpr std::size_t kMaxAsks = 12;

// What the round copies of the local state, each under its own lock (the
// session list and the cost totals together, sessions first).
struct LocalState {
  std::vector<Adventurer> sessions;
  double today_krw = 0;
  double month_krw = 0;
  std::map<std::string, OJson> limits;  // account label -> usage windows
};
LocalState copy_local_state(Core& core, CostState& cost);

// The items this PC addresses to other members in this round; the team's
// decisions, messages, receipts, watches and feeds fill them.
struct Outgoing {
  std::vector<RemoteDecision> decisions;
  std::vector<RemoteMsg> msgs;
  std::vector<RemoteAck> acks;
  std::vector<RemoteWatch> watch;
  std::vector<RemoteFeed> feeds;
};

// The text by which other PCs name a local session: the first 4 bytes of
// SHA-256 of its id, as 8 lower-case hex digits.
std::string session_key(std::string_view session_id);

// With sharing on the label unchanged; off, "기본" stays and any other label
// becomes "계정 {n}", n its 1-based place in `accounts` (0 when absent).
std::string share_account_label(const std::string& label, bool share, const std::vector<std::string>& accounts);

// Every session's account label and every usage-window account, sorted by
// bytes, each once.
std::vector<std::string> account_list(const LocalState& local);

// The sessions as other PCs see them: leaving ones left out, names masked
// when sharing is off.
std::vector<SessionSnap> build_session_snaps(const LocalState& local, bool share);

// The round's snapshot, "at" 0 and without "pk" and "sig". Held requests are
// offered as asks only when the team has approvers; the feeds stay out while
// `feeds_paused`.
Snapshot build_own_snapshot(const Settings& settings, const std::string& member_id, const TeamView& base,
                            const LocalState& local, Outgoing outgoing, bool feeds_paused);

// The publishing memory of the team loop.
struct PublishMemory {
  std::string last_fingerprint;  // 16 bytes of the last accepted snapshot; empty: none (publish next round)
  uint64_t last_publish_at = 0;
  uint64_t feeds_paused_until = 0;
};

struct PublishOutcome {
  enum class Kind { kNotNeeded, kDone, kFailed };
  Kind kind = Kind::kNotNeeded;
  std::string error;      // with kFailed
  uint64_t put_time = 0;  // with kDone: the wall clock right after the upload
};

// What publishing needs besides the snapshot. `fail_messages` records every
// queued message as failed (too big to send); `wake` wakes the loop; `clock`
// reads the wall clock.
struct PublishTarget {
  std::string relay;
  std::string room;
  std::string room_token;
  std::string member;
  std::string sign_seed;
  const crypto::Key32* room_key = nullptr;
  std::function<void()> fail_messages;
  std::function<void()> wake;
  std::function<uint64_t()> clock;
};

// The publish rule: nothing sent when the fingerprint is the last one's and
// at most a minute passed since; otherwise signed and sealed (without feeds,
// then without messages, while the sealed text stays too long), put, and on
// success remembered. A size refusal (the relay's status says so) fails the
// queued messages, pauses feeds for a minute, wakes the loop and forgets the
// fingerprint; any other failure keeps the memory, so the next round tries
// again.
PublishOutcome publish_own_snapshot(Snapshot snapshot, uint64_t now, const PublishTarget& target,
                                    PublishMemory& memory);

}  // namespace velmora
