// Session watch and feeds without a relay: the watch list, the lines that
// go out, who is served, a quiet session's feed reused byte for byte, and the
// watcher taking in only the feeds it asked for.
#include "team/session_feeds.h"

#include <gtest/gtest.h>

#include "support/team_peers.h"
#include "team/member_keys.h"
#include "team/publish.h"
#include "util/utf8.h"

namespace velmora {
namespace {

using test::Peer;

// Runs a watched PC and its watcher in one process. A watch placed in the watcher's snapshot
// passes collect_watch_requests, serve_watches reads the session through a loader and seals a
// feed, and take_in_feeds opens it on the other side for team_feed to show. FeedMemory carries the
// last feed from one serving to the next, so the order and the times of the calls decide whether a
// feed is reused or made anew.
constexpr uint64_t kNow = 1'800'000'000'000;

// Role, kind, text, tool, time and error flag, in that order: an assistant line without a tool, at
// time 5.
Msg line(std::string text, std::string kind = "text") { return Msg{"assistant", std::move(kind), std::move(text), std::nullopt, 5, false}; }

// Counts characters, not bytes: the "…" added by a cut counts as one.
std::vector<std::size_t> lengths(const std::vector<Msg>& msgs) {
  std::vector<std::size_t> out;
  for (const Msg& m : msgs) out.push_back(utf8_length(m.text));
  return out;
}

TEST(SessionFeeds, TheNewestLinesGoOutWithinTheirLimits) {
  EXPECT_EQ(lengths(choose_feed_lines({line(std::string(1500, 'a'))})), std::vector<std::size_t>{1500});
  const std::vector<Msg> cut = choose_feed_lines({line(std::string(1501, 'a'))});
  // The cut text is again 1501 characters long, 1500 and the "…", so a length alone would not show
  // that anything was cut.
  EXPECT_EQ(cut[0].text, std::string(1500, 'a') + "\u2026");
  // Four of 2000: three cut to 1500 + "…", the fourth to what is left of 6000.
  const std::vector<Msg> four(5, line(std::string(2000, 'b')));
  // Counted from the newest: three lines of 1501 use 4503 of the 6000, which leaves 1497
  // characters and a "…", 1498 in all. The fifth and oldest line finds no room. The result runs
  // oldest first, so the short one leads.
  EXPECT_EQ(lengths(choose_feed_lines(four)), (std::vector<std::size_t>{1498, 1501, 1501, 1501}));
  // Thinking is never sent; the newest fourteen, oldest first; counted in characters.
  std::vector<Msg> many;
  for (int i = 0; i < 20; ++i) many.push_back(line("가" + std::to_string(i)));
  // The newest line of all, yet it takes up none of the fourteen places: what goes out is 6 to 19.
  many.push_back(line("생각", "thinking"));
  const std::vector<Msg> chosen = choose_feed_lines(many);
  ASSERT_EQ(chosen.size(), 14u);
  EXPECT_EQ(chosen.front().text, "가6");
  EXPECT_EQ(chosen.back().text, "가19");
  EXPECT_TRUE(choose_feed_lines({line("x", "thinking")}).empty());
}

TEST(SessionFeeds, TheFeedFormatReadsStrictly) {
  const DmFeed feed{{line("안녕"), Msg{"assistant", "tool", "ls", "Bash", 7, true}}, "questing", "Bash"};
  const std::string bytes = write_dm_feed(feed);
  // The exact bytes fix the order of the fields, and a line without a tool says so with null.
  EXPECT_EQ(bytes,
            R"({"msgs":[{"role":"assistant","kind":"text","text":"안녕","tool":null,"ts":5,"error":false},)"
            R"({"role":"assistant","kind":"tool","text":"ls","tool":"Bash","ts":7,"error":true}],"status":"questing","tool":"Bash"})");
  EXPECT_EQ(read_dm_feed(bytes).value(), feed);
  // Reading is more lenient than writing here: a missing top-level tool counts as none.
  EXPECT_EQ(read_dm_feed(R"({"msgs":[],"status":"idle"})").value(), (DmFeed{{}, "idle", std::nullopt}));
  // In order: a repeated status, no status, a line without its tool and error fields, a second
  // object after the first, and a tool that is a number.
  for (const char* bad : {R"({"msgs":[],"status":"idle","status":"x"})", R"({"msgs":[]})",
                          R"({"msgs":[{"role":"a","kind":"text","text":"t","ts":1}],"status":"idle"})",
                          R"({"msgs":[],"status":"idle"}{})", R"({"msgs":[],"status":"idle","tool":3})"}) {
    EXPECT_FALSE(read_dm_feed(bad).ok()) << bad;
  }
}

TEST(SessionFeeds, TheWatchListKeepsTheNewestThree) {
  TeamState team;
  const auto pairs = [&] {
    std::vector<std::string> out;
    for (const RemoteWatch& w : outgoing_watches(team)) out.push_back(w.to + "/" + w.session);
    return out;
  };
  for (const char* s : {"s1", "s2", "s3"}) team_watch(team, "m", s, true);
  // Watching a session again moves it to the newest place and adds no second entry. That is why s4
  // then pushes out s2 and not s1.
  team_watch(team, "m", "s1", true);
  EXPECT_EQ(pairs(), (std::vector<std::string>{"m/s2", "m/s3", "m/s1"}));
  team_watch(team, "m", "s4", true);
  EXPECT_EQ(pairs(), (std::vector<std::string>{"m/s3", "m/s1", "m/s4"}));
  // Ending a watch that does not exist changes nothing.
  team_watch(team, "m", "zz", false);
  team_watch(team, "m", "s1", false);
  EXPECT_EQ(pairs(), (std::vector<std::string>{"m/s3", "m/s4"}));
  // A watched session without a feed yet still answers in the full shape, with empty values and
  // time 0.
  EXPECT_EQ(dump_compact(team_feed(team, "m", "s3")), R"({"msgs":[],"status":"","tool":null,"at":0,"sent":[]})");
}

// A watched PC (`me`) with one session that takes input, and a watcher.
struct Served {
  Served() {
    Adventurer a;
    a.id = "s-1";
    a.status = AdventurerStatus::kQuesting;
    // The terminal is what lets this session take input; without it no feed is served, as a case
    // below shows.
    a.term = 2;
    a.tool = "Bash";
    sessions = {a};
    TeamMember w = watcher.member(kNow);
    // A watch names the session by its session_key, not by its id.
    w.snapshot.edit().watch = {RemoteWatch{me.id, session_key("s-1")}};
    members = {w};
    talkers = {watcher.pk};
  }
  std::vector<RemoteFeed> serve(uint64_t now) {
    // Requests are filtered first and served second. The loader gets the size known from the last
    // read, or nothing on the first.
    return serve_watches(collect_watch_requests(me.id, members, talkers), sessions, me.seed, memory, now,
                         [&](const std::string&, std::optional<uint64_t> known) {
                           ++loads;
                           TranscriptRead r;
                           r.ok = true;
                           r.size = size;
                           r.unchanged = known && *known == size;
                           // An unchanged transcript comes back without lines, so serve_watches
                           // has to use those it kept; taking these would empty the feed.
                           if (!r.unchanged) r.lines = lines;
                           return r;
                         });
  }
  Peer me{"A"}, watcher{"B"};
  std::vector<Adventurer> sessions;
  std::vector<TeamMember> members;
  std::vector<std::string> talkers;
  FeedMemory memory;
  std::vector<Msg> lines{line("hello")};
  // Stands for the length of the transcript. A test that changes `lines` must change this too, or
  // the loader reports the transcript as unchanged.
  uint64_t size = 10;
  int loads = 0;
};

TEST(SessionFeeds, AQuietSessionRepublishesTheSameBytes) {
  Served s;
  const std::vector<RemoteFeed> first = s.serve(kNow);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].to, s.watcher.id);
  EXPECT_EQ(first[0].at, kNow);
  // Compares the whole feed, so time, nonce and blob are all the first ones although the clock has
  // moved on by two seconds.
  EXPECT_EQ(s.serve(kNow + 2000), first) << "an unchanged session is sealed again";

