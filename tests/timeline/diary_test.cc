// The diary: days rebuilt from a cache filled by hand (split at each local
// day's start, also where midnight is skipped), points and levels, streaks,
// the strict reading and compact writing of diary.json, the merge that
// recounts a day while its sources are there and keeps it once one is gone,
// and get_diary end to end over a transcript tree, a decision journal and a
// stored diary, in two time zones.
#include "timeline/diary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/core.h"
#include "lib/commands.h"
#include "support/command_states.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "support/tz_guard.h"
#include "timeline/git_fixture.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;

// Installs a fake clock for the scope.
class ClockAt {
 public:
  explicit ClockAt(int64_t ms) : clock_(ms) { set_clock_for_test(&clock_); }
  ~ClockAt() { set_clock_for_test(nullptr); }
  FakeClock& clock() { return clock_; }

 private:
  FakeClock clock_;
};

// Local wall time `hours`:`minutes` on `d` counted from the day's first instant.
int64_t local_at(LocalDate d, int64_t hours, int64_t minutes = 0) {
  return local_day_start_ms(d) + hours * kHour + minutes * kMinute;
}

FileIdx entry(const std::string& sid, const std::string& cwd, std::vector<std::pair<int64_t, int64_t>> spans,
              std::vector<Ev> events = {}) {
  FileIdx f;
  f.sid = sid;
  f.cwd = cwd;
  f.spans = std::move(spans);
  f.events = std::move(events);
  return f;
}

Day day(const std::string& date, int64_t work_ms, uint32_t prompts, uint32_t commits = 0, uint32_t decisions = 0) {
  Day d;
  d.date = date;
  d.work_ms = work_ms;
  d.prompts = prompts;
  d.commits = commits;
  d.decisions = decisions;
  d.xp = day_xp(d);
  return d;
}

// ---- rebuild ----

TEST(DiaryRebuild, SpansSplitAtEachLocalDayStart) {
  const struct {
    const char* zone;
    LocalDate first_day;
    int64_t first_ms;   // the piece on the first day
    int64_t second_ms;  // and on the next
  } rows[] = {
      // 23:30 to 01:30 on an ordinary night.
      {"Europe/Berlin", {2026, 3, 10}, 30 * kMinute, 90 * kMinute},
      // The same wall times where the next day's 00:00 is skipped: its first
      // instant is 01:00, so only half an hour of the real hour falls on it.
      {kSkippedMidnightZone, {2026, 10, 17}, 30 * kMinute, 30 * kMinute},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.zone);
    TzGuard tz(row.zone);
    const LocalDate next = add_days(row.first_day, 1);
    const int64_t from = local_midnight_ms(row.first_day).value() + 23 * kHour + 30 * kMinute;
    const int64_t to = local_day_start_ms(next) + row.second_ms;
    ASSERT_EQ(local_date(to), next);
    ClockAt clock(to + kDay);
    TimelineCache cache;
    FileIdx f = entry("s1", "/w/app", {{from, to}});
    f.title = "로그인";
    cache.files["/t/s1.jsonl"] = f;
    const DayMap days = rebuild_diary_days(cache, {});
    ASSERT_EQ(days.size(), 2u);
    const Day& a = days.at(date_key(row.first_day));
    const Day& b = days.at(date_key(next));
    EXPECT_EQ(a.work_ms, row.first_ms);
    EXPECT_EQ(b.work_ms, row.second_ms);
    EXPECT_EQ(a.first, from);
    EXPECT_EQ(a.last, local_day_start_ms(next));
    EXPECT_EQ(b.first, local_day_start_ms(next));
    EXPECT_EQ(b.last, to);
    for (const Day* d : {&a, &b}) {
      EXPECT_EQ(d->sessions, 1u);
      EXPECT_EQ(d->folders.size(), 1u);
      EXPECT_EQ(d->folders[0].first, "app");
      EXPECT_EQ(d->folders[0].second, d->work_ms);
      EXPECT_EQ(d->titles, std::vector<std::string>{"로그인"});
    }
  }
}

