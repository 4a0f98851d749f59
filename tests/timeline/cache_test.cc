// The timeline cache file (what loads, what makes the whole file unusable,
// the atomic save) and its incremental update over a Claude folder.
#include "timeline/cache.h"
#include "timeline/line_scan.h"
#include "timeline/update.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/core.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a missing file and an empty one look the same here.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The values are picked to strain the JSON round trip: quotes in cwd, a line break and Hangul in
// an event, negative times in first, spans and goals_at. Fields left at their defaults could be
// lost without a comparison noticing.
FileIdx sample() {
  FileIdx f;
  f.offset = 120;
  f.sid = "s";
  f.cwd = "/w/\"q\"";
  f.branch = "main";
  f.title = "t";
  f.ai_title = "ai";
  f.account = "기본";
  f.first = -5;
  f.last = 9;
  f.spans = {{-5, 1}, {7, 9}};
  f.events = {Ev{-5, "prompt", "줄\n바꿈"}};
  f.goals = {Goal{"1", "a", "pending"}};
  f.goals_at = -1;
  f.goal_seq = 4;
  return f;
}

// The smallest entry that loads. It leaves out ai_title, goals, goals_at and goal_seq, which are
// optional; the rows that must fail differ from it, or from the file around it, in one point each.
const char kEntry[] =
    R"({"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]})";

// The version goes in as raw JSON text, so "2" becomes the number 2.
std::string file_with(const std::string& entry, const std::string& version = "3") {
  return R"({"version":)" + version + R"(,"files":{"/p/a.jsonl":)" + entry + "}}";
}

class TimelineCacheFile : public ::testing::Test {
 protected:
  // The loader is given the folder and finds this name in it by itself, so the name here has to
  // match the one it uses.
  std::string cache_path() const { return tmp_.sub("timeline-cache.json"); }
  // Goes through the real file and loader, and replaces whatever an earlier call in the same test
  // wrote.
  TimelineCache load_text(const std::string& text) {
    write_text(cache_path(), text);
    return load_timeline_cache(tmp_.path());
  }
  TempDir tmp_;
};

TEST_F(TimelineCacheFile, SaveAndLoadRoundTripThroughATemporarySibling) {
  TimelineCache c;
  // Saving writes to the path stored in the cache. A cache built by hand has to set it; a loaded
  // one already carries it, as the path comparison below shows.
  c.path = cache_path();
  c.files["/p/x.jsonl"] = sample();
  // An entry with nothing but defaults has to come back too, not be dropped as empty.
  c.files["/p/y.jsonl"] = FileIdx{};
  save_timeline_cache(c);
  EXPECT_FALSE(fs::exists(tmp_.sub("timeline-cache.json.tmp")));
  const TimelineCache back = load_timeline_cache(tmp_.path());
  EXPECT_EQ(back.files, c.files);
  EXPECT_EQ(back.path, c.path);
  // Compact, version first, keys in their fixed order.
  const std::string text = read_all(cache_path());
  // x comes before y because the entries are kept in a map sorted by path, which makes the text
  // the same for the same content.
  EXPECT_TRUE(text.starts_with(R"({"version":3,"files":{"/p/x.jsonl":{"offset":120,"sid":"s",)")) << text;
  // The closing brace right after goal_seq pins it as the last key of the entry.
  EXPECT_NE(text.find(R"("goals":[{"id":"1","text":"a","status":"pending"}],"goals_at":-1,"goal_seq":4})"),
            std::string::npos);
}

