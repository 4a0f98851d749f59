// The recent-sessions list: Claude Code entries from the transcript index,
// Codex entries from the rollout date folders, merged newest first and cut
// to 300.
#include "transcript/recent.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/core.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "transcript/date_folders.h"
#include "transcript/transcript_commands.h"
#include "support/recording_app_handle.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Times in these tests are Unix milliseconds, so a day is 24 * 60 * 60 * 1000.
constexpr int64_t kDay = 86'400'000;

// Splits the milliseconds into whole seconds and a nanosecond rest: 1,750,000,000,123 becomes
// 1,750,000,000 s and 123,000,000 ns. Access and modification time get the same value. The ASSERT
// leaves only this helper; a calling test is marked failed but runs on.
void set_mtime(const std::string& path, int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// One Claude Code user prompt line at `ms`.
std::string claude_prompt(const std::string& sid, int64_t ms, const std::string& text) {
  // The trailing Z in the stamp means UTC, so the time is broken down with gmtime_r; local time
  // would shift it by the zone offset.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  // Adding 1000 and dropping the first digit pads the milliseconds to three places: 7 gives
  // "1007", then "007". They must survive because the merge test compares `last` to the
  // millisecond.
  const std::string ts = std::string(stamp) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
  return OJson{{"type", "user"},
               {"message", {{"role", "user"}, {"content", text}}},
               {"sessionId", sid},
               {"cwd", "/home/dev/" + sid},
               {"timestamp", ts}}
             .dump() +
         "\n";
}

std::string codex_line(const OJson& v) { return v.dump() + "\n"; }

// With `with_time` false the first line has no timestamp, which makes the reader take the
// session's start from the file's modification time.
std::string codex_meta(const std::string& id, const std::string& cwd, bool with_time = true) {
  OJson v = {{"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", cwd}}}};
  if (with_time) v["timestamp"] = "2025-06-02T09:14:03.120Z";
  return codex_line(v);
}

// The extra pair of braces around the input_text object makes `content` an array of one block, the
// shape the Codex records here use.
std::string codex_user(const std::string& text) {
  return codex_line({{"timestamp", "2025-06-02T09:14:04.000Z"},
                     {"type", "response_item"},
                     {"payload",
                      {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}}}});
}

// Builds an index entry without a file. The events share the time `last`, `first` lies one second
// earlier, and the default single prompt is enough for the entry to be listed.
FileIdx idx(const std::string& sid, int64_t last,
            std::vector<std::pair<std::string, std::string>> events = {{"prompt", "do the thing"}}) {
  FileIdx f;
  f.sid = sid;
  f.cwd = "/home/dev/" + sid;
  f.account = "기본";
  f.first = last - 1000;
  f.last = last;
  for (auto& [k, text] : events) f.events.push_back(Ev{last, k, text});
  return f;
}

// Trailing separators are skipped before the last component is taken, so "a/b//" gives "b". When
// nothing is left, as for "/" or an empty path, the answer is "?".
TEST(RecentSessionsFolderName, LastComponentWithEitherSeparator) {
  const std::pair<const char*, const char*> rows[] = {
      {"/Users/me/proj/", "proj"}, {"C:\\work\\app", "app"}, {"", "?"},       {"/", "?"},
      {"a/b//", "b"},              {"plain", "plain"},       {"x\\y/", "y"}, {"\\\\", "?"}};
  for (const auto& [path, want] : rows) EXPECT_EQ(folder_name(path), want) << path;
}