TEST(DiaryRebuild, EachSourceCountsOnItsDayFromTheWindowStart) {
  TzGuard tz("UTC0");
  const int64_t now = 1'782'820'800'000;  // 2026-06-30 12:00; the window starts 2026-04-01 12:00
  ClockAt clock(now);
  const LocalDate busy{2026, 6, 10}, quiet{2026, 6, 11}, asked{2026, 6, 12}, stop_only{2026, 6, 13};
  TimelineCache cache;
  // Seven overlapping sessions in seven folders, 28 hours in all.
  for (int i = 1; i <= 7; ++i) {
    FileIdx f = entry("busy" + std::to_string(i), "/w/f" + std::to_string(i), {{local_at(busy, 1), local_at(busy, 1 + i)}});
    f.title = "t" + std::to_string(i);
    cache.files["/t/busy" + std::to_string(i)] = f;
  }
  // No titles: the first prompt's first 60 characters, with no mark.
  cache.files["/t/quiet"] =
      entry("quiet", "/w/quiet", {{local_at(quiet, 9), local_at(quiet, 9, 10)}},
            {Ev{local_at(quiet, 9), "prompt", std::string(100, 'p')}, Ev{local_at(quiet, 9, 5), "question", "?"},
             Ev{local_at(quiet, 9, 8), "error", "boom"}});
  cache.files["/t/stop"] = entry("stopper", "/w/s", {}, {Ev{local_at(stop_only, 3), "stop", ""}});
  // Began a day before the window: counts from its start; the prompt before it not at all.
  cache.files["/t/old"] = entry("old", "/w/old", {{now - 91 * kDay, now - 89 * kDay + 6 * kHour}},
                                {Ev{now - 91 * kDay, "prompt", "too old"}});
  const std::vector<DecisionRow> decisions = {
      {"x", "Bash", "ls", "allow", static_cast<uint64_t>(local_at(asked, 8)), 0},
      {"x", "Bash", "ls", "always", static_cast<uint64_t>(local_at(asked, 9)), 0},
      {"x", "Bash", "rm", "deny", static_cast<uint64_t>(local_at(asked, 10)), 0},
      {"x", "Bash", "ls", "odd", static_cast<uint64_t>(local_at(asked, 11)), 0},
      {"x", "Bash", "ls", "allow", static_cast<uint64_t>(now - 91 * kDay), 0},
  };
  const DayMap days = rebuild_diary_days(cache, decisions);
  std::vector<std::string> keys;
  for (const auto& [k, d] : days) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"2026-04-01", "2026-04-02", "2026-06-10", "2026-06-11", "2026-06-12",
                                            "2026-06-13"}));

  const Day& b = days.at("2026-06-10");
  EXPECT_EQ(b.work_ms, 28 * kHour);
  EXPECT_EQ(b.sessions, 7u);
  ASSERT_EQ(b.folders.size(), 6u);
  EXPECT_EQ(b.folders.front(), (std::pair<std::string, int64_t>{"f7", 7 * kHour}));
  EXPECT_EQ(b.folders.back(), (std::pair<std::string, int64_t>{"f2", 2 * kHour}));
  EXPECT_EQ(b.titles, (std::vector<std::string>{"t7", "t6", "t5", "t4"}));
  EXPECT_EQ(b.xp, 5u + 60u);  // time is capped at ten hours' worth

  const Day& q = days.at("2026-06-11");
  EXPECT_EQ(q.titles, std::vector<std::string>{std::string(60, 'p')});
  EXPECT_EQ(q.prompts, 1u);
  EXPECT_EQ(q.questions, 1u);
  EXPECT_EQ(q.errors, 1u);
  EXPECT_EQ(q.xp, 5u + 1u + 1u);  // questions and errors earn nothing

  const Day& a = days.at("2026-06-12");
  EXPECT_EQ(a.decisions, 4u);
  EXPECT_EQ(a.allowed, 2u);
  EXPECT_EQ(a.denied, 1u);
  EXPECT_EQ(a.sessions, 0u);
  EXPECT_EQ(a.first, 0);
  EXPECT_EQ(a.last, 0);
  EXPECT_EQ(a.xp, 4u);

  const Day& s = days.at("2026-06-13");
  EXPECT_EQ(s.sessions, 1u);
  EXPECT_EQ(s.xp, 0u);

  EXPECT_EQ(days.at("2026-04-01").work_ms, 12 * kHour);
  EXPECT_EQ(days.at("2026-04-01").first, now - 90 * kDay);
  EXPECT_EQ(days.at("2026-04-01").prompts, 0u);
  EXPECT_EQ(days.at("2026-04-01").decisions, 0u);
  EXPECT_EQ(days.at("2026-04-02").work_ms, 18 * kHour);
}