// One bad entry costs the whole file rather than just itself, so each row ends with either one
// entry or none. The goal_seq row uses 4294967296, one more than the largest unsigned 32-bit
// value, and has to be refused rather than wrapped to 0.
TEST_F(TimelineCacheFile, WhatLoadsAndWhatMakesTheFileUnusable) {
  const struct {
    const char* name;
    std::string text;
    bool usable;
  } rows[] = {
      {"plain", file_with(kEntry), true},
      {"optional keys absent", file_with(kEntry), true},
      {"unknown keys anywhere", R"({"version":3,"x":[1],"files":{"/p/a.jsonl":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[{"ts":1,"k":"prompt","text":"t","y":null}],"z":{}}}})", true},
      {"version 2", file_with(kEntry, "2"), false},
      {"no account", R"({"version":3,"files":{"/p/a.jsonl":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","first":0,"last":0,"spans":[],"events":[]}}})", false},
      {"negative offset", R"({"version":3,"files":{"/p/a.jsonl":{"offset":-1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]}}})", false},
      {"key twice", R"({"version":3,"files":{"/p/a.jsonl":{"offset":1,"offset":2,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]}}})", false},
      {"float", R"({"version":3,"files":{"/p/a.jsonl":{"offset":1.0,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[]}}})", false},
      {"goal_seq too big", R"({"version":3,"files":{"/p/a.jsonl":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[],"events":[],"goal_seq":4294967296}}})", false},
      {"trailing text", file_with(kEntry) + " x", false},
      {"span of three", R"({"version":3,"files":{"/p/a.jsonl":{"offset":1,"sid":"s","cwd":"","branch":"","title":"","account":"a","first":0,"last":0,"spans":[[1,2,3]],"events":[]}}})", false},
  };
  for (const auto& row : rows) {
    const TimelineCache c = load_text(row.text);
    EXPECT_EQ(c.files.size(), row.usable ? 1u : 0u) << row.name;
  }
  // The cache has to stay alive as long as f below, which refers into its map.
  const TimelineCache c = load_text(file_with(kEntry));
  const FileIdx& f = c.files.begin()->second;
  // Optional keys that are absent leave the field defaults: empty text, no goals and zeros.
  EXPECT_EQ(f.ai_title, "");
  EXPECT_TRUE(f.goals.empty());
  EXPECT_EQ(f.goals_at, 0);
  EXPECT_EQ(f.goal_seq, 0u);
  // Unknown keys are not written back.
  TimelineCache again = load_text(rows[2].text);
  // The row is picked by its position, so a row inserted above "unknown keys anywhere" would
  // change what is tested. The save overwrites the same file, because the load stored its path.
  save_timeline_cache(again);
  EXPECT_EQ(read_all(cache_path()).find("\"y\""), std::string::npos);
}

// Paths are normalised before they become keys, so "/p//a.jsonl" and "/p/a.jsonl" meet in one
// entry. This is not the "key twice" failure. Both carry the same content, so the test does not
// say which of the two would win.
TEST_F(TimelineCacheFile, OneFileNamedTwoWaysIsOneEntry) {
  const std::string a = std::string(kEntry);
  const TimelineCache c = load_text(R"({"version":3,"files":{"/p//a.jsonl":)" + a + R"(,"/p/a.jsonl":)" + a + "}}");
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files.begin()->first, "/p/a.jsonl");
}

TEST_F(TimelineCacheFile, AFailedSaveLeavesTheOldFile) {
  // This text is no valid cache, which does not matter: the test compares the bytes and does not
  // load them.
  write_text(cache_path(), "old");
  // The temporary sibling cannot be created: a folder holds its name.
  fs::create_directories(tmp_.sub("timeline-cache.json.tmp/x"));
  // The x inside keeps the blocking folder non-empty, so a plain remove could not clear it out of
  // the way either. The save returns nothing to check; its failure shows only in the file that
  // stays unchanged.
  TimelineCache c;
  c.path = cache_path();
  c.files["/p/a.jsonl"] = sample();
  save_timeline_cache(c);
  EXPECT_EQ(read_all(cache_path()), "old");
  // With the folder gone the very same save goes through, which shows that the folder was what
  // stopped it.
  fs::remove_all(tmp_.sub("timeline-cache.json.tmp"));
  save_timeline_cache(c);
  EXPECT_EQ(load_timeline_cache(tmp_.path()).files.size(), 1u);
}