TEST(RecentSessionsClaude, IndexEntriesNeedRecentActivityAnIdAFolderAndAPromptOrTitle) {
  const int64_t now = 1'750'000'000'000;
  TimelineCache index;
  auto add = [&](const std::string& path, FileIdx f) { index.files[path] = std::move(f); };
  // 89 and 91 days lie on either side of the age limit; the entry at 89 days must be listed and
  // the one at 91 dropped.
  add("89-days", idx("s89", now - 89 * kDay));
  add("91-days", idx("s91", now - 91 * kDay));
  // A tool event is no prompt, and without a title either there is nothing to list this session
  // by.
  add("no-prompt-no-title", idx("bare", now, {{"tool", "Bash"}}));
  FileIdx blank_title = idx("ai", now, {});
  // A title of spaces counts as missing, so the AI title is used, trimmed at both ends. The entry
  // has no events at all, which shows that a title alone is enough and that `prompts` may be 0.
  blank_title.title = "   ";
  blank_title.ai_title = " 결제 버그 고치기 ";
  add("ai-title", blank_title);
  // The title comes from the first prompt, not the first event: the tool event is passed over, the
  // text is cut at the line break, and the spaces and the carriage return go. Both prompts count,
  // hence 2.
  add("first-line", idx("crlf", now, {{"tool", "x"}, {"prompt", "  첫 줄\r\n둘째 줄"}, {"prompt", "later"}}));
  add("long", idx("long", now, {{"prompt", std::string(100, 'a')}}));
  // The first line of the prompt is blank, and the second line is not used in its place. The
  // session still counts as having a prompt, so it stays listed under its folder name.
  add("blank-prompt", idx("blank", now, {{"prompt", "   \nsecond line"}}));
  FileIdx no_sid = idx("", now);
  add("no-sid", no_sid);
  FileIdx no_cwd = idx("nocwd", now);
  no_cwd.cwd.clear();
  add("no-cwd", no_cwd);

  std::map<std::string, RecentSession> by_id;
  // The last argument holds the ids of live sessions. Collecting into a map drops the order, which
  // the merge tests check instead.
  for (RecentSession& s : claude_recent_entries(index, now, {"crlf"})) by_id[s.id] = s;
  std::set<std::string> ids;
  for (const auto& [id, s] : by_id) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"s89", "ai", "crlf", "long", "blank"}));
  EXPECT_EQ(by_id["ai"].title, "결제 버그 고치기");
  EXPECT_EQ(by_id["ai"].prompts, 0u);
  EXPECT_EQ(by_id["crlf"].title, "첫 줄");
  EXPECT_EQ(by_id["crlf"].prompts, 2u);
  EXPECT_TRUE(by_id["crlf"].live);
  EXPECT_FALSE(by_id["s89"].live);
  EXPECT_EQ(by_id["long"].title, std::string(80, 'a') + "…");
  EXPECT_EQ(by_id["blank"].title, "blank");  // the folder name, when no text is left
  EXPECT_EQ(by_id["s89"].account, "기본");
  EXPECT_EQ(by_id["s89"].folder, "s89");
}

// Points the home, Claude and Codex folders into a temporary folder, so the tests read no real
// sessions. Members are destroyed in reverse order, so env_ goes before tmp_.
class RecentSessionsCodex : public ::testing::Test {
 protected:
  RecentSessionsCodex() : env_({"CODEX_HOME", "HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"}) {
    env_.set("HOME", tmp_.sub("home"));
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.set("CLAUDE_CONFIG_DIR", tmp_.sub("claude"));
    env_.set("CODEX_HOME", codex());
    fs::create_directories(codex() + "/sessions");
  }
  std::string codex() const { return tmp_.sub("codex"); }
  // The sessions folder for the day `back` days before now_; 0 is today.
  std::string day(int back) const { return local_day_folder(codex() + "/sessions", now_, back); }
  std::vector<RecentSession> entries() { return codex_recent_entries(codex(), now_, {"live-one-0000"}); }

  TempDir tmp_;
  EnvGuard env_;
  // Taken once per test, so folder dates, file times and expected values all start from the same
  // moment.
  int64_t now_ = now_ms();
};

