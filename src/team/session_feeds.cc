/*
 * Both ends of watching a session meet here. On the watching PC, team_watch edits the watch list,
 * outgoing_watches turns it into requests, take_in_feeds opens the replies into received_feeds,
 * and team_feed joins the stored feed with message states for the UI. On the watched PC,
 * collect_watch_requests picks the requests to honour and serve_watches answers them with sealed
 * feeds, reusing what FeedMemory kept from earlier rounds. Each shared list in TeamState has its
 * own mutex, and no function here holds two at once.
 */
#include "team/session_feeds.h"

#include <algorithm>
#include <mutex>

#include "team/member_keys.h"
#include "team/publish.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// One key form for two maps: in received_feeds `member` is the watched PC, in FeedMemory::sealed
// it is the watcher.
std::string feed_id(const std::string& member, const std::string& session) { return member + "|" + session; }

// All or nothing: one malformed line refuses the whole list, while an empty array gives an empty
// list.
Result<std::vector<Msg>> read_lines(const OJson& value) {
  using R = Result<std::vector<Msg>>;
  if (!value.is_array()) return R::Err("invalid type for `msgs`");
  std::vector<Msg> out;
  for (const OJson& line : value) {
    if (!line.is_object()) return R::Err("invalid type for a line");
    const std::string* role = text_ptr_at(line, "role");
    const std::string* kind = text_ptr_at(line, "kind");
    const std::string* text = text_ptr_at(line, "text");
    const auto ts = line.find("ts");
    const auto error = line.find("error");
    // The types are checked before get<>() below, which would throw on a string and quietly
    // convert a fraction. A negative or fractional `ts` such as 1.5 is refused here.
    if (role == nullptr || kind == nullptr || text == nullptr || ts == line.end() || !ts->is_number_unsigned() ||
        error == line.end() || !error->is_boolean()) {
      return R::Err("missing field of a line");
    }
    bool bad = false;
    Msg m;
    m.role = *role;
    m.kind = *kind;
    m.text = *text;
    // `bad` tells a wrongly typed "tool" from an absent one; only the first is an error.
    m.tool = optional_text_at(line, "tool", bad);
    if (bad) return R::Err("invalid type for `tool`");
    m.ts = ts->get<uint64_t>();
    m.error = error->get<bool>();
    out.push_back(std::move(m));
  }
  return R::Ok(std::move(out));
}

// Requests name a session by its session_key, so each id is put through the same function before
// comparing. Sessions that are leaving, or that have no terminal, chat or typing, count as not
// found. The pointer points into `sessions` and lives only as long as that vector is unchanged.
const Adventurer* served_session(const std::vector<Adventurer>& sessions, const std::string& key) {
  for (const Adventurer& a : sessions) {
    if (a.status == AdventurerStatus::kLeaving) continue;
    if (!a.term && !a.chat && !a.can_type) continue;
    if (session_key(a.id) == key) return &a;
  }
  return nullptr;
}

}  // namespace

OJson feed_lines_json(const std::vector<Msg>& msgs) {
  OJson lines = OJson::array();
  for (const Msg& m : msgs) lines.push_back(msg_json(m));
  return lines;
}

// serve_watches both fingerprints and seals these bytes, so equal feeds must give equal text. The
// time therefore stays out of them and travels in RemoteFeed.
std::string write_dm_feed(const DmFeed& feed) {
  OJson o = OJson::object();
  o["msgs"] = feed_lines_json(feed.msgs);
  o["status"] = feed.status;
  o["tool"] = or_null(feed.tool);
  return dump_compact(o);
}

Result<DmFeed> read_dm_feed(std::string_view text) {
  using R = Result<DmFeed>;
  OJson doc;
  if (!parse_json_no_repeats(text, doc, "") || !doc.is_object()) return R::Err("unreadable");
  const auto msgs = doc.find("msgs");
  const std::string* status = text_ptr_at(doc, "status");
  if (msgs == doc.end() || status == nullptr) return R::Err("missing field");
  Result<std::vector<Msg>> lines = read_lines(*msgs);
  if (!lines.ok()) return R::Err(lines.error());
  bool bad = false;
  // Braced initialisers run left to right and finish before the next line, so `bad` is settled
  // when it is tested.
  DmFeed feed{std::move(lines).value(), *status, optional_text_at(doc, "tool", bad)};
  if (bad) return R::Err("invalid type for `tool`");
  return R::Ok(std::move(feed));
}