TEST(DiaryRebuild, OnlyTheUsersOwnRecentCommitsOfOneRepositoryPerFolderCount) {
  TzGuard tz("UTC0");
  TempDir tmp;
  GitEnv git(tmp);
  const int64_t now = 1'782'820'800'000;  // 2026-06-30 12:00
  const LocalDate worked{2026, 6, 1}, committed{2026, 6, 2};
  GitRepo app(git, tmp.sub("app"));
  app.git({"config", "user.email", "me@example.com"});
  app.commit("a.txt", "0\n", "long ago", (now - 100 * kDay) / 1000);
  app.commit("a.txt", "1\n", "one", local_at(committed, 9) / 1000);
  app.commit("a.txt", "2\n", "theirs", local_at(committed, 10) / 1000, "friend@example.com", "Friend");
  app.commit("a.txt", "3\n", "two", local_at(committed, 11) / 1000);
  GitRepo first(git, tmp.sub("two/a"));
  first.commit("a.txt", "1\n", "a", local_at(committed, 12) / 1000);
  GitRepo second(git, tmp.sub("two/b"));
  second.commit("a.txt", "1\n", "b", local_at(committed, 12) / 1000);

  ClockAt clock(now);
  TimelineCache cache;
  cache.files["/t/app"] = entry("s", tmp.sub("app"), {{local_at(worked, 9), local_at(worked, 10)}});
  cache.files["/t/app-again"] = entry("s2", tmp.sub("app") + "/", {{local_at(worked, 11), local_at(worked, 12)}});
  cache.files["/t/two"] = entry("t", tmp.sub("two"), {{local_at(worked, 9), local_at(worked, 10)}});
  git.clear_runs();
  const DayMap days = rebuild_diary_days(cache, {});
  ASSERT_EQ(days.count("2026-06-02"), 1u);
  const Day& c = days.at("2026-06-02");
  EXPECT_EQ(c.commits, 2u);
  EXPECT_EQ(c.xp, 5u + 3u * 2u);
  EXPECT_EQ(c.first, local_at(committed, 9));
  EXPECT_EQ(c.last, local_at(committed, 11));
  EXPECT_EQ(c.sessions, 0u);
  EXPECT_EQ(days.at("2026-06-01").commits, 0u);
  // One history read: the folder with two repositories below it reads none,
  // and the second spelling of the first folder is the same repository.
  EXPECT_EQ(git.runs(" log "), 1);
}

// ---- points, levels, streaks ----