TEST_F(RecentSessionsCodex, TitlesSkipInjectedContextAndTheRealFirstLineIsKept) {
  const std::string path = day(0) + "/rollout-2025-06-02T09-14-03-019a1b2c-3d4e-7f60-8a9b-0c1d2e3f4a5b.jsonl";
  fs::create_directories(day(0));
  fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/transcript/codex-rollout-injected.jsonl", path);
  // A Codex session's `last` is the file's modification time, so the copy needs a known one.
  set_mtime(path, now_ - 5000);
  const auto list = entries();
  ASSERT_EQ(list.size(), 1u);
  const RecentSession& s = list[0];
  EXPECT_EQ(s.agent, "codex");
  EXPECT_EQ(s.id, "019a1b2c-3d4e-7f60-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(s.cwd, "/home/dev/shop-api");
  EXPECT_EQ(s.folder, "shop-api");
  EXPECT_EQ(s.title, "장바구니 합계가 틀려요");
  // This is 2025-06-02T09:14:03.120Z. The 120 ms cannot come from the file name, which stops at
  // seconds, nor from the modification time set above.
  EXPECT_EQ(s.first, 1748855643120);
  EXPECT_EQ(s.last, now_ - 5000);
  EXPECT_EQ(s.account, "");
  EXPECT_EQ(s.prompts, 0u);
  // Compares the text itself, so the order of the keys is fixed too, not only their values.
  EXPECT_EQ(dump_compact(recent_session_json(s)),
            R"({"agent":"codex","id":"019a1b2c-3d4e-7f60-8a9b-0c1d2e3f4a5b","cwd":"/home/dev/shop-api",)"
            R"("folder":"shop-api","title":"장바구니 합계가 틀려요","account":"","first":1748855643120,"last":)" +
                std::to_string(now_ - 5000) + R"(,"prompts":0,"live":false})");
}

TEST_F(RecentSessionsCodex, RolloutsOutsideTheRulesAreLeftOut) {
  // Listed: 59 days back, no timestamp on the first line, live, a long title.
  write_text(day(59) + "/rollout-a-day59-00000001.jsonl", codex_meta("day59-00000001", "/w/a") + codex_user("old but in"));
  const std::string untimed = day(1) + "/rollout-b-untimed-0001.jsonl";
  write_text(untimed, codex_meta("untimed-0001", "/w/b", false) + codex_user("no time"));
  // With no timestamp on its first line, this session must report the modification time as its
  // start; `first` is checked against the same value below.
  set_mtime(untimed, now_ - kDay);
  // An empty cwd does not exclude a rollout; its folder shows as "?". The 90 letters exceed the 80
  // kept for a title, so the cut names the 10 left over.
  write_text(day(0) + "/rollout-c-live-one-0000.jsonl", codex_meta("live-one-0000", "") + codex_user(std::string(90, 'q')));
  // Left out: 60 days back, compressed, no user text within 512 KiB, no id, not a rollout name, first line not JSON.
  write_text(day(60) + "/rollout-d-day60-0000001.jsonl", codex_meta("day60-0000001", "/w") + codex_user("too old"));
  // The content is plain, readable text, so only the .zst ending can keep this file out.
  write_text(day(0) + "/rollout-e-zst-00000001.jsonl.zst", codex_meta("zst-00000001", "/w") + codex_user("packed"));
  std::string padding;
  // Each filler line holds a little over 4000 bytes, and lines are added until the padding reaches
  // 524,288 bytes. With the first line before it, the user text starts beyond 512 KiB.
  const std::string filler = codex_line({{"type", "event_msg"}, {"payload", {{"type", "noise"}, {"x", std::string(4000, 'n')}}}});
  while (padding.size() < 524'288) padding += filler;
  write_text(day(0) + "/rollout-f-late-00000001.jsonl", codex_meta("late-00000001", "/w") + padding + codex_user("too late"));
  write_text(day(0) + "/rollout-g-noid.jsonl", codex_meta("", "/w") + codex_user("no id"));
  write_text(day(0) + "/other-h-00000001.jsonl", codex_meta("other-00000001", "/w") + codex_user("not a rollout"));
  write_text(day(0) + "/rollout-i-broken.jsonl", "{not json\n" + codex_user("broken"));
  // The only user text is injected context, which is skipped when looking for a title, so the
  // rollout has nothing to show and is dropped.
  write_text(day(0) + "/rollout-j-injected-only.jsonl",
             codex_meta("injected-only1", "/w") + codex_user("<environment_context>\n</environment_context>"));

  std::map<std::string, RecentSession> by_id;
  for (const RecentSession& s : entries()) by_id[s.id] = s;
  std::set<std::string> ids;
  for (const auto& [id, s] : by_id) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"day59-00000001", "untimed-0001", "live-one-0000"}));
  EXPECT_EQ(by_id["untimed-0001"].first, now_ - kDay);
  EXPECT_TRUE(by_id["live-one-0000"].live);
  EXPECT_EQ(by_id["live-one-0000"].folder, "?");
  EXPECT_EQ(by_id["live-one-0000"].title, std::string(80, 'q') + "\n… (10자 더)");
}