void team_watch(TeamState& team, const std::string& member, const std::string& session, bool on) {
  {
    std::lock_guard<std::mutex> lock(team.watches_mu);
    std::vector<WatchPair>& w = team.watches;
    const WatchPair pair{member, session};
    // Erasing first keeps each pair single and lets a repeated "on" move it to the newest place.
    w.erase(std::remove(w.begin(), w.end(), pair), w.end());
    if (on) {
      w.push_back(pair);
      // The oldest go first: with A, B, C watched and D added, 4 - 3 = 1 entry leaves the front
      // and B, C, D remain.
      if (w.size() > kMaxWatches) w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(w.size() - kMaxWatches));
    }
  }
  // Called after the lock is released, because the loop needs watches_mu itself to build its
  // requests.
  wake_team_loop(team);
}

// The three parts are copied under three locks in turn, so they may come from slightly different
// moments, and the JSON is built with no lock held.
OJson team_feed(TeamState& team, const std::string& member, const std::string& session) {
  std::optional<ReceivedFeed> feed;
  {
    std::lock_guard<std::mutex> lock(team.feeds_mu);
    const auto it = team.received_feeds.find(feed_id(member, session));
    if (it != team.received_feeds.end()) feed = it->second;
  }
  std::map<std::string, MsgResult> results;
  {
    std::lock_guard<std::mutex> lock(team.results_mu);
    results = team.msg_results;
  }
  std::vector<std::string> sending;
  {
    std::lock_guard<std::mutex> lock(team.msgs_mu);
    for (const RemoteMsg& m : team.sent_msgs) {
      if (m.to == member && m.session == session) sending.push_back(m.rid);
    }
  }
  OJson sent = OJson::array();
  for (const std::string& rid : sending) sent.push_back(OJson{{"rid", rid}, {"state", "sending"}, {"err", nullptr}});
  // Unlike the "sending" entries, results are not filtered by member or session; they are told
  // apart by rid.
  for (const auto& [rid, r] : results) {
    sent.push_back(OJson{{"rid", rid}, {"state", r.ok ? "ok" : "err"}, {"err", or_null(r.err)}});
  }
  OJson out = OJson::object();
  // With no feed stored the object keeps its shape: empty msgs and status, null tool, and `at` 0.
  out["msgs"] = feed ? feed_lines_json(feed->msgs) : OJson::array();
  out["status"] = feed ? feed->status : std::string();
  out["tool"] = feed ? or_null(feed->tool) : OJson(nullptr);
  out["at"] = feed ? feed->at : 0;
  out["sent"] = std::move(sent);
  return out;
}

std::vector<WatchRequest> collect_watch_requests(const std::string& own_id, const std::vector<TeamMember>& members,
                                                 const std::vector<std::string>& talkers) {
  std::vector<WatchRequest> out;
  for (const TeamMember& m : members) {
    // The key must be present, since it is looked up in `talkers` below and later used to seal the
    // feed.
    if (m.me || m.trust != "ok" || !m.online || !m.snapshot || !m.snapshot->pk) continue;
    // Only a PC that may talk into this PC's sessions may watch them.
    if (std::find(talkers.begin(), talkers.end(), *m.snapshot->pk) == talkers.end()) continue;
    std::size_t from_member = 0;
    for (const RemoteWatch& w : m.snapshot->watch) {
      if (w.to != own_id) continue;
      // Only requests addressed to this PC are counted, and a member's fourth ends its turn. Two
      // members with three each reach the total of six, so the order of `members` decides who is
      // served.
      if (from_member++ >= kMaxWatches) break;
      out.push_back(WatchRequest{m.member, *m.snapshot->pk, w.session});
      if (out.size() >= kMaxWatchesServed) return out;
    }
  }
  return out;
}