TEST_F(TimelineCacheFile, ASaveOfManyPiecesWritesTheSameTextAndReadsBack) {
  // Well past the save's 64 KiB pieces, so the file is written in many of them.
  TimelineCache c;
  c.path = cache_path();
  // The event texts alone come to 400 * 3 * 150 = 180,000 bytes; keys and the other fields carry
  // the total past the 262,144 bytes asserted below. Whoever shrinks sample() or these numbers has
  // to keep that margin.
  for (int i = 0; i < 400; ++i) {
    FileIdx f = sample();
    f.offset = static_cast<uint64_t>(i);
    // The letter changes from entry to entry, so a piece lost, repeated or written out of order
    // would change the text and not pass as equal filler.
    f.events.assign(3, Ev{i, "prompt", std::string(150, static_cast<char>('a' + i % 26))});
    c.files["/p/" + std::to_string(i) + ".jsonl"] = f;
  }
  const std::string text = timeline_cache_text(c);
  ASSERT_GT(text.size(), 4u * 64 * 1024);
  save_timeline_cache(c);
  // The text built in memory is the reference: writing in pieces must not add, drop or reorder a
  // byte.
  EXPECT_EQ(read_all(cache_path()), text);
  EXPECT_EQ(load_timeline_cache(tmp_.path()).files, c.files);
  EXPECT_FALSE(fs::exists(tmp_.sub("timeline-cache.json.tmp")));
}

// ---- the update ----

