// Watching a session of another PC. The watching PC lists up to three
// sessions (`team_watch`) and publishes a watch request for each; the watched
// PC serves the requests of verified, online members it lets talk into its
// sessions with the newest lines of the session's transcript (at most 14 and
// about 6000 characters, thinking left out), sealed for the watcher alone;
// the watcher keeps the newest feed of each session and tells its UI with
// "rozid://remote-feed". A feed whose content did not change is reused byte
// for byte, so a quiet session leaves the snapshot's fingerprint alone.
//
// The commands run on the main thread; the loop steps on the team thread,
// which alone owns `FeedMemory`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/adventurer.h"
#include "rozid/messages.h"
#include "team/addressed_items.h"
#include "team/team_state.h"
#include "team/team_view.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr std::size_t kMaxWatches = 3;
inline constexpr std::size_t kMaxWatchesServed = 6;
inline constexpr std::size_t kFeedLines = 14;
inline constexpr std::size_t kFeedChars = 6000;
inline constexpr std::size_t kFeedLineChars = 1500;
inline constexpr std::size_t kTranscriptsCached = 16;
inline constexpr std::size_t kReceivedFeedsKept = 24;

// The plaintext of a feed.
struct DmFeed {
  std::vector<Msg> msgs;
  std::string status;
  std::optional<std::string> tool;
  bool operator==(const DmFeed&) const = default;
};

// The lines as a JSON array of message objects.
OJson feed_lines_json(const std::vector<Msg>& msgs);
// {"msgs":[...],"status":...,"tool":...}, compact.
std::string write_dm_feed(const DmFeed& feed);
// Strict: "msgs" and "status" required (each line with its five required
// keys), "tool" optional; a repeated key or anything after the object refused.
Result<DmFeed> read_dm_feed(std::string_view text);

// Adds, moves to the newest place or removes a watched session; wakes the loop.
void team_watch(TeamState& team, const std::string& member, const std::string& session, bool on);

// The stored feed of one watched session and the state of this PC's messages.
OJson team_feed(TeamState& team, const std::string& member, const std::string& session);

// One watch request addressed to this PC.
struct WatchRequest {
  std::string member;
  std::string pk;
  std::string session;
};
std::vector<WatchRequest> collect_watch_requests(const std::string& own_id, const std::vector<TeamMember>& members,
                                                 const std::vector<std::string>& talkers);

// The newest lines that go out, oldest first.
std::vector<Msg> choose_feed_lines(const std::vector<Msg>& lines);

// What serving keeps between rounds, on the team thread only.
struct FeedMemory {
  std::map<std::string, std::pair<uint64_t, std::vector<Msg>>> transcripts;  // session id -> (size, lines)
  std::map<std::string, std::pair<std::string, RemoteFeed>> sealed;          // feed id -> (fingerprint, feed)
};

// A transcript read: its lines and size, "unchanged" when `known_size`
// still matched, or an error.
struct TranscriptRead {
  bool ok = false;
  bool unchanged = false;
  uint64_t size = 0;
  std::vector<Msg> lines;
};
using LoadLines = std::function<TranscriptRead(const std::string& session_id, std::optional<uint64_t> known_size)>;

// The round's feeds for the requests, from the round's copy of the sessions.
std::vector<RemoteFeed> serve_watches(const std::vector<WatchRequest>& requests,
                                      const std::vector<Adventurer>& sessions, const std::string& sign_seed,
                                      FeedMemory& memory, uint64_t now, const LoadLines& load);

// Takes in the feeds `member` addresses to this PC for watched sessions;
// notes the event payload of each stored one.
void take_in_feeds(TeamState& team, const TeamMember& member, const std::string& own_id, const std::string& sign_seed,
                   std::vector<OJson>& notes);

// After the pass: 25 or more stored feeds are dropped all at once.
void finish_feeds(TeamState& team);

// The snapshot's watch requests, one per watched session.
std::vector<RemoteWatch> outgoing_watches(TeamState& team);

}  // namespace velmora
