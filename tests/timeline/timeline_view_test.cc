// The timeline view: lanes, clipped spans, decision waits, the event cut and
// the summary over a cache filled by hand; then get_timeline end to end over
// a transcript tree, a decision journal and a generated repository, for each
// range and shift, against golden output, in a time zone whose midnight is
// skipped (São Paulo on 2018-11-04: 00:00 became 01:00).
#include "timeline/timeline_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/core.h"
#include "lib/commands.h"
#include "support/command_states.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "timeline/git_fixture.h"
#include "timeline/git_history.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Makes a cache entry whose folder does not exist, so no repository lane appears unless a test
// sets cwd. First and last come from the spans, or from the events when there are no spans, or are
// 0. Spans and events must be passed in time order, because only the front and back are looked at.
FileIdx session(const std::string& sid, std::vector<std::pair<int64_t, int64_t>> spans, std::vector<Ev> events = {}) {
  FileIdx f;
  f.sid = sid;
  f.cwd = "/nowhere/" + sid;
  f.account = "기본";
  f.spans = std::move(spans);
  f.events = std::move(events);
  f.first = f.spans.empty() ? (f.events.empty() ? 0 : f.events.front().ts) : f.spans.front().first;
  f.last = f.spans.empty() ? (f.events.empty() ? 0 : f.events.back().ts) : f.spans.back().second;
  return f;
}

// The time is that of the answer, and the wait reaches back from it: ts 150 with wait 5 covers 145
// to 150. The parameters are in a different order from the members of DecisionRow.
DecisionRow decision(const std::string& sid, uint64_t ts, uint64_t wait, const std::string& result,
                     const std::string& key = "ls", const std::string& tool = "Bash") {
  return DecisionRow{sid, tool, key, result, ts, wait};
}