std::string stamp(int64_t ms) {
  // Milliseconds are dropped, so 1'750'000'000'000 and 1'750'000'000'001 both give
  // 2025-06-15T15:06:40Z. Tests that need different stamps have to be at least a second apart.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // UTC, to agree with the Z that the format appends; local time would shift each stamp by the
  // zone of the machine.
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The final newline matters: the scan counts a line as finished only once it has one. Tests cut
// this string short to imitate a transcript that is still being written.
std::string prompt_line(const std::string& sid, int64_t ms, const std::string& text) {
  return OJson{{"type", "user"},
               {"message", {{"role", "user"}, {"content", text}}},
               {"sessionId", sid},
               {"cwd", "/w/" + sid},
               {"timestamp", stamp(ms)}}
             .dump() +
         "\n";
}

// Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500'000'000 ns. The
// access time is set along with the modification time, and a link would be changed itself, not its
// target. A failed ASSERT leaves just this helper; the calling test goes on.
void set_mtime(const std::string& path, int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next update reads it.
void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

class TimelineUpdate : public ::testing::Test {
 protected:
  // This body runs after all members are built, so the variables apply to the updates that the
  // tests run, not to Core's constructor. Unsetting the third one keeps a value from the running
  // shell out of the tests.
  TimelineUpdate() : env_({"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"}) {
    env_.set("HOME", tmp_.sub("home"));
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.set("CLAUDE_CONFIG_DIR", claude());
    fs::create_directories(claude() + "/projects/-w");
    fs::create_directories(tmp_.sub("data"));
  }
  std::string claude() const { return tmp_.sub("claude"); }
  std::string transcript(const std::string& name) const { return claude() + "/projects/-w/" + name; }
  // Runs one update and returns a copy of the entries, taken under the lock, so a test can compare
  // them later without holding it. The update has to come first: the cache is an optional that
  // stays empty until something is read.
  std::map<std::string, FileIdx> entries() {
    update_timeline_cache(core_, timeline_);
    std::lock_guard<std::mutex> lock(timeline_.mu);
    return timeline_.cache->files;
  }
  // One line of session "abc" whose task tool sets the to-do list to "a".
  std::string todo_line() const {
    // The to-do item has just a content. The id "1" and status "pending" that the goal tests
    // expect are filled in while the line is scanned.
    return OJson{{"type", "assistant"},
                 {"message",
                  {{"role", "assistant"},
                   {"content", {{{"type", "tool_use"}, {"name", "TodoWrite"}, {"input", {{"todos", {{{"content", "a"}}}}}}}}}}},
                 {"sessionId", "abc"},
                 {"cwd", "/w"},
                 {"timestamp", stamp(now_ - 1000)}}
               .dump() +
           "\n";
  }
  // The pointer leads into the map passed in. With a temporary, as in entry(entries(), ...), it is
  // good only until the end of that statement, and assigning a new map to m makes older pointers
  // invalid. A missing name gives null.
  const FileIdx* entry(const std::map<std::string, FileIdx>& m, const std::string& name) {
    const auto it = m.find(transcript(name));
    return it == m.end() ? nullptr : &it->second;
  }

  // Declared first because Core's initialiser below asks it for the data folder; it is also
  // destroyed last.
  TempDir tmp_;
  EnvGuard env_;
  // Before Core: a broadcast the worker queued may still run on Core's tray
  // worker while the test ends, and it reaches the handle.
  test::RecordingAppHandle app_;
  Core core_{tmp_.sub("data"), Settings{}, JournalState{}};
  TimelineState timeline_;
  // One base time for the whole test, so the small offsets taken from it keep their order and stay
  // well inside the 90-day window.
  int64_t now_ = now_ms();
};

TEST_F(TimelineUpdate, AHalfWrittenLineIsScannedOnceWhenFinished) {
  const std::string p = transcript("abc.jsonl");
  const std::string first = prompt_line("abc", now_ - 5000, "one");
  const std::string second = prompt_line("abc", now_ - 4000, "two");
  // The second line breaks off after 20 bytes, without a newline.
  write_text(p, first + second.substr(0, 20));
  auto m = entries();
  ASSERT_NE(entry(m, "abc.jsonl"), nullptr);
  // The offset stops at the end of the last finished line, so the next pass reads the broken line
  // again from its start.
  EXPECT_EQ(entry(m, "abc.jsonl")->offset, first.size());
  EXPECT_EQ(entry(m, "abc.jsonl")->events.size(), 1u);
  EXPECT_EQ(entry(m, "abc.jsonl")->account, "기본");
  append(p, second.substr(20));
  m = entries();
  // Both lines are now behind the offset, and two events, not three, show that the first line was
  // not scanned a second time.
  EXPECT_EQ(entry(m, "abc.jsonl")->offset, first.size() + second.size());
  ASSERT_EQ(entry(m, "abc.jsonl")->events.size(), 2u);
  EXPECT_EQ(entry(m, "abc.jsonl")->events[1].text, "two");
  // Nothing new: the same entry, and the saved file matches it.
  m = entries();
  EXPECT_EQ(entry(m, "abc.jsonl")->events.size(), 2u);
  EXPECT_EQ(load_timeline_cache(tmp_.sub("data")).files, m);
}

TEST_F(TimelineUpdate, ShrunkenFilesAreReadAgainAndEmptyOnesStayEmpty) {
  const std::string p = transcript("abc.jsonl");
  write_text(p, prompt_line("abc", now_ - 5000, "one") + prompt_line("abc", now_ - 4000, "two"));
  ASSERT_EQ(entry(entries(), "abc.jsonl")->events.size(), 2u);
  // The file is now shorter than the saved offset. That is the sign that it was replaced, and the
  // scan starts over from 0.
  write_text(p, prompt_line("abc", now_ - 3000, "new"));
  auto m = entries();
  // One event, not three: the old entry is discarded before the new content is read.
  ASSERT_EQ(entry(m, "abc.jsonl")->events.size(), 1u);
  EXPECT_EQ(entry(m, "abc.jsonl")->events[0].text, "new");
  write_text(p, "");
  m = entries();
  // An emptied file keeps its place in the map but loses everything it held, the session id
  // included.
  EXPECT_EQ(*entry(m, "abc.jsonl"), FileIdx{});
  // A file whose lines give no session id is named after the file.
  write_text(transcript("named.jsonl"), OJson{{"type", "x"}}.dump() + "\n");
  EXPECT_EQ(entry(entries(), "named.jsonl")->sid, "named");
}

TEST_F(TimelineUpdate, TheCacheFileIsWrittenOnlyWhenAnEntryChanged) {
  const std::string p = transcript("abc.jsonl");
  const std::string cache = tmp_.sub("data/timeline-cache.json");
  const std::string done = prompt_line("abc", now_ - 5000, "one");
  const std::string unfinished = prompt_line("abc", now_ - 4000, "two");
  // One finished line and 30 bytes of the next, so each later pass has something to read but
  // nothing to record.
  write_text(p, done + unfinished.substr(0, 30));
  (void)entries();
  ASSERT_TRUE(fs::exists(cache));
  // An old time on the file shows whether a later pass wrote it again.
  const auto old_time = fs::last_write_time(cache) - std::chrono::hours(1);
  // A whole hour back, so that a write would show even on a file system with coarse time stamps.
  fs::last_write_time(cache, old_time);
  for (int pass = 0; pass < 3; ++pass) (void)entries();
  EXPECT_EQ(fs::last_write_time(cache), old_time) << "a pass that read only the unfinished line saved the cache";

  append(p, unfinished.substr(30));
  EXPECT_EQ(entry(entries(), "abc.jsonl")->events.size(), 2u);
  EXPECT_NE(fs::last_write_time(cache), old_time);
  // Emptied on disk: the saved entry goes too, not only the one in memory.
  write_text(p, "");
  (void)entries();
  // at() throws when the key is missing, so this also asserts that the emptied transcript is still
  // listed under its path.
  EXPECT_EQ(load_timeline_cache(tmp_.sub("data")).files.at(p), FileIdx{});
}

TEST_F(TimelineUpdate, OnlyRecentRegularTranscriptsOneFolderDownAreAccepted) {
  const std::string line = prompt_line("s", now_ - 1000, "x");
  write_text(transcript("ok.jsonl"), line);
  write_text(transcript("upper.JSONL"), line);
  write_text(claude() + "/projects/-w/deeper/deep.jsonl", line);
  write_text(claude() + "/projects/top.jsonl", line);
  fs::create_symlink(transcript("ok.jsonl"), transcript("link.jsonl"));
  write_text(transcript("edge.jsonl"), line);
  write_text(transcript("old.jsonl"), line);
  auto m = entries();
  // The three are ok, edge and old, all still fresh. The upper-case extension, the file one folder
  // deeper, the one directly under projects and the link are left out.
  EXPECT_EQ(m.size(), 3u);
  // The window is taken at each update: 90 days to the millisecond, allowing
  // for the time the update itself takes to start.
  set_mtime(transcript("edge.jsonl"), now_ms() - 7'776'000'000 + 60'000);
  // 7'776'000'000 ms is 90 * 86'400'000. The edge file sits a minute inside the window; this one
  // is 1 ms outside, and the time that passes before the update only makes it older.
  set_mtime(transcript("old.jsonl"), now_ms() - 7'776'000'000 - 1);
  m = entries();
  EXPECT_NE(entry(m, "ok.jsonl"), nullptr);
  EXPECT_NE(entry(m, "edge.jsonl"), nullptr);
  // The entry was in the cache after the first update, so leaving the window removes it again and
  // does not just keep new files out.
  EXPECT_EQ(entry(m, "old.jsonl"), nullptr);
  EXPECT_EQ(m.size(), 2u);
}

TEST_F(TimelineUpdate, WithNoClaudeFolderEveryEntryGoesAndTheEmptyCacheIsSaved) {
  write_text(transcript("a.jsonl"), prompt_line("a", now_ - 1000, "x"));
  // Makes sure there is an entry to lose; otherwise the empty results below would prove nothing.
  ASSERT_EQ(entries().size(), 1u);
  fs::remove_all(claude());
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(load_timeline_cache(tmp_.sub("data")).files.empty());
  // An exact comparison, because an empty load alone could also mean a missing or unusable file.
  EXPECT_EQ(read_all(tmp_.sub("data/timeline-cache.json")), R"({"version":3,"files":{}})");
}

TEST_F(TimelineUpdate, SessionsGetTheirTranscriptsGoals) {
  // The file name and the session id inside the line are both "abc", the id of the session that
  // has to receive the goals.
  write_text(transcript("abc.jsonl"), todo_line());
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    core_.sessions.list.push_back(new_adventurer("abc", "claude", 1));
    Adventurer codex = new_adventurer("codex-1", "codex", 1);
    // No transcript belongs to this session, so its stale goal has to be cleared and not kept.
    codex.goals = {Goal{"1", "stale", "pending"}};
    core_.sessions.list.push_back(codex);
  }
  // Called after the block above has released sessions_mu. It returns true when the goals of some
  // session changed, which here means one list filled and one emptied.
  EXPECT_TRUE(refresh_session_goals(core_, timeline_));
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    EXPECT_EQ(core_.sessions.list[0].goals, (std::vector<Goal>{{"1", "a", "pending"}}));
    EXPECT_TRUE(core_.sessions.list[1].goals.empty());
  }
  EXPECT_FALSE(refresh_session_goals(core_, timeline_));  // unchanged: nothing to broadcast
}

TEST_F(TimelineUpdate, TheWorkerWaitsForTheFirstCostPassThenReadsAndAStopEndsItAtEitherWait) {
  // The goals of a transcript reach the session once the worker runs.
  write_text(transcript("abc.jsonl"), todo_line());
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    core_.sessions.list.push_back(new_adventurer("abc", "claude", 1));
  }
  // Takes the lock on each call, because the worker thread may be writing the goals at that
  // moment.
  const auto goals = [this] {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    return core_.sessions.list[0].goals.size();
  };
  test::RecordingAppHandle& app = app_;
  std::atomic<bool> pass_done{false};
  std::atomic<int> asked{0};
  // Stands in for the cost pass: it waits briefly, then reports whether the pass is done. It
  // captures locals by reference, so these have to outlive both workers; being declared before
  // them, they are destroyed after them.
  const FirstPassWait first_pass = [&](std::chrono::milliseconds limit) {
    ++asked;
    // Stays within the limit the worker asks for and shortens longer waits to 20 ms, which keeps
    // the test quick.
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(20)));
    return pass_done.load();
  };

  // Stopped while it still waits for the cost pass: it ends at once and reads nothing.
  auto waiting = start_timeline_worker(core_, timeline_, app, first_pass);
  ASSERT_TRUE(waiting->started());
  while (asked.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto t0 = std::chrono::steady_clock::now();
  // Two calls have been seen by now, so the worker got "not done" at least once and asked again.
  // Destroying the handle is what stops it.
  waiting.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(goals(), 0u);
  {
    std::lock_guard<std::mutex> lock(timeline_.mu);
    // The cache is still an empty optional, which shows that not even a load took place; the goal
    // count alone could not tell.
    EXPECT_FALSE(timeline_.cache.has_value()) << "read before the cost pass ended";
  }

  // Once the pass has ended it reads, then rests until stopped in its 5 s sleep.
  pass_done = true;
  auto running = start_timeline_worker(core_, timeline_, app, first_pass);
  // A bound on the polling below, so that a worker that does nothing fails the test and does not
  // hang it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (goals() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(goals(), 1u);
  const auto t1 = std::chrono::steady_clock::now();
  running.reset();
  // The goals show up just before the worker goes to sleep, so most of its 5 s are still ahead.
  // Ending within 2 s means that the stop cut the sleep short.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(2));
}