TEST_F(RecentSessionsCodex, ThreeHundredFiftySessionsGiveTheNewestThreeHundredInOrder) {
  Core core(tmp_.sub("data"), Settings{}, JournalState{});
  {
    // The block releases the lock before recent_sessions runs below; a std::mutex must not be
    // locked again by the thread that holds it.
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    core.sessions.list.push_back(new_adventurer("claude-0007", "claude", 1));
    core.sessions.list.push_back(new_adventurer("codex-session-0003", "codex", 1));
  }
  // 350 sessions a minute apart; three in seven are Codex rollouts spread over five day folders.
  int codex_count = 0;
  // Session i ended i minutes before the newest one, so the 300 to keep are 0 to 299. The 350
  // sessions make 50 groups of seven with three Codex rollouts each, which gives the 150 checked
  // below.
  for (int i = 0; i < 350; ++i) {
    const int64_t last = now_ - 1000 - i * 60'000;
    if (i % 7 < 3) {
      char id[32];
      std::snprintf(id, sizeof id, "codex-session-%04d", i);
      // The day folder does not follow the file time: session 15 lies in today's folder but is 14
      // minutes older than session 1 in yesterday's. Sorting by folder would give the wrong order.
      const std::string path = day(i % 5) + "/rollout-2025-x-" + id + ".jsonl";
      write_text(path, codex_meta(id, "/w/codex") + codex_user("<environment_context>\n</environment_context>") +
                           codex_user("prompt " + std::to_string(i)));
      set_mtime(path, last);
      ++codex_count;
    } else {
      char id[32];
      std::snprintf(id, sizeof id, "claude-%04d", i);
      // A real transcript under the Claude folder: the index is built from it.
      const std::string path = tmp_.sub("claude") + "/projects/-w/" + std::string(id) + ".jsonl";
      // No file time is set here, because a Claude session's `last` comes from the timestamp
      // inside the line.
      write_text(path, claude_prompt(id, last, "prompt " + std::to_string(i)));
    }
  }
  ASSERT_EQ(codex_count, 150);

  TimelineState timeline;
  const std::vector<RecentSession> list = recent_sessions(core, timeline);
  ASSERT_EQ(list.size(), 300u);
  // Position i must hold session i, so a session that is missing, doubled or out of place shifts
  // the rest and fails on time and title.
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].last, now_ - 1000 - static_cast<int64_t>(i) * 60'000) << i;
    EXPECT_EQ(list[i].title, "prompt " + std::to_string(i)) << i;
    EXPECT_EQ(list[i].agent, i % 7 < 3 ? "codex" : "claude") << i;
    EXPECT_EQ(list[i].live, list[i].id == "claude-0007" || list[i].id == "codex-session-0003") << list[i].id;
  }

  test::RecordingAppHandle app;
  const auto json = recent_sessions_command(core, timeline, app);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->size(), 300u);
}

// The two sessions with `last` 5 tie, and the Claude one must come first; the Codex one with 9
// precedes both. A sort that reorders equal times would break this.
TEST(RecentSessionsMerge, EqualTimesKeepClaudeBeforeCodex) {
  RecentSession c{"claude", "c", "", "?", "t", "", 0, 5, 1, false};
  RecentSession x{"codex", "x", "", "?", "t", "", 0, 5, 0, false};
  RecentSession newer{"codex", "n", "", "?", "t", "", 0, 9, 0, false};
  const auto list = merge_recent({c}, {x, newer});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "n");
  EXPECT_EQ(list[1].id, "c");
  EXPECT_EQ(list[2].id, "x");
}

}  // namespace
}  // namespace velmora