TEST(DiaryPoints, XpAndLevelTables) {
  const struct {
    int64_t work_ms;
    uint32_t prompts, commits, decisions, questions, errors;
    uint32_t xp;
  } xp_rows[] = {
      {0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 4, 9, 0},             // questions and errors earn nothing
      {0, 0, 0, 3, 0, 0, 3},             // decisions alone: no base points
      {1, 0, 0, 0, 0, 0, 5},             // a millisecond of work starts the day
      {599'999, 0, 0, 0, 0, 0, 5},       // under ten minutes
      {600'000, 0, 0, 0, 0, 0, 6},
      {36'000'000, 0, 0, 0, 0, 0, 65},   // ten hours
      {90'000'000, 0, 0, 0, 0, 0, 65},   // 25 hours: still 60 for time
      {0, 2, 0, 0, 0, 0, 7},
      {0, 0, 4, 0, 0, 0, 17},            // commits only: 5 + 3 × commits
      {-5, 0, 0, 0, 0, 0, 0},            // a negative time from a hand-edited file
      {1'800'000, 3, 1, 2, 1, 1, 5 + 3 + 2 + 3 + 3},
  };
  for (const auto& r : xp_rows) {
    Day d;
    d.work_ms = r.work_ms;
    d.prompts = r.prompts;
    d.commits = r.commits;
    d.decisions = r.decisions;
    d.questions = r.questions;
    d.errors = r.errors;
    EXPECT_EQ(day_xp(d), r.xp) << r.work_ms << " " << r.prompts << " " << r.commits << " " << r.decisions;
  }

  const struct {
    uint64_t xp;
    uint32_t level;
    uint64_t from, to;
  } level_rows[] = {
      {0, 1, 0, 20},
      {19, 1, 0, 20},
      {20, 2, 20, 80},
      {79, 2, 20, 80},
      {80, 3, 80, 180},
      {180, 4, 180, 320},
      // Near a high level's edge the double square root rounds up or down;
      // the edges themselves are exact.
      {200'000'000'000'000'000 - 1, 100'000'000, 199'999'996'000'000'020, 200'000'000'000'000'000},
      {200'000'000'000'000'000, 100'000'001, 200'000'000'000'000'000, 200'000'004'000'000'020},
  };
  for (const auto& r : level_rows) {
    const DiaryLevel l = diary_level(r.xp);
    EXPECT_EQ(l.level, r.level) << r.xp;
    EXPECT_EQ(l.from, r.from) << r.xp;
    EXPECT_EQ(l.to, r.to) << r.xp;
  }
}

TEST(DiaryView, StreaksAndActiveDays) {
  const LocalDate today{2026, 3, 4};
  const Day active = day("", kHour, 0);
  const Day prompt_only = day("", 0, 1);
  const Day commit_only = day("", 0, 0, 1);
  const Day decisions_only = day("", 0, 0, 0, 3);
  const Day nothing = day("", 0, 0);
  using Rows = std::vector<std::pair<std::string, Day>>;
  const struct {
    const char* name;
    Rows days;
    uint32_t streak, best;
    bool today_active;
    uint32_t active_days;
  } rows[] = {
      {"empty", {}, 0, 0, false, 0},
      {"today not yet", {{"2026-03-02", active}, {"2026-03-03", prompt_only}}, 2, 2, false, 2},
      {"today and not yesterday", {{"2026-03-02", active}, {"2026-03-04", commit_only}}, 1, 1, true, 2},
      {"a gap", {{"2026-02-01", active}, {"2026-02-02", active}, {"2026-02-04", active}}, 0, 2, false, 3},
      {"across a month and a leap day",
       {{"2024-02-28", active}, {"2024-02-29", active}, {"2024-03-01", active}}, 0, 3, false, 3},
      {"decisions link nothing",
       {{"2026-03-02", active}, {"2026-03-03", decisions_only}, {"2026-03-04", active}}, 1, 1, true, 2},
      {"an empty day breaks a run", {{"2026-03-03", nothing}, {"2026-03-04", active}}, 1, 1, true, 1},
      // A key that is no date counts as an active day but in no streak, and
      // neither extends nor breaks the run around it.
      {"not a date", {{"2026-03-02", active}, {"2026-03-02x", active}, {"2026-03-03", active}}, 2, 2, false, 3},
      {"no such date", {{"2026-02-28", active}, {"2026-02-29", active}, {"2026-03-01", active}}, 0, 2, false, 3},
  };
  for (const auto& r : rows) {
    DayMap days;
    for (const auto& [k, d] : r.days) {
      Day copy = d;
      copy.date = k;
      days[k] = copy;
    }
    const DiaryView v = diary_view(days, today);
    EXPECT_EQ(v.streak, r.streak) << r.name;
    EXPECT_EQ(v.best_streak, r.best) << r.name;
    EXPECT_EQ(v.today_active, r.today_active) << r.name;
    EXPECT_EQ(v.active_days, r.active_days) << r.name;
  }
}

TEST(DiaryView, TotalsListAndReplyShape) {
  DayMap days;
  Day a = day("2026-03-01", 2 * kHour, 4, 1, 2);
  a.questions = 1;
  a.folders = {{"app", 2 * kHour}, {"web", kMinute}};
  days["2026-03-01"] = a;
  days["2026-03-02"] = day("2026-03-02", 0, 0, 0, 5);  // listed, not active
  days["2026-03-03"] = day("2026-03-03", 0, 0);        // neither
  Day b = day("2026-03-04", -kHour, 7);
  b.folders = {{"app", 1}};
  days["2026-03-04"] = b;
  const OJson v = diary_view_json(diary_view(days, {2026, 3, 4}));
  std::vector<std::string> keys;
  for (const auto& [k, val] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"days", "xp", "level", "levelFrom", "levelTo", "streak", "bestStreak",
                                            "todayActive", "activeDays", "totals", "since"}));
  ASSERT_EQ(v["days"].size(), 3u);
  EXPECT_EQ(v["days"][0]["date"], "2026-03-04");
  EXPECT_EQ(v["days"][1]["date"], "2026-03-02");
  EXPECT_EQ(v["days"][2]["date"], "2026-03-01");
  EXPECT_EQ(v["xp"], a.xp + 5u + b.xp);
  EXPECT_EQ(v["since"], "2026-03-01");
  EXPECT_EQ(v["totals"].dump(),
            R"({"workMs":3600000,"prompts":11,"decisions":7,"commits":1,"questions":1,"folders":2,)"
            R"("maxDayMs":7200000,"maxDayPrompts":7})");
  EXPECT_EQ(diary_view_json(diary_view({}, {2026, 3, 4})).dump(),
            R"({"days":[],"xp":0,"level":1,"levelFrom":0,"levelTo":20,"streak":0,"bestStreak":0,)"
            R"("todayActive":false,"activeDays":0,"totals":{"workMs":0,"prompts":0,"decisions":0,"commits":0,)"
            R"("questions":0,"folders":0,"maxDayMs":0,"maxDayPrompts":0},"since":""})");
}

// ---- the file ----

TEST(DiaryStore, ReadsOnlyWellFormedVersionOneFiles) {
  const std::string ok_day = R"({"date":"2026-01-02","xp":7})";
  const struct {
    const char* name;
    std::string text;
    std::size_t days;  // 0: read as no days
  } rows[] = {
      {"empty file", "", 0},
      {"accepted", R"({"version":1,"days":{"2026-01-02":)" + ok_day + "}}", 1},
      {"white space around", " \n{\"version\":1,\"days\":{\"2026-01-02\":" + ok_day + "}}\n ", 1},
      {"unknown keys skipped", R"({"version":1,"extra":[1,{"a":2}],"days":{"k":{"other":null,"xp":1}}})", 1},
      {"text after the value", R"({"version":1,"days":{}} x)", 0},
      {"another version", R"({"version":2,"days":{"2026-01-02":)" + ok_day + "}}", 0},
      {"no version", R"({"days":{"2026-01-02":)" + ok_day + "}}", 0},
      {"no days", R"({"version":1})", 0},
      {"version as text", R"({"version":"1","days":{}})", 0},
      {"root key twice", R"({"version":1,"version":1,"days":{"k":{}}})", 0},
      {"day key twice inside a day", R"({"version":1,"days":{"k":{"xp":1,"xp":2}}})", 0},
      {"three values in a folder", R"({"version":1,"days":{"k":{"folders":[["a",1,2]]}}})", 0},
      {"a fraction", R"({"version":1,"days":{"k":{"folders":[["a",1.5]]}}})", 0},
      {"an exponent", R"({"version":1,"days":{"k":{"workMs":1e3}}})", 0},
      {"null", R"({"version":1,"days":{"k":{"prompts":null}}})", 0},
      {"negative count", R"({"version":1,"days":{"k":{"prompts":-1}}})", 0},
      {"count over 32 bits", R"({"version":1,"days":{"k":{"xp":4294967296}}})", 0},
      {"title not text", R"({"version":1,"days":{"k":{"titles":[1]}}})", 0},
      {"a day not an object", R"({"version":1,"days":{"k":[]}})", 0},
      {"invalid UTF-8", "{\"version\":1,\"days\":{\"k\":{\"date\":\"\xff\"}}}", 0},
  };
  for (const auto& r : rows) {
    TempDir tmp;
    write_text(tmp.sub(kDiaryFileName), r.text);
    EXPECT_EQ(load_diary_store(tmp.path()).size(), r.days) << r.name;
    EXPECT_EQ(read_file(tmp.sub(kDiaryFileName)).bytes, r.text) << r.name << ": the file is left as it was";
  }
  TempDir none;
  EXPECT_TRUE(load_diary_store(none.path()).empty());
}

TEST(DiaryStore, WritesEveryKeyCompactInKeyOrder) {
  TempDir tmp;
  // Keys decide order; a repeated day key keeps the later member; a day with
  // two keys comes back with all fifteen; negative numbers pass unchanged.
  write_text(tmp.sub(kDiaryFileName),
             R"({"version":1,"days":{"2026-10-01":{"date":"2026-10-01","xp":3},)"
             R"("2026-09-30":{"date":"typed by hand","workMs":-5,"first":-7,"folders":[["a\"b",-1]],"titles":["x"]},)"
             R"("2026-10-01":{"date":"2026-10-01","xp":9}}})");
  const DayMap days = load_diary_store(tmp.path());
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days.at("2026-10-01").xp, 9u);
  save_diary_store(tmp.path(), days);
  EXPECT_FALSE(exists(tmp.sub("diary.json.tmp")));
  EXPECT_EQ(read_file(tmp.sub(kDiaryFileName)).bytes,
            R"({"version":1,"days":{"2026-09-30":{"date":"typed by hand","workMs":-5,"prompts":0,"questions":0,)"
            R"("errors":0,"decisions":0,"allowed":0,"denied":0,"commits":0,"sessions":0,"folders":[["a\"b",-1]],)"
            R"("titles":["x"],"first":-7,"last":0,"xp":0},"2026-10-01":{"date":"2026-10-01","workMs":0,"prompts":0,)"
            R"("questions":0,"errors":0,"decisions":0,"allowed":0,"denied":0,"commits":0,"sessions":0,"folders":[],)"
            R"("titles":[],"first":0,"last":0,"xp":9}}})");
  EXPECT_TRUE(days_equal(load_diary_store(tmp.path()), days));
  DayMap changed = days;
  changed["2026-10-01"].titles.push_back("y");
  EXPECT_FALSE(days_equal(changed, days));

  // The sources go beside the days and come back; a reader of the days alone
  // skips them, and sources that are not as written cost only themselves.
  const SourceMap sources = {{"2026-10-01", {{"s1", "s2"}, {"/w/app"}}}};
  save_diary_store(tmp.path(), days, sources);
  const std::string text = read_file(tmp.sub(kDiaryFileName)).bytes;
  EXPECT_TRUE(text.ends_with(R"(,"sources":{"2026-10-01":{"sessions":["s1","s2"],"repos":["/w/app"]}}})")) << text;
  EXPECT_EQ(load_diary_file(tmp.path()).sources, sources);
  EXPECT_TRUE(days_equal(load_diary_store(tmp.path()), days));
  write_text(tmp.sub(kDiaryFileName), R"({"version":1,"days":{"2026-10-01":{"xp":9}},"sources":{"2026-10-01":{"sessions":[1]}}})");
  const DiaryStore odd = load_diary_file(tmp.path());
  EXPECT_EQ(odd.days.size(), 1u);
  EXPECT_TRUE(odd.sources.empty());
}