  // Only the watcher opens it.
  const Result<crypto::Key32> key = derive_dm_key(s.watcher.seed, s.me.pk);
  // The watcher's seed with the watched PC's public key, the opposite halves of those used to
  // seal.
  const DmFeed opened = read_dm_feed(open_blob(*key, first[0].iv, first[0].blob).value()).value();
  EXPECT_EQ(opened, (DmFeed{{line("hello")}, "questing", "Bash"}));

  // A change of status alone is a new version with a new nonce.
  s.sessions[0].status = AdventurerStatus::kAwaiting;
  const std::vector<RemoteFeed> changed = s.serve(kNow + 4000);
  // The size is still 10, so the loader reports no change; the new status alone gives the feed a
  // new time.
  EXPECT_EQ(changed[0].at, kNow + 4000);
  EXPECT_NE(changed[0].iv, first[0].iv);
  // A grown transcript is read again; an unchanged one answers from the cache.
  s.lines.push_back(line("more"));
  // With 10 known and 20 found, the loader hands over the lines again.
  s.size = 20;
  EXPECT_EQ(s.serve(kNow + 6000)[0].at, kNow + 6000);
}

TEST(SessionFeeds, OnlyTalkersThatAreOnlineAndVerifiedAreServed) {
  struct Case {
    const char* why;
    std::function<void(Served&)> spoil;
  };
  // Each case breaks one condition of a setup that is otherwise served. The first four concern the
  // watcher or its request, the last two the session.
  const std::vector<Case> cases = {
      {"not a talker", [](Served& s) { s.talkers.clear(); }},
      {"offline", [](Served& s) { s.members[0].online = false; }},
      {"changed", [](Served& s) { s.members[0].trust = "changed"; }},
      {"for another PC", [](Served& s) { s.members[0].snapshot.edit().watch[0].to = "x"; }},
      {"leaving", [](Served& s) { s.sessions[0].status = AdventurerStatus::kLeaving; }},
      {"no way to talk", [](Served& s) { s.sessions[0].term.reset(); }},
  };
  for (const Case& c : cases) {
    Served s;
    c.spoil(s);
    EXPECT_TRUE(s.serve(kNow).empty()) << c.why;
  }
  // A fourth watch of one member is never served; a failed transcript still sends the status.
  Served s;
  // Four equal watches: they are not merged, so three requests remain and three feeds are made for
  // the same session.
  s.members[0].snapshot.edit().watch.assign(4, RemoteWatch{s.me.id, session_key("s-1")});
  EXPECT_EQ(collect_watch_requests(s.me.id, s.members, s.talkers).size(), 3u);
  // Without a loader there is no transcript to read; the feed then has no lines but keeps status
  // and tool.
  const std::vector<RemoteFeed> none = serve_watches(collect_watch_requests(s.me.id, s.members, s.talkers),
                                                     s.sessions, s.me.seed, s.memory, kNow, nullptr);
  ASSERT_EQ(none.size(), 3u);
  const Result<crypto::Key32> key = derive_dm_key(s.watcher.seed, s.me.pk);
  EXPECT_EQ(read_dm_feed(open_blob(*key, none[0].iv, none[0].blob).value()).value(),
            (DmFeed{{}, "questing", "Bash"}));
}