// Returns a pointer into v.lanes, good only while the view lives and its lanes are unchanged, or
// null when no lane has the id.
const Lane* lane_of(const TimelineView& v, const std::string& id) {
  for (const Lane& l : v.lanes) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

// The window is 100 to 300 and each entry meets it differently. Small numbers keep the clipping
// easy to follow by hand.
TEST(TimelineBuild, LanesSpansWaitsAndDecisionEvents) {
  TimelineCache cache;
  cache.files["/a"] = session("wide", {{50, 500}});
  // Its only span ends at 20, before the window, but its prompt at 150 lies inside. That is enough
  // for a lane, one without spans.
  FileIdx one_event = session("one-event", {{10, 20}}, {Ev{150, "prompt", std::string(70, 'p')}});
  // session() took last from the span, so it is moved by hand to cover the event.
  one_event.last = 150;
  cache.files["/b"] = one_event;
  cache.files["/c"] = session("outside", {{10, 20}});
  // An entry without a session id gets no lane although its span lies in the window; it still
  // counts in v.files.
  cache.files["/d"] = session("", {{100, 200}});
  FileIdx titled = session("titled", {{120, 130}}, {Ev{125, "error", "boom"}});
  titled.ai_title = "AI";
  cache.files["/e"] = titled;
  const std::vector<DecisionRow> rows = {
      decision("wide", 250, 350, "allow"),                        // wait began before `from`
      decision("wide", 260, 0, "always", ""),                     // no wait, empty key: the tool
      decision("wide", 450, 200, "deny", std::string(210, 'k')),  // answered after `to`: wait only
      decision("outside", 150, 10, "allow"),                      // no lane in range: dropped
      decision("wide", 150, 5, "odd"),                            // counts only as a decision
  };
  // The last argument names the live sessions, so of the three lanes only "wide" is marked live.
  const TimelineView v = build_timeline(cache, 100, 300, rows, {"wide"});
  ASSERT_EQ(v.lanes.size(), 3u);
  const Lane* wide = lane_of(v, "wide");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->spans, (std::vector<Span>{{100, 300}}));
  // Waits keep the order of the rows. The first would begin at 250 - 350 = -100 and is cut to 100;
  // the third runs from 250 to 450 and is cut to 300. The row with no wait adds nothing.
  EXPECT_EQ(wide->waits, (std::vector<Span>{{100, 250}, {250, 300}, {145, 150}}));
  EXPECT_TRUE(wide->live);
  EXPECT_EQ(wide->first, 50);  // not clipped
  const Lane* one = lane_of(v, "one-event");
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(one->spans.empty());
  // With no title of either kind, the first prompt serves, cut from 70 to 60 characters.
  EXPECT_EQ(one->title, std::string(60, 'p') + "…");
  EXPECT_FALSE(one->live);
  EXPECT_EQ(lane_of(v, "titled")->title, "AI");
  EXPECT_EQ(lane_of(v, "outside"), nullptr);

  // Newest first: decisions at 260 and 250, then the prompt and the odd decision at 150, then the
  // error at 125. The denial at 450 is past the window, and the row for "outside" has no lane.
  ASSERT_EQ(v.events.size(), 5u);
  EXPECT_EQ(v.events[0].ts, 260);
  // The row's key is empty, so the tool's name stands in as the text.
  EXPECT_EQ(v.events[0].text, "Bash");
  EXPECT_EQ(v.events[0].sub, "always");
  // The note joins the tool and the full wait in milliseconds. The next event shows 350, although
  // its wait was clipped to 150 on the lane.
  EXPECT_EQ(v.events[0].note, "Bash|0");
  EXPECT_EQ(v.events[1].note, "Bash|350");
  EXPECT_EQ(v.events[2].k, "prompt");  // equal times keep their order: transcript events first
  EXPECT_EQ(v.events[2].sub, std::nullopt);
  EXPECT_EQ(v.events[3].sub, "odd");
  // The decisions at 260, 250 and 150. "allow" and "always" both count as allowed, "odd" as
  // neither, and the denial falls outside the window, so denied stays 0.
  EXPECT_EQ(v.summary.decisions, 3u);
  EXPECT_EQ(v.summary.allowed, 2u);
  EXPECT_EQ(v.summary.denied, 0u);
  EXPECT_EQ(v.summary.prompts, 1u);
  EXPECT_EQ(v.summary.errors, 1u);
  EXPECT_EQ(v.summary.sessions, 3u);
  // The clipped span of "wide" gives 200 and that of "titled" 10; "one-event" has no span in the
  // window.
  EXPECT_EQ(v.summary.active_ms, 200 + 10);
  // The 50 belongs to the denial answered after the window: its wait counts even though its event
  // does not.
  EXPECT_EQ(v.summary.wait_ms, 150 + 50 + 5);
  // All cache entries, including the two that got no lane.
  EXPECT_EQ(v.files, 5u);
  EXPECT_FALSE(v.git_error.has_value());
}