// ---- the merge ----

TEST(DiaryMerge, ADayIsRecountedWhileItsSourcesAreThereAndKeptWhenOneIsGone) {
  TzGuard tz("UTC0");
  const std::string cutoff = "2026-09-03";
  Day full = day("2026-10-22", 3 * kHour, 12, 2, 4);
  full.sessions = 2;
  const Day shorter = day("2026-10-22", kHour, 3, 2, 4);
  const DaySources both{{"s1", "s2"}, {"/w/app"}};
  // What the walk found now: both sessions' transcripts, the repository read.
  DiaryRebuild now;
  now.sessions = {"s1", "s2", "s3"};
  now.repos = {"/w/app"};
  now.earliest = local_day_start_ms({2026, 10, 1});
  const auto with = [](DiaryRebuild r, std::set<std::string> sessions, std::set<std::string> repos) {
    r.sessions = std::move(sessions);
    r.repos = std::move(repos);
    return r;
  };
  const auto rebuilt = [&](DiaryRebuild base, DayMap days, SourceMap sources) {
    base.days = std::move(days);
    base.sources = std::move(sources);
    return base;
  };
  const struct {
    const char* name;
    DiaryStore stored;
    DiaryRebuild rebuilt;
    DayMap want;
  } rows[] = {
      // A transcript rewritten shorter, or the same work counted in another
      // time zone: the recount replaces the day, lower or not.
      {"sources there: the recount replaces", {{{"2026-10-22", full}}, {{"2026-10-22", both}}},
       rebuilt(now, {{"2026-10-22", shorter}}, {{"2026-10-22", both}}), {{"2026-10-22", shorter}}},
      {"sources there and nothing recounted: the day goes", {{{"2026-10-22", full}}, {{"2026-10-22", both}}},
       rebuilt(now, {}, {}), {}},
      // The agent deleted one of the day's transcripts.
      {"a session gone: the day stays", {{{"2026-10-22", full}}, {{"2026-10-22", both}}},
       rebuilt(with(now, {"s1", "s3"}, {"/w/app"}), {{"2026-10-22", shorter}}, {}), {{"2026-10-22", full}}},
      {"a repository not read: the day stays", {{{"2026-10-22", full}}, {{"2026-10-22", both}}},
       rebuilt(with(now, {"s1", "s2"}, {}), {}, {}), {{"2026-10-22", full}}},
      // Written before sources were kept: the transcripts' reach decides.
      {"no sources, transcripts reach back to it: recounted", {{{"2026-10-22", full}}, {}},
       rebuilt(now, {{"2026-10-22", shorter}}, {}), {{"2026-10-22", shorter}}},
      {"no sources, transcripts begin after it: kept", {{{"2026-09-20", full}}, {}},
       rebuilt(now, {{"2026-09-20", shorter}}, {}), {{"2026-09-20", full}}},
      {"no sources and no transcript at all: kept", {{{"2026-10-22", full}}, {}},
       rebuilt(with(DiaryRebuild{}, {}, {}), {}, {}), {{"2026-10-22", full}}},
      {"a new day comes in", {}, rebuilt(now, {{"2026-10-23", day("2026-10-23", kHour, 1)}}, {}),
       {{"2026-10-23", day("2026-10-23", kHour, 1)}}},
      // The oldest rebuilt day starts at the window's start time of day: only
      // part of it. Before the cutoff the stored record stays whole.
      {"a partial day before the cutoff", {{{"2026-09-02", day("2026-09-02", 5 * kHour, 20)}}, {}},
       rebuilt(now, {{"2026-09-02", day("2026-09-02", kHour, 2, 1, 0)}}, {}),
       {{"2026-09-02", day("2026-09-02", 5 * kHour, 20)}}},
      {"a partial day with nothing stored is kept", {}, rebuilt(now, {{"2026-09-02", day("2026-09-02", kHour, 2)}}, {}),
       {{"2026-09-02", day("2026-09-02", kHour, 2)}}},
  };
  for (const auto& r : rows) EXPECT_TRUE(merge_diary_days(r.stored, r.rebuilt, cutoff).days == r.want) << r.name;

  // The sources kept are those of the window's days as they now stand.
  const DiaryStore kept = merge_diary_days({{{"2026-10-22", full}, {"2026-09-01", full}}, {{"2026-10-22", both}}},
                                           rebuilt(with(now, {"s1"}, {"/w/app"}),
                                                   {{"2026-10-23", shorter}, {"2026-09-02", shorter}},
                                                   {{"2026-10-23", {{"s1"}, {}}}, {"2026-09-02", {{"s1"}, {}}}}),
                                           cutoff);
  EXPECT_EQ(kept.sources, (SourceMap{{"2026-10-22", both}, {"2026-10-23", {{"s1"}, {}}}}));
}