TEST(TimelineFold, AReadErrorStillMovesPastTheLinesItScanned) {
  const int64_t t = 1'750'000'000'000;
  const std::string data = prompt_line("s", t, "one") + prompt_line("s", t + 1, "two");
  FileIdx e;
  LineScanner scanner;
  bool served = false;
  const ScanOutcome r = scanner.read_source(
      [&](char* buf, std::size_t cap) -> long {
        if (served) return -1;  // the disk fails after the first piece
        served = true;
        // The test counts on both lines fitting into the first buffer; otherwise the failure on
        // the second call would come before all the data was read.
        const std::size_t n = std::min(cap, data.size());
        std::memcpy(buf, data.data(), n);
        return static_cast<long>(n);
      },
      0, [&](const Line& line) { scan_transcript_line(e, line.text); });
  ASSERT_EQ(r.end, ReadEnd::kReadError);
  // True means that the entry moved and is worth saving. Without the new offset, the next pass
  // would scan these lines again and record their events twice.
  EXPECT_TRUE(fold_outcome(e, r));
  EXPECT_EQ(e.offset, data.size());
  EXPECT_EQ(e.events.size(), 2u);
  // An open failure moves nothing.
  EXPECT_FALSE(fold_outcome(e, ScanOutcome{ReadEnd::kOpenFailed, 0, 0, 0}));
  EXPECT_EQ(e.offset, data.size());
}

// The last argument says whether goals is the first key of its object: true writes no comma, false
// puts one in front. The object stays open, because the closing brace is left to the caller.
TEST(TimelineGoals, WriteGoalsIsCompactAndCommaAware) {
  std::string out = "{";
  write_goals(out, {}, true);
  EXPECT_EQ(out, R"({"goals":[])");
  out = R"({"a":1)";
  write_goals(out, {Goal{"1", "x\"", "completed"}}, false);
  EXPECT_EQ(out, R"({"a":1,"goals":[{"id":"1","text":"x\"","status":"completed"}])");
}

}  // namespace
}  // namespace velmora