TEST(TimelineBuild, SixThousandAndOneEventsDropTheOldest) {
  TimelineCache cache;
  FileIdx f = session("s", {{0, 10'000}});
  // The times are 0 to 6000, one event each, so the event at 0 is the one over the limit.
  for (int i = 0; i <= 6000; ++i) f.events.push_back(Ev{i, "prompt", "p"});
  cache.files["/s"] = f;
  TimelineView v = build_timeline(cache, 0, 10'000, {}, {});
  EXPECT_TRUE(v.more);
  ASSERT_EQ(v.events.size(), 6000u);
  EXPECT_EQ(v.events.front().ts, 6000);
  EXPECT_EQ(v.events.back().ts, 1);
  EXPECT_EQ(v.summary.prompts, 6001u);  // counted before the cut
  // This removes the newest event and leaves exactly 6000, the largest number that fits without a
  // cut.
  f.events.pop_back();
  cache.files["/s"] = f;
  EXPECT_FALSE(build_timeline(cache, 0, 10'000, {}, {}).more);
  // Nothing at all.
  const TimelineView empty = build_timeline(*std::make_unique<TimelineCache>(), 0, 1, {}, {});
  // Compared as text, so the order of the keys and the null for a missing git error are fixed too.
  EXPECT_EQ(timeline_view_json(empty).dump(),
            R"({"from":0,"to":1,"lanes":[],"events":[],"more":false,"summary":{"sessions":0,"prompts":0,)"
            R"("questions":0,"errors":0,"commits":0,"decisions":0,"allowed":0,"denied":0,"waitMs":0,)"
            R"("activeMs":0,"byFolder":[]},"files":0,"scanMs":0,"gitError":null})");
}

// Three sessions: one in the main folder, one in its worktree, and one in a folder that merely
// holds two repositories.
TEST(TimelineBuild, WorktreesShareOneRepositoryLaneAndAmbiguousFoldersGetNone) {
  TempDir tmp;
  GitEnv git(tmp);
  GitRepo main_repo(git, tmp.sub("app"));
  // Git takes seconds while the cache holds milliseconds, hence the t * 1000 throughout.
  const int64_t t = 1'700'000'000;
  main_repo.commit("a.txt", "1\n", "on main", t);
  main_repo.git({"worktree", "add", "-q", "-b", "feature", tmp.sub("app-feature")});
  // The folder "two" is no repository itself but has two directly inside, so it is unclear which
  // of them the session worked in.
  GitRepo other(git, tmp.sub("two/a"));
  other.commit("a.txt", "1\n", "a", t);
  GitRepo other_b(git, tmp.sub("two/b"));
  other_b.commit("a.txt", "1\n", "b", t);
  TimelineCache cache;
  FileIdx in_main = session("m", {{t * 1000 - 10, t * 1000 + 10}});
  in_main.cwd = tmp.sub("app");
  FileIdx in_wt = session("w", {{t * 1000 - 10, t * 1000 + 10}});
  in_wt.cwd = tmp.sub("app-feature");
  FileIdx in_two = session("two", {{t * 1000 - 10, t * 1000 + 10}});
  in_two.cwd = tmp.sub("two");
  cache.files["/m"] = in_main;
  cache.files["/w"] = in_wt;
  cache.files["/two"] = in_two;
  FakeClock clock(t * 1000 + 1000);
  // The clock is a local object registered by pointer, so it has to be unregistered before the
  // test returns. That is done before the first ASSERT, which could leave early.
  set_clock_for_test(&clock);
  const TimelineView v = build_timeline(cache, t * 1000 - 100, t * 1000 + 100, {}, {});
  set_clock_for_test(nullptr);
  std::vector<std::string> git_lanes;
  for (const Lane& l : v.lanes) {
    if (l.kind == "git") git_lanes.push_back(l.id);
  }
  // The lane's id is built from the main folder, also for the session in the worktree.
  EXPECT_EQ(git_lanes, (std::vector<std::string>{"git:" + tmp.sub("app")}));
  // The new branch starts from the same commit, which is counted once. The commits in two/a and
  // two/b are not counted.
  EXPECT_EQ(v.summary.commits, 1u);
  // The repository lane sorts beside its folder's session lanes.
  ASSERT_EQ(v.lanes.size(), 4u);
  EXPECT_EQ(v.lanes[0].folder, "app");
  EXPECT_EQ(v.lanes[1].kind, "git");
}

// git's own limit is 15 s, so this test waits that long once.
TEST(TimelineBuild, AGitThatHangsIsReportedNotShownAsNoCommits) {
  TempDir tmp;
  GitEnv git(tmp);
  GitRepo repo(git, tmp.sub("app"));
  const int64_t t = 1'700'000'000;
  repo.commit("a.txt", "1\n", "on main", t);
  // From here on git's log never ends; everything else still runs.
  const std::string hung = tmp.sub("hung-bin");
  fs::create_directories(hung);
  // The script logs its folder and arguments, then sleeps for 60 seconds on a log command and
  // hands all else to /usr/bin/git. The blanks around the arguments let " log " match as a whole
  // word, even at either end. With exec the sleep takes over the shell's process, so ending that
  // process ends the sleep.
  std::ofstream(hung + "/git") << "#!/bin/sh\necho \"$PWD $*\" >> '" << tmp.sub("git-runs.log")
                                << "'\ncase \" $* \" in *\" log \"*) exec sleep 60;; esac\nexec /usr/bin/git \"$@\"\n";
  fs::permissions(hung + "/git", fs::perms::owner_all);
  // The folder goes in front of the existing PATH, so the name git finds the script first.
  git.env().set("PATH", hung + ":" + std::string(std::getenv("PATH")));
  TimelineCache cache;
  FileIdx in_app = session("s", {{t * 1000 - 10, t * 1000 + 10}});
  in_app.cwd = tmp.sub("app");
  cache.files["/s"] = in_app;
  FakeClock clock(t * 1000 + 1000);
  set_clock_for_test(&clock);
  const TimelineView v = build_timeline(cache, t * 1000 - 100, t * 1000 + 100, {}, {});
  // Commits are 0 in this case as well, so only the error tells a hang from a quiet repository.
  ASSERT_TRUE(v.git_error.has_value()) << "a hung git reads as a repository without commits";
  EXPECT_EQ(*v.git_error, "app — git 이(가) 15초 안에 끝나지 않았어요");
  EXPECT_EQ(v.summary.commits, 0u);
  // Within the minute the time-out is what the store holds: git is not started again.
  git.clear_runs();
  // The same cache is asked again, and the fake clock has not moved although 15 real seconds have
  // passed, so the stored failure still counts as fresh.
  const Result<std::vector<Commit>> again = repo_commits(cache, tmp.sub("app"));
  set_clock_for_test(nullptr);
  ASSERT_FALSE(again.ok());
  // The stored text already carries the folder name, so it equals the view's message exactly.
  EXPECT_EQ(again.error(), *v.git_error);
  // Counted since clear_runs(), so the hanging call of the first build is not included.
  EXPECT_EQ(git.runs(" log "), 0);
}

// A day range hangs on local midnight, while a week slides back from now: shift 2 runs from three
// weeks ago to two weeks ago. Past days end one millisecond before the next begins. The quarter
// ignores its shift, and a name that is not known exactly, such as "Week", falls back to today.
TEST(TimelineRange, RangesAndShifts) {
  // Midnight is passed in and not worked out, so round numbers do and no time zone is involved.
  const int64_t now = 10'000'000'000, mid = 9'990'000'000, day = 86'400'000;
  using R = std::pair<int64_t, int64_t>;
  const struct {
    const char* range;
    int64_t shift;
    R want;
  } rows[] = {
      {"today", 0, {mid, now}},
      {"today", 1, {mid - day, mid - 1}},
      {"Week", 0, {mid, now}},
      {"year", -3, {mid, now}},
      {"yesterday", 0, {mid - day, mid - 1}},
      {"yesterday", 2, {mid - 3 * day, mid - 2 * day - 1}},
      {"week", 2, {now - 3 * 604'800'000, now - 2 * 604'800'000}},
      {"month", 0, {now - 2'592'000'000, now}},
      {"quarter", 7, {now - 7'776'000'000, now}},
  };
  for (const auto& row : rows) EXPECT_EQ(timeline_range(row.range, row.shift, now, mid), row.want) << row.range;
  // Shifts far beyond any calendar saturate instead of wrapping around.
  const R far = timeline_range("week", INT64_MAX, now, mid);
  EXPECT_LT(far.first, 0);
  EXPECT_LE(far.first, far.second);
}

// ---- get_timeline end to end ----

constexpr int64_t kNow = 1'541'329'200'000;       // 2018-11-04 09:00 local (-02:00)
constexpr int64_t kMidnight = 1'541'300'400'000;  // 01:00 local: the day's first instant
constexpr int64_t kHour = 3'600'000;

// Formats in UTC through gmtime_r, so the São Paulo zone set by the fixture does not shift it.
std::string stamp(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// A full user line that carries its session id, folder and branch, so one such line is enough to
// identify a transcript.
std::string prompt(const std::string& sid, const std::string& cwd, int64_t ms, const std::string& text) {
  return OJson{{"type", "user"},
               {"message", {{"role", "user"}, {"content", text}}},
               {"sessionId", sid},
               {"cwd", cwd},
               {"gitBranch", "main"},
               {"timestamp", stamp(ms)}}
             .dump() +
         "\n";
}

// Carries no session id or folder, so it belongs to whatever session the other lines of its
// transcript name.
std::string question(int64_t ms, const std::string& q) {
  return OJson{{"type", "assistant"},
               {"message",
                {{"role", "assistant"},
                 {"content", {{{"type", "tool_use"}, {"name", "AskUserQuestion"},
                               {"input", {{"questions", {{{"question", q}}}}}}}}}}},
               {"timestamp", stamp(ms)}}
             .dump() +
         "\n";
}

// An empty key is allowed; the timeline then shows the tool, which is Bash for all these entries.
Entry journal_entry(const std::string& sid, int64_t ts, uint64_t wait, const std::string& result, const std::string& key) {
  Entry e;
  e.ts = static_cast<uint64_t>(ts);
  e.sid = sid;
  e.kind = "decision";
  e.tool = "Bash";
  e.key = key;
  e.result = result;
  e.wait_ms = wait;
  return e;
}

// Each test gets its own home, Claude folder, zone and clock, so neither the machine's transcripts
// nor its local time reach the result. Zone and clock are global to the process, so tests using
// this fixture must not run side by side in one process.
class TimelineCommand : public ::testing::Test {
 protected:
  TimelineCommand()
      : env_({"TZ", "HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"}), git_(tmp_) {
    // The C library may keep using the old zone until tzset() is called, so the two belong
    // together.
    env_.set("TZ", "America/Sao_Paulo");
    ::tzset();
    env_.set("HOME", tmp_.sub("home"));
    // Unset so that a value from the developer's shell cannot interfere with the folder set below.
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.set("CLAUDE_CONFIG_DIR", tmp_.sub("claude"));
    set_clock_for_test(&clock_);
  }
  // The body runs before the members are destroyed, so the global clock pointer is cleared while
  // clock_ still exists. The zone is dropped and reread so later tests in this process do not stay
  // in São Paulo.
  ~TimelineCommand() override {
    set_clock_for_test(nullptr);
    env_.unset("TZ");
    ::tzset();
  }

  // The view with the temporary folder named $ROOT and the time taken zeroed.
  OJson call(Core& core, const OJson& args) {
    test::RecordingAppHandle app;
    CommandContext ctx = states_.context(core, app);
    // Runs by name through the command layer, so argument checks are covered as well. A failure
    // comes back as an object with one "error" member, and callers can treat both outcomes as
    // JSON.
    Result<OJson> r = run_command_by_name(ctx, "get_timeline", args);
    if (!r.ok()) return OJson{{"error", r.error()}};
    r->at("scanMs") = 0;
    std::string text = r->dump();
    // Works on the dumped text, so the folder is replaced wherever it occurs, inside ids and
    // messages too. The loop ends because "$ROOT" does not contain the path it replaces.
    for (std::size_t at; (at = text.find(tmp_.path())) != std::string::npos;) text.replace(at, tmp_.path().size(), "$ROOT");
    return OJson::parse(text);
  }

  // Declared before git_, which is built from it, and so destroyed after it.
  TempDir tmp_;
  EnvGuard env_;
  GitEnv git_;
  FakeClock clock_{kNow};
  test::CommandStates states_;
};

TEST_F(TimelineCommand, EachRangeAndShiftGivesItsGoldenView) {
  // Checks the zone first: if the system has no data for the skipped midnight, the test stops here
  // and not in a long golden mismatch.
  ASSERT_EQ(local_day_start_ms(local_date(kNow)), kMidnight);
  // The day before ran on -03:00: its midnight was 00:00, 24 hours earlier.
  ASSERT_EQ(local_day_start_ms({2018, 11, 3}), kMidnight - 24 * kHour);

  const std::string app = tmp_.sub("w/app");
  GitRepo repo(git_, app);
  repo.commit("a.txt", "1\n2\n", "start, with a comma", (kMidnight + 5 * kHour) / 1000);  // today 06:00
  // Ten hours before the day's start is 14:00 on the day before, in the -03:00 offset. This commit
  // also has another author.
  repo.commit("a.txt", "1\n", "trim", (kMidnight - 10 * kHour) / 1000, "friend@example.com", "Friend");
  repo.git({"checkout", "-q", "-b", "side"});
  // Five days back, so it can fall only in the unshifted week and the longer ranges. It is
  // reachable only from "side", and main is checked out again afterwards.
  repo.commit("b.txt", "x\n", "side work", (kNow - 5 * 86'400'000) / 1000);
  repo.git({"checkout", "-q", "main"});

  // Lies below the CLAUDE_CONFIG_DIR that the fixture sets.
  const std::string projects = tmp_.sub("claude/projects/-w-app");
  // Local times are 07:00, 07:01 and 08:00 on the current day. The two gaps differ: one minute
  // stays within a span, while the 59 minutes after it are over the ten-minute limit.
  write_text(projects + "/today.jsonl", prompt("today", app, kNow - 2 * kHour, "로그인 고쳐 줘") +
                                            question(kNow - 2 * kHour + 60'000, "어느 쪽?") +
                                            prompt("today", app, kNow - kHour, "테스트도"));
  // Three hours before the day's start is 21:00 local on the day before.
  write_text(projects + "/yday.jsonl", prompt("yday", app, kMidnight - 3 * kHour, "어제 일"));
  write_text(projects + "/week.jsonl", prompt("week", tmp_.sub("w/other"), kNow - 6 * 86'400'000, "지난주"));

  // The first wait began 10 seconds after the first prompt: answered at 30 s, after 20 s of
  // waiting. The journal is moved into the core below, so the entries have to be complete by then.
  JournalState journal;
  journal.entries = {journal_entry("today", kNow - 2 * kHour + 30'000, 20'000, "allow", "npm test"),
                     journal_entry("today", kNow - kHour + 10, 5'000, "deny", "rm -rf build"),
                     journal_entry("today", kNow - kHour + 20, 9'000, "timeout", "sleep 100"),
                     journal_entry("yday", kMidnight - 3 * kHour + 5, 0, "always", "")};
  Core core(tmp_.sub("data"), Settings{}, std::move(journal));
  {
    // The inner scope releases the lock before the commands run.
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    core.sessions.list.push_back(new_adventurer("today", "claude", 1));
  }

  // The names are also the keys of the golden file, so renaming one means writing that file again.
  // Some shifts are set on ranges that do not move with them.
  const std::pair<const char*, OJson> cases[] = {
      {"today", {{"range", "today"}, {"shift", 0}}},
      {"today-1", {{"range", "today"}, {"shift", 1}}},
      {"yesterday", {{"range", "yesterday"}, {"shift", 0}}},
      {"week", {{"range", "week"}, {"shift", 0}}},
      {"week-1", {{"range", "week"}, {"shift", 1}}},
      {"month", {{"range", "month"}, {"shift", -4}}},
      {"quarter", {{"range", "quarter"}, {"shift", 3}}},
  };
  OJson got = OJson::object();
  for (const auto& [name, args] : cases) got[name] = call(core, args);
  const std::string golden = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/timeline/golden.json";
  // With the variable set, the file is rewritten from the present output and then compared with
  // itself. Such a run passes by design, so the changed file has to be read before it is kept.
  if (std::getenv("VELMORA_WRITE_GOLDEN") != nullptr) std::ofstream(golden) << got.dump(2) << "\n";
  std::ifstream in(golden);
  ASSERT_TRUE(in) << "missing " << golden;
  const OJson want = OJson::parse(in);
  for (const auto& [name, args] : cases) EXPECT_EQ(got[name], want[name]) << name << "\n" << got[name].dump(2);
  // A range name compares exactly: anything else is today.
  EXPECT_EQ(call(core, {{"range", "Week"}, {"shift", 0}}), want["today"]);
}

TEST_F(TimelineCommand, ArgumentErrorsComeBeforeAnyWork) {
  Core core(tmp_.sub("data"), Settings{}, JournalState{});
  // A fractional shift, a shift given as text, a range that is a number, and a missing shift.
  for (const OJson& args : {OJson{{"range", "week"}, {"shift", 1.5}}, OJson{{"range", "week"}, {"shift", "1"}},
                            OJson{{"range", 3}, {"shift", 0}}, OJson{{"range", "week"}}}) {
    const OJson r = call(core, args);
    EXPECT_TRUE(r.contains("error")) << args.dump();
    EXPECT_NE(r.value("error", "").find("invalid args"), std::string::npos) << r.dump();
  }
  // Taken only after the calls are done. An unset cache shows that the arguments were turned down
  // before the cache was filled.
  std::lock_guard<std::mutex> lock(states_.timeline.mu);
  EXPECT_FALSE(states_.timeline.cache.has_value());
}

}  // namespace
}  // namespace velmora