// ---- get_diary end to end ----

constexpr int64_t kNow = 1'796'126'400'000;  // 2026-12-01 12:00 UTC

std::string stamp(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

std::string prompt(const std::string& sid, const std::string& cwd, int64_t ms, const std::string& text) {
  return OJson{{"type", "user"},
               {"message", {{"role", "user"}, {"content", text}}},
               {"sessionId", sid},
               {"cwd", cwd},
               {"timestamp", stamp(ms)}}
             .dump() +
         "\n";
}

// Three prompts five minutes apart: ten minutes of work.
std::string ten_minutes(const std::string& sid, const std::string& cwd, int64_t from, const std::string& text) {
  return prompt(sid, cwd, from, text) + prompt(sid, cwd, from + 5 * kMinute, "계속") +
         prompt(sid, cwd, from + 10 * kMinute, "끝");
}

Entry decision_entry(int64_t ts, const std::string& result) {
  Entry e;
  e.ts = static_cast<uint64_t>(ts);
  e.sid = "new";
  e.kind = "decision";
  e.tool = "Bash";
  e.key = "ls";
  e.result = result;
  e.wait_ms = 1000;
  return e;
}

class DiaryCommand : public ::testing::Test {
 protected:
  DiaryCommand() : env_({"TZ", "HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"}) {
    env_.set("TZ", "UTC0");
    ::tzset();
    env_.set("HOME", tmp_.sub("home"));
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.set("CLAUDE_CONFIG_DIR", tmp_.sub("claude"));
    set_clock_for_test(&clock_);
    fs::create_directories(data_);
  }
  ~DiaryCommand() override {
    set_clock_for_test(nullptr);
    env_.unset("TZ");
    ::tzset();
  }

  OJson call(Core& core) {
    test::RecordingAppHandle app;
    CommandContext ctx = states_.context(core, app);
    Result<OJson> r = run_command_by_name(ctx, "get_diary", OJson::object());
    if (!r.ok()) return OJson{{"error", r.error()}};
    return *r;
  }

  // The listed day of that date; an empty object when it is not listed.
  static OJson day_of(const OJson& view, const std::string& date) {
    for (const OJson& d : view["days"]) {
      if (d["date"] == date) return d;
    }
    return OJson::object();
  }

  std::string diary_path() const { return data_ + "/" + kDiaryFileName; }

  test::CommandStates states_;
  TempDir tmp_;
  EnvGuard env_;
  FakeClock clock_{kNow};
  std::string data_ = tmp_.sub("data");
  std::string projects_ = tmp_.sub("claude/projects/-w-app");
  std::string app_ = tmp_.sub("w/app");
};

TEST_F(DiaryCommand, NothingAnywhereWritesNothing) {
  Core core(data_, Settings{}, JournalState{});
  const OJson v = call(core);
  EXPECT_EQ(v.value("level", 0), 1) << v.dump();
  EXPECT_TRUE(v["days"].empty());
  EXPECT_FALSE(exists(diary_path()));
}

TEST_F(DiaryCommand, DaysWhoseTranscriptsWereDeletedKeepTheirRecord) {
  write_text(projects_ + "/old.jsonl", ten_minutes("old", app_, kNow - 40 * kDay, "로그인 고쳐 줘"));
  write_text(projects_ + "/new.jsonl", ten_minutes("new", app_, kNow - 2 * kHour, "오늘 일"));
  // One prompt an hour after the window's start: part of a day before the cutoff.
  write_text(projects_ + "/edge.jsonl", prompt("edge", app_, kNow - 90 * kDay + kHour, "가장자리"));
  // Stored already: the whole of that day, a day 200 days old, and one of the
  // window whose transcript is gone.
  write_text(diary_path(),
             R"({"version":1,"days":{"2026-05-15":{"date":"2026-05-15","workMs":600000,"prompts":3,"xp":9},)"
             R"("2026-09-02":{"date":"2026-09-02","workMs":18000000,"prompts":20,"sessions":2,"xp":55},)"
             R"("2026-11-21":{"date":"2026-11-21","workMs":1200000,"prompts":2,"sessions":1,)"
             R"("folders":[["web",1200000]],"titles":["배포"],"xp":9}},)"
             R"("sources":{"2026-11-21":{"sessions":["web"],"repos":[]}}})");
  JournalState journal;
  journal.entries = {decision_entry(kNow - 90 * kMinute, "allow"), decision_entry(kNow - 80 * kMinute, "deny")};
  Core core(data_, Settings{}, std::move(journal));

  const OJson first = call(core);
  ASSERT_FALSE(first.contains("error")) << first.dump();
  const OJson old_day = day_of(first, "2026-10-22");
  EXPECT_EQ(old_day.value("workMs", -1), 10 * kMinute) << first.dump(2);
  EXPECT_EQ(old_day.value("prompts", -1), 3);
  EXPECT_EQ(old_day.value("titles", OJson()), OJson::array({"로그인 고쳐 줘"}));
  const OJson today = day_of(first, "2026-12-01");
  EXPECT_EQ(today.value("decisions", -1), 2);
  EXPECT_EQ(today.value("allowed", -1), 1);
  EXPECT_EQ(today.value("denied", -1), 1);
  EXPECT_EQ(day_of(first, "2026-09-02").value("prompts", -1), 20);
  EXPECT_EQ(day_of(first, "2026-11-21").value("prompts", -1), 2);
  EXPECT_EQ(day_of(first, "2026-05-15").value("xp", -1), 9);
  EXPECT_EQ(first["since"], "2026-05-15");
  EXPECT_TRUE(first["todayActive"]);
  EXPECT_EQ(first["streak"], 1);
  const std::string written = read_file(diary_path()).bytes;
  EXPECT_EQ(load_diary_store(data_).size(), 5u);

  // A second call with nothing new leaves the file alone.
  struct utimbuf old_times{1'000'000'000, 1'000'000'000};
  ASSERT_EQ(::utime(diary_path().c_str(), &old_times), 0);
  clock_.advance(kMinute);
  EXPECT_EQ(call(core), first);
  struct stat st {};
  ASSERT_EQ(::stat(diary_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'000'000'000);

  // The agent deletes the transcript after 30 days: the day keeps its record.
  fs::remove(projects_ + "/old.jsonl");
  const OJson after = call(core);
  EXPECT_EQ(day_of(after, "2026-10-22"), old_day) << after.dump(2);
  EXPECT_EQ(after["xp"], first["xp"]);
  EXPECT_EQ(read_file(diary_path()).bytes, written);
}

// Five sessions of four minutes (three prompts each) on five days, at times of
// day that fall on other dates, or across midnight, in the other zone.
TEST_F(DiaryCommand, ARunInAnotherTimeZoneReplacesTheCountsInsteadOfAddingToThem) {
  const int64_t starts[] = {kNow - 10 * kDay + 2 * kHour + 58 * kMinute, kNow - 9 * kDay + 14 * kHour + 58 * kMinute,
                            kNow - 8 * kDay + 7 * kHour + 58 * kMinute, kNow - 7 * kDay + 20 * kHour,
                            kNow - 6 * kDay + 11 * kHour};
  for (int i = 0; i < 5; ++i) {
    const std::string sid = "s" + std::to_string(i);
    const int64_t t = starts[i] - 12 * kHour;  // kNow is noon
    write_text(projects_ + "/" + sid + ".jsonl",
               prompt(sid, app_, t, "할 일") + prompt(sid, app_, t + 2 * kMinute, "계속") +
                   prompt(sid, app_, t + 4 * kMinute, "끝"));
  }
  // What a diary counted in one zone alone, with nothing stored before.
  const auto alone = [&](const char* zone) {
    TzGuard tz(zone);
    TempDir other;
    Core core(other.path(), Settings{}, JournalState{});
    return call(core);
  };
  const OJson seoul_alone = alone("Asia/Seoul"), la_alone = alone("America/Los_Angeles");
  ASSERT_NE(seoul_alone["activeDays"], la_alone["activeDays"]) << "the zones must bucket the days apart";

  Core core(data_, Settings{}, JournalState{});
  for (const char* zone : {"Asia/Seoul", "America/Los_Angeles", "Asia/Seoul", "America/Los_Angeles"}) {
    TzGuard tz(zone);
    const OJson v = call(core);
    EXPECT_EQ(v, std::string(zone) == "Asia/Seoul" ? seoul_alone : la_alone) << zone << ": " << v.dump();
    EXPECT_EQ(v["totals"]["workMs"], 5 * 4 * kMinute) << zone;
    EXPECT_EQ(v["totals"]["prompts"], 15) << zone;
  }
}

TEST_F(DiaryCommand, ATranscriptRewrittenShorterIsCountedAsItNowStands) {
  std::string many;
  for (int i = 0; i < 20; ++i) many += prompt("s", app_, kNow - 3 * kDay + i * kMinute, "p" + std::to_string(i));
  write_text(projects_ + "/s.jsonl", many);
  Core core(data_, Settings{}, JournalState{});
  ASSERT_EQ(call(core)["totals"]["prompts"], 20);
  write_text(projects_ + "/s.jsonl", prompt("s", app_, kNow - 3 * kDay, "p0") + prompt("s", app_, kNow - 3 * kDay + kMinute, "p1"));
  const OJson v = call(core);
  EXPECT_EQ(v["totals"]["prompts"], 2) << v.dump();
  EXPECT_EQ(v["totals"]["workMs"], kMinute);
  EXPECT_EQ(load_diary_store(data_).at("2026-11-28").prompts, 2u);
}

TEST_F(DiaryCommand, AFailedSaveStillAnswersAndKeepsTheFile) {
  write_text(projects_ + "/new.jsonl", ten_minutes("new", app_, kNow - 2 * kHour, "오늘 일"));
  const std::string before = R"({"version":1,"days":{"2026-11-30":{"date":"2026-11-30","prompts":1,"xp":6}}})";
  write_text(diary_path(), before);
  // The temporary file cannot be made (a folder holds its name; the tests run
  // as root, for whom a read-only folder is no obstacle).
  write_text(data_ + "/diary.json.tmp/keep", "");
  Core core(data_, Settings{}, JournalState{});
  const OJson v = call(core);
  ASSERT_FALSE(v.contains("error")) << v.dump();
  EXPECT_EQ(v["streak"], 2);
  EXPECT_EQ(v["activeDays"], 2);
  EXPECT_EQ(v["days"].size(), 2u);
  EXPECT_EQ(read_file(diary_path()).bytes, before);
}

}  // namespace
}  // namespace velmora