// Walks from the newest line back until a limit is met, then reverses. Lengths are in characters,
// not bytes.
std::vector<Msg> choose_feed_lines(const std::vector<Msg>& lines) {
  std::vector<Msg> taken;
  std::size_t total = 0;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Skipped before the limits are tested, so thinking takes up none of the 14 places.
    if (it->kind == "thinking") continue;
    if (taken.size() >= kFeedLines || total >= kFeedChars) break;
    // The break above keeps `total` below kFeedChars, so the subtraction cannot wrap. Three long
    // lines cut to 1500 plus the ellipsis make 4503; the fourth may then have 1497, and with its
    // own ellipsis the total ends at 6001.
    const std::size_t limit = std::min(kFeedLineChars, kFeedChars - total);
    Msg m = *it;
    if (utf8_length(m.text) > limit) m.text = std::string(utf8_prefix(m.text, limit)) + "\u2026";
    total += utf8_length(m.text);
    taken.push_back(std::move(m));
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

std::vector<RemoteFeed> serve_watches(const std::vector<WatchRequest>& requests,
                                      const std::vector<Adventurer>& sessions, const std::string& sign_seed,
                                      FeedMemory& memory, uint64_t now, const LoadLines& load) {
  std::vector<RemoteFeed> feeds;
  for (const WatchRequest& r : requests) {
    const Adventurer* a = served_session(sessions, r.session);
    if (a == nullptr) continue;
    std::vector<Msg> lines;
    // The size cached with the lines goes to `load`, which can then answer "unchanged" instead of
    // reading again. If the read fails, `lines` stays empty and the feed still carries status and
    // tool.
    const auto cached = memory.transcripts.find(a->id);
    const std::optional<uint64_t> known =
        cached != memory.transcripts.end() ? std::optional<uint64_t>(cached->second.first) : std::nullopt;
    if (load) {
      TranscriptRead read = load(a->id, known);
      if (read.ok && read.unchanged && cached != memory.transcripts.end()) {
        lines = cached->second.second;
      } else if (read.ok && !read.unchanged) {
        // The copy has to come before the next line moves the lines into the cache.
        lines = read.lines;
        memory.transcripts[a->id] = {read.size, std::move(read.lines)};
      }
    }
    const DmFeed feed{choose_feed_lines(lines), adventurer_status_word(a->status), a->tool};
    const std::string bytes = write_dm_feed(feed);
    // Taken over the plaintext, because the finished feed also holds `now` and would differ every
    // round.
    const std::string fingerprint = sha256_digest(bytes).substr(0, 16);
    const std::string id = feed_id(r.member, r.session);
    const auto stored = memory.sealed.find(id);
    if (stored != memory.sealed.end() && stored->second.first == fingerprint) {
      // The stored feed goes out with its old `at`, by which take_in_feeds on the watcher's side
      // knows it has it already.
      feeds.push_back(stored->second.second);
      continue;
    }
    const Result<crypto::Key32> key = derive_dm_key(sign_seed, r.pk);
    // A failed key or seal skips this request alone; nothing is remembered, so the next round
    // tries again.
    if (!key.ok()) continue;
    Result<SealedBlob> sealed = seal_blob(*key, bytes);
    if (!sealed.ok()) continue;
    RemoteFeed out{r.member, r.session, now, sealed->iv, std::move(sealed->blob)};
    memory.sealed[id] = {fingerprint, out};
    feeds.push_back(std::move(out));
  }
  // Safe for this round's feeds, which hold their own copies; the next round simply reads the
  // transcripts in full.
  if (memory.transcripts.size() > kTranscriptsCached) memory.transcripts.clear();
  return feeds;
}

void take_in_feeds(TeamState& team, const TeamMember& member, const std::string& own_id, const std::string& sign_seed,
                   std::vector<OJson>& notes) {
  if (member.me || member.trust != "ok" || !member.snapshot || !member.snapshot->pk) return;
  std::vector<WatchPair> watches;
  {
    std::lock_guard<std::mutex> lock(team.watches_mu);
    watches = team.watches;
  }
  if (watches.empty()) return;
  for (const RemoteFeed& f : member.snapshot.feeds()) {
    if (f.to != own_id) continue;
    // A feed for a session that is not, or no longer, watched here is dropped unopened.
    if (std::find(watches.begin(), watches.end(), WatchPair{member.member, f.session}) == watches.end()) continue;
    const std::string id = feed_id(member.member, f.session);
    {
      std::lock_guard<std::mutex> lock(team.feeds_mu);
      const auto it = team.received_feeds.find(id);
      // The same `at` means this feed is already stored, which saves deriving the key and opening
      // the blob.
      if (it != team.received_feeds.end() && it->second.at == f.at) continue;
    }
    // Key, opening and reading run without feeds_mu, so team_feed is not held up. If one fails,
    // the earlier feed stays and no note is made.
    const Result<crypto::Key32> key = derive_dm_key(sign_seed, *member.snapshot->pk);
    if (!key.ok()) continue;
    const Result<std::string> plain = open_blob(*key, f.iv, f.blob);
    if (!plain.ok()) continue;
    Result<DmFeed> feed = read_dm_feed(*plain);
    if (!feed.ok()) continue;
    {
      std::lock_guard<std::mutex> lock(team.feeds_mu);
      team.received_feeds[id] = ReceivedFeed{std::move(feed->msgs), std::move(feed->status), std::move(feed->tool), f.at};
    }
    notes.push_back(OJson{{"member", member.member}, {"session", f.session}});
  }
}

void finish_feeds(TeamState& team) {
  std::lock_guard<std::mutex> lock(team.feeds_mu);
  // This forgets the stored `at` values too, so feeds still watched are opened and noted again on
  // the next pass.
  if (team.received_feeds.size() > kReceivedFeedsKept) team.received_feeds.clear();
}

std::vector<RemoteWatch> outgoing_watches(TeamState& team) {
  std::vector<RemoteWatch> out;
  std::lock_guard<std::mutex> lock(team.watches_mu);
  for (const WatchPair& w : team.watches) out.push_back(RemoteWatch{w.member, w.session});
  return out;
}

}  // namespace velmora