TEST(SessionFeeds, TheWatcherTakesInOnlyWhatItWatchesOncePerVersion) {
  Served s;
  const RemoteFeed feed = s.serve(kNow)[0];
  TeamState team;  // the watcher's
  TeamMember served = s.me.member(kNow);
  served.snapshot.edit().feeds = {feed};
  std::vector<OJson> notes;
  // The feed is addressed to this watcher and would open, but the watch list is still empty.
  take_in_feeds(team, served, s.watcher.id, s.watcher.seed, notes);
  EXPECT_TRUE(notes.empty()) << "a feed nobody asked for is taken in";

  team_watch(team, s.me.id, feed.session, true);
  take_in_feeds(team, served, s.watcher.id, s.watcher.seed, notes);
  // The same version a second time adds no note, so the UI is not told again on every round.
  take_in_feeds(team, served, s.watcher.id, s.watcher.seed, notes);
  ASSERT_EQ(notes.size(), 1u);
  // The note says only whose session changed; the content is fetched with team_feed.
  EXPECT_EQ(dump_compact(notes[0]), R"({"member":")" + s.me.id + R"(","session":")" + feed.session + R"("})");
  const OJson got = team_feed(team, s.me.id, feed.session);
  EXPECT_EQ(got["status"], "questing");
  EXPECT_EQ(got["at"], kNow);
  EXPECT_EQ(got["msgs"][0]["text"], "hello");

  // A feed sealed for someone else does not open and changes nothing.
  RemoteFeed forged = feed;
  // A later time makes this look like a newer version, so it is not passed over as already taken
  // in.
  forged.at = kNow + 1;
  forged.blob = s.serve(kNow)[0].blob;  // same content
  const Peer other("C");
  TeamMember stranger_view = served;
  // The member id stays the same and so the watch still matches. Only the public key differs, and
  // the key derived from it does not open the blob.
  stranger_view.snapshot.edit().pk = other.pk;
  stranger_view.snapshot.edit().feeds = {forged};
  take_in_feeds(team, stranger_view, s.watcher.id, s.watcher.seed, notes);
  EXPECT_EQ(notes.size(), 1u);
  // Still the first version's time, not kNow + 1: a feed that fails to open must not replace the
  // good one.
  EXPECT_EQ(team_feed(team, s.me.id, feed.session)["at"], kNow);
}

}  // namespace
}  // namespace velmora
