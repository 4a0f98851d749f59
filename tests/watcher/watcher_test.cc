// The session watcher's round: its schedule, housekeeping, memory readings,
// hook repair, chats and terminals in the list, and that it never waits on
// the terminal registry while it holds the sessions lock.
#include "watcher/watcher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "config/claude_dirs.h"
#include "hooks/claude_hooks.h"
#include "platform/proc_info.h"
#include "util/clock.h"
#include "watcher/watcher_fixture.h"

namespace velmora {
namespace {

using S = AdventurerStatus;
using test::WatcherWorld;
using test::write_text;

// A fixed present for the functions that take the time as an argument. Tests that run whole rounds
// use the real clock instead.
constexpr uint64_t kNow = 1'800'000'000'000;

// Status and time are set after the record is made, so a test states both itself. from_file is
// left alone, which makes this a hook-only record until a test sets it.
Adventurer rec(const std::string& id, S status, uint64_t updated) {
  Adventurer a = new_adventurer(id, "claude", updated);
  a.status = status;
  a.updated = updated;
  return a;
}

Companion companion(const std::string& id, bool done, uint64_t since) {
  Companion c;
  c.id = id;
  c.done = done;
  c.since = since;
  return c;
}

TEST(Watcher, TidySettlesAgesAndRemoves) {
  struct Case {
    const char* label;
    Adventurer before;
    bool kept;
    // Empty for a record that must be gone, as there is then no status to compare.
    std::optional<S> status_after;
    std::vector<std::string> companions_after;
    bool changed;
  };
  // The limit itself still belongs to the waiting time: 3,500 ms stays entering and one
  // millisecond more settles. Leaving works the same way at 6,000 and 6,001.
  Adventurer entering_3500 = rec("a", S::kEntering, kNow - 3'500);
  Adventurer entering_3501 = rec("a", S::kEntering, kNow - 3'501);
  Adventurer unseen_idle = rec("a", S::kIdle, kNow);
  unseen_idle.unseen = true;
  Adventurer unseen_returned = rec("a", S::kReturned, kNow);
  unseen_returned.unseen = true;
  Adventurer idle_subs = rec("a", S::kIdle, kNow);
  // Finished sub-agents go after 8 s in both states. Unfinished ones go after 60 s only while the
  // session is idle, so "run60" disappears here but survives in the questing copy below.
  idle_subs.companions = {companion("done8", true, kNow - 8'001), companion("done7", true, kNow - 7'000),
                          companion("run60", false, kNow - 60'001), companion("run59", false, kNow - 59'000)};
  Adventurer busy_subs = idle_subs;
  busy_subs.status = S::kQuesting;
  Adventurer leaving_6000 = rec("a", S::kLeaving, kNow - 6'000);
  Adventurer leaving_6001 = rec("a", S::kLeaving, kNow - 6'001);
  // One millisecond past six hours, which is 21,600,000 ms. The two copies below differ from it in
  // one property each, and that property alone keeps them listed.
  Adventurer hook_only_old = rec("a", S::kReturned, kNow - 21'600'001);
  Adventurer file_old = hook_only_old;
  file_old.from_file = true;
  Adventurer held_old = hook_only_old;
  held_old.pending.push_back(PendingRequest{});

  const Case cases[] = {
      {"entering at 3,500 ms stays", entering_3500, true, S::kEntering, {}, false},
      {"entering at 3,501 ms settles to idle", entering_3501, true, S::kIdle, {}, true},
      {"unseen is dropped off a record that is not returned", unseen_idle, true, S::kIdle, {}, true},
      {"unseen stays on a returned record", unseen_returned, true, S::kReturned, {}, false},
      {"an idle session keeps only young sub-agents", idle_subs, true, S::kIdle, {"done7", "run59"}, true},
      {"a working session keeps unfinished sub-agents", busy_subs, true, S::kQuesting, {"done7", "run60", "run59"},
       true},
      {"leaving for 6 s stays listed", leaving_6000, true, S::kLeaving, {}, false},
      {"leaving for over 6 s goes", leaving_6001, false, std::nullopt, {}, true},
      {"a hook-only record quiet for six hours goes", hook_only_old, false, std::nullopt, {}, true},
      {"a status-file record stays however old", file_old, true, S::kReturned, {}, false},
      {"a record with a held request stays", held_old, true, S::kReturned, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<Adventurer> list = {c.before};
    const bool changed = tidy_sessions(list, kNow);
    EXPECT_EQ(changed, c.changed) << c.label;
    ASSERT_EQ(list.size(), c.kept ? 1u : 0u) << c.label;
    // A removed record leaves the list empty, so there is no element to look at.
    if (!c.kept) continue;
    EXPECT_EQ(list[0].status, *c.status_after) << c.label;
    std::vector<std::string> ids;
    for (const auto& comp : list[0].companions) ids.push_back(comp.id);
    // Compares the order as well: dropping sub-agents must not shuffle those that stay.
    EXPECT_EQ(ids, c.companions_after) << c.label;
  }
}

TEST(Watcher, MemoryDriftWithinTenMiBIsNotAChange) {
  std::vector<Adventurer> list = {rec("a", S::kIdle, kNow)};
  list[0].pid = 4242;
  uint64_t mib = 523;
  std::optional<uint64_t> reading;
  // Reads `reading` by reference, so each assignment below sets what the next refresh will see.
  const MemoryReader read = [&](uint32_t) { return reading; };

  reading = mib << 20;
  EXPECT_TRUE(refresh_memory(list, read)) << "first reading";
  EXPECT_EQ(list[0].mem_mb, 523u);
  reading = uint64_t{529} << 20;
  EXPECT_FALSE(refresh_memory(list, read)) << "523 -> 529 stays in its band";
  // The new value is stored even though no change is reported. The next comparison therefore
  // starts from 529, not from 523.
  EXPECT_EQ(list[0].mem_mb, 529u) << "but is stored";
  // The 12,345 bytes above 531 MiB do not show in the stored value, which stays in whole MiB.
  reading = (uint64_t{531} << 20) + 12345;
  EXPECT_TRUE(refresh_memory(list, read)) << "529 -> 531 crosses a band";
  EXPECT_EQ(list[0].mem_mb, 531u);
  reading = std::nullopt;
  EXPECT_TRUE(refresh_memory(list, read)) << "the process is gone";
  EXPECT_FALSE(list[0].mem_mb.has_value());
  // Still no reading, but nothing was stored any more, so losing the value counts as a change only
  // once.
  EXPECT_FALSE(refresh_memory(list, read));
}

TEST(Watcher, ProcessTableReadings) {
  EXPECT_TRUE(process_alive(::getpid()));
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(-1));
  const pid_t dead = ::fork();
  // The child leaves at once and is reaped below; its pid then stands for a process that no longer
  // exists.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  EXPECT_FALSE(process_alive(dead));

  // Someone else's process counts as alive: check from an unprivileged child.
  if (::geteuid() == 0) {
    // Taken before the fork, since getpid in the child would give the child's own number and the
    // check would prove nothing. The whole block needs root, because only root can switch to
    // another user.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    // The group has to be given up before the user: once the user id has changed, the process may
    // no longer change its group. Exit code 3 tells a failed switch apart from a wrong answer,
    // which is 1.
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(process_alive(parent) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "EPERM must count as alive";
  }

  const auto rss = resident_bytes(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(rss.has_value());
  // Any running test program holds more than 1 MiB, so a result given in pages or KiB by mistake
  // would most likely fail here.
  EXPECT_GT(*rss, 1u << 20);
  EXPECT_FALSE(resident_bytes(static_cast<uint32_t>(dead)).has_value());

  EXPECT_EQ(parent_of(static_cast<uint32_t>(::getpid())), static_cast<uint32_t>(::getppid()));
  // The name ends at the last closing bracket, not at the first. After it come the state S and
  // then the parent, 34. A search from the left would stop inside the name.
  EXPECT_EQ(parse_stat_parent("12 (a) b) (c) S 34 12 12 0"), 34u) << "the name may hold \") \"";
  EXPECT_EQ(parse_stat_parent("12 (x"), std::nullopt);
  const ProcessMap table = process_parents();
  EXPECT_EQ(table.at(static_cast<uint32_t>(::getpid())), static_cast<uint32_t>(::getppid()));

  // A line counts when its first two columns are numbers that fit 32 bits; a plus sign and further
  // columns do no harm. So 30, x, 40 and 70 are skipped. Process 20 appears twice and the later
  // line wins, which gives 5 rather than 1.
  const ProcessMap ps = parse_ps_table("  1     0\n 20 +1\n  30 -1\n x 4\n 40\n 50 60 extra\n 70 4294967296\n 20 5\n");
  EXPECT_EQ(ps, (ProcessMap{{1, 0}, {20, 5}, {50, 60}}));
}

TEST(Watcher, ParentWalkStopsAfterSixteenSteps) {
  ProcessMap chain;
  // Each process maps to the one numbered just below it, so the number of steps between two of
  // them is their difference.
  for (uint32_t p = 1000; p < 1020; ++p) chain[p + 1] = p;  // 1020 -> 1019 -> ... -> 1000
  // 1016 - 1000 is 16 steps, the last distance that still counts. The bound also ends a walk
  // through a table whose entries form a loop.
  EXPECT_TRUE(descends_from(1016, 1000, chain)) << "16 steps";
  EXPECT_FALSE(descends_from(1017, 1000, chain)) << "17 steps";
  // A process counts as its own descendant in zero steps, so the empty table is no obstacle. A
  // terminal that runs the agent directly is matched this way.
  EXPECT_TRUE(descends_from(1000, 1000, {})) << "its own process";
  EXPECT_FALSE(descends_from(5, 7, {{5, 5}})) << "a process that is its own parent";
  // 0 is no process, so it is not accepted as an ancestor even when it is the one asked for.
  EXPECT_FALSE(descends_from(5, 0, {{5, 0}})) << "a parent of 0 ends the walk";
}

class WatcherRounds : public WatcherWorld {};

TEST_F(WatcherRounds, FirstRoundDiscoversFoldersReadsMemoryAndAppliesStatusFiles) {
  status_file("1.json", "s-live", R"(,"name":"live","status":"busy","startedAt":1)");
  // Makes sure that the entry found after the tick was put there by the round and not by the
  // fixture.
  ASSERT_TRUE(core_.claude_dir_cache.get().empty());
  const RoundReport r = watcher().tick();
  EXPECT_EQ(r.n, 1u);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(core_.claude_dir_cache.get().size(), 1u) << "round 1 rebuilds the folder list";
  const auto a = find("s-live");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->name, "live");
  EXPECT_EQ(a->cwd, work_dir());
  EXPECT_EQ(a->account, "기본");
  EXPECT_TRUE(a->mem_mb.has_value()) << "round 1 reads memory";
  // The count waits for the broadcast worker to run dry first. Read straight after the tick, it
  // could miss an event still under way.
  EXPECT_EQ(broadcasts(), 1u);

  // Nothing new: no broadcast.
  const RoundReport second = watcher().tick();
  // The same status file read again leaves the record as it was, and only a round that changed
  // something broadcasts.
  EXPECT_FALSE(second.changed);
  EXPECT_EQ(broadcasts(), 1u);
}

TEST_F(WatcherRounds, CodexRolloutsAreReadInRoundThree) {
  const int64_t now = now_ms();
  // The watcher reads the real clock, so the rollout has to lie in today's real date folder and
  // keep the fresh time it gets from being written.
  const LocalTime t = local_time(now);
  char day[32];
  std::snprintf(day, sizeof day, "/%04d/%02d/%02d", t.year, t.month, t.day);
  write_text(codex_sessions() + day + "/rollout-1-thread.jsonl",
             R"({"type":"session_meta","payload":{"id":"thread-1","cwd":"/w"}})" "\n");
  // Rollouts are not part of every round. The file is there from the start, so its absence after
  // two rounds comes from the schedule.
  watcher().tick();
  watcher().tick();
  EXPECT_FALSE(find("thread-1").has_value()) << "not in rounds 1 and 2";
  const RoundReport r3 = watcher().tick();
  EXPECT_EQ(r3.n, 3u);
  const auto a = find("thread-1");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->agent, "codex");
  EXPECT_TRUE(r3.changed);
}

TEST_F(WatcherRounds, ASessionWhoseFileGoesEndsInTheSecondRoundAndLeavesTheList) {
  status_file("1.json", "s-gone", R"(,"status":"idle","startedAt":1,"statusUpdatedAt":2)");
  watcher().tick();
  ASSERT_TRUE(find("s-gone").has_value());
  EXPECT_EQ(broadcasts(), 1u);
  std::filesystem::remove(claude_dir() + "/sessions/1.json");
  watcher().tick();
  // One round without its row is not enough to end a session. The record keeps its status until a
  // second round in a row misses it.
  EXPECT_NE(find("s-gone")->status, S::kLeaving) << "first round without its row";
  watcher().tick();
  EXPECT_EQ(find("s-gone")->status, S::kLeaving);
  // One broadcast for the arrival and one for the leaving.
  EXPECT_EQ(broadcasts(), 2u);
}

TEST_F(WatcherRounds, NoListableFolderAndNoChatSkipsTheMerge) {
  // A hook-only record quiet for a minute would end if the round had rows.
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    // A minute of quiet is far below the six hours after which tidying would remove the record, so
    // only the merge can end it here.
    core_.sessions.list.push_back(rec("hook-only", S::kReturned, static_cast<uint64_t>(now_ms()) - 60'000));
  }
  const RoundReport r = watcher().tick();
  // The Claude folder has no "sessions" folder yet and no chat runs, so the round has no list at
  // all. Taking that for an empty list would end every session that is still open.
  EXPECT_FALSE(r.rows_present);
  EXPECT_EQ(find("hook-only")->status, S::kReturned);
  std::filesystem::create_directories(claude_dir() + "/sessions");
  EXPECT_TRUE(watcher().tick().rows_present);
  // Now the list exists and is empty. A hook-only record that has been quiet for a minute ends in
  // this very round.
  EXPECT_EQ(find("hook-only")->status, S::kLeaving);
}

class WatcherHooks : public WatcherWorld {
 protected:
  // Takes the settings lock, under which the settings in the core are shared with the watcher.
  void want_hooks(bool on) {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.hooks_wanted = on;
  }
  // Port and token must be those of the fixture's settings. A different URL would make hooks that
  // are in place look missing.
  std::string url_for(const ClaudeDir& d) { return claude_hook_url(47999, settings().token, d.label); }
  std::string settings_json(const std::string& dir) { return dir + "/settings.json"; }
  // Runs rounds 1 to 60; the repair is due in the last.
  RoundReport run_to_sixty() {
    // Keeps the report of the last round only, so a test that cares about the earlier ones has to
    // tick by itself.
    RoundReport last;
    for (int i = 0; i < 60; ++i) last = watcher().tick();
    return last;
  }
};

TEST_F(WatcherHooks, HooksRemovedByHandArePutBackWithinAMinute) {
  const std::string second = tmp_.sub("home/.claude-work");
  std::filesystem::create_directories(second + "/projects");
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.extra_claude_dirs = {second};
  }
  want_hooks(true);
  // Two folders are expected: the one named by CLAUDE_CONFIG_DIR and the extra one from the
  // settings. The order of this list is the order in which the repair reports them.
  const std::vector<ClaudeDir> dirs = collect_claude_dirs({second}, {});
  ASSERT_EQ(dirs.size(), 2u);
  for (const ClaudeDir& d : dirs) {
    // The hooks are first written and found, so that the check after the emptying shows a real
    // loss.
    ASSERT_TRUE(write_claude_hooks(d.dir, url_for(d)).ok());
    ASSERT_TRUE(hooks_present(47999, settings().token, d)) << d.dir;
  }
  // The user empties both files by hand, keeping a setting of their own.
  for (const ClaudeDir& d : dirs) write_text(settings_json(d.dir), R"({"theme":"dark"})");
  ASSERT_FALSE(hooks_present(47999, settings().token, dirs[0]));

  // A repair in any earlier round would show in `fixed`, so this pins the work to round 60.
  for (int i = 0; i < 59; ++i) ASSERT_TRUE(watcher().tick().fixed.empty());
  EXPECT_TRUE(app_.events_named("rozid://hooks-fixed").empty());
  const RoundReport r60 = watcher().tick();
  EXPECT_EQ(r60.n, 60u);
  EXPECT_EQ(r60.fixed, (std::vector<std::string>{dirs[0].display, dirs[1].display}));
  const auto fixed = app_.events_named("rozid://hooks-fixed");
  // One event covers both folders. Its payload is a single JSON text with the names joined by a
  // comma.
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].payload, "\"" + dirs[0].display + ", " + dirs[1].display + "\"");
  for (const ClaudeDir& d : dirs) {
    EXPECT_TRUE(hooks_present(47999, settings().token, d)) << d.dir;
    std::ifstream in(settings_json(d.dir));
    const Json doc = parse_json_or_discarded(std::string(std::istreambuf_iterator<char>(in), {}));
    // The repair adds the hooks to what the file holds. Writing a new file in its place would lose
    // this key.
    EXPECT_EQ(doc.value("theme", ""), "dark") << "the user's own setting stays";
  }
}

TEST_F(WatcherHooks, NothingIsTouchedWhenHooksAreNotWanted) {
  want_hooks(false);
  write_text(settings_json(claude_dir()), R"({"theme":"dark"})");
  EXPECT_TRUE(run_to_sixty().fixed.empty());
  EXPECT_TRUE(app_.events_named("rozid://hooks-fixed").empty());
  std::ifstream in(settings_json(claude_dir()));
  // Compared as text, so even a rewrite that kept the same setting but changed the spacing would
  // fail.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"theme":"dark"})");
}

TEST_F(WatcherHooks, ARepairThatFixesNothingSendsNothing) {
  want_hooks(true);
  // A settings file that is not an object is never rewritten.
  write_text(settings_json(claude_dir()), "[1,2]");
  EXPECT_TRUE(run_to_sixty().fixed.empty());
  EXPECT_TRUE(app_.events_named("rozid://hooks-fixed").empty());
}

class WatcherChats : public WatcherWorld {
 protected:
  // Builds a chat in the registry without starting an agent. It carries the test's own pid, so the
  // process behind it is alive, and a start one minute back.
  uint32_t add_chat(const std::string& sid, const std::string& agent, bool busy, int64_t last_event) {
    const uint32_t id = next_chat_id(chats_);
    ChatEntry e;
    e.info.id = id;
    e.info.agent = agent;
    e.info.sid = sid;
    e.info.cwd = work_dir();
    e.info.account = "기본";
    e.info.pid = static_cast<uint32_t>(::getpid());
    e.info.busy = busy;
    e.info.started = now_ms() - 60'000;
    e.info.last_event = last_event;
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[id] = std::move(e);
    return id;
  }
  // The entry stays in the registry with its exit time set, so readers have to test that mark and
  // cannot rely on the entry being gone. Pass only ids from add_chat: indexing the map with an
  // unknown id would create an entry.
  void exit_chat(uint32_t id) {
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[id].info.exited = now_ms();
  }
};

TEST_F(WatcherChats, ChatRowsAndTheirWaitingMarks) {
  add_chat("c-busy", "claude", true, 100);
  add_chat("c-codex", "codex", true, 100);
  const uint32_t gone = add_chat("c-gone", "claude", false, 100);
  exit_chat(gone);
  {
    ChatEntry e;
    e.info.id = 99;
    e.info.agent = "claude";
    e.info.sid = "c-negative";
    // Times are signed in a chat and unsigned in a row. Cast directly, -5 would become an enormous
    // number, so both are expected to come out as 0.
    e.info.started = -5;
    e.info.last_event = -7;
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[99] = e;
  }
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    // What a session waits for is not in the chat but in its record in the core. A held request
    // gives "permission prompt" and an open question gives "input needed"; for the first chat this
    // even overrides the busy mark.
    Adventurer held = rec("c-busy", S::kAwaiting, 0);
    held.pending.push_back(PendingRequest{});
    core_.sessions.list.push_back(held);
    Adventurer asked = rec("c-negative", S::kQuesting, 0);
    asked.question = PendingQuestion{};
    core_.sessions.list.push_back(asked);
  }
  const std::vector<SessionRow> rows = chat_session_rows(chats_, core_);
  // The Codex chat is busy and has not exited, so its agent alone keeps it out.
  ASSERT_EQ(rows.size(), 2u) << "no Codex chat, no exited chat";
  EXPECT_EQ(rows[0].session_id, "c-busy");
  EXPECT_EQ(rows[0].status, "waiting");
  EXPECT_EQ(rows[0].waiting_for, "permission prompt");
  EXPECT_EQ(rows[0].kind, "chat");
  EXPECT_EQ(rows[0].entrypoint, "chat");
  EXPECT_EQ(rows[0].last_update, 100u);
  EXPECT_EQ(rows[1].session_id, "c-negative");
  EXPECT_EQ(rows[1].status, "waiting");
  EXPECT_EQ(rows[1].waiting_for, "input needed");
  EXPECT_EQ(rows[1].started_at, 0u);
  EXPECT_EQ(rows[1].last_update, 0u);
  // This chat was given no pid, which a row shows as 0.
  EXPECT_EQ(rows[1].pid, 0u);
}

TEST_F(WatcherChats, AChatSessionFollowsItsChatAndEndsTwoRoundsAfterTheExit) {
  // Claude's own "sessions" folder exists, so a round without chats still has a row list.
  std::filesystem::create_directories(claude_dir() + "/sessions");
  const uint64_t t = static_cast<uint64_t>(now_ms());
  // Two chats with the same session id, as far as the list goes one session. The record can link
  // to only one of them.
  const uint32_t older = add_chat("c1", "claude", true, static_cast<int64_t>(t));
  const uint32_t newer = add_chat("c1", "claude", true, static_cast<int64_t>(t));
  watcher().tick();
  auto a = find("c1");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->entry, "chat");
  EXPECT_EQ(a->chat, newer) << "the higher chat id";

  // The linked chat exits while the older one goes idle, with an event five seconds after the
  // first ones. The next round must therefore both move the link and take over a newer status.
  exit_chat(newer);
  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[older].info.busy = false;
    chats_.entries[older].info.last_event = static_cast<int64_t>(t) + 5'000;
  }
  watcher().tick();
  a = find("c1");
  EXPECT_EQ(a->chat, older) << "moves to the chat still running";
  // The session was at work in the round before, so going idle shows as returned, not as plain
  // idle.
  EXPECT_EQ(a->status, S::kReturned) << "the chat went idle";

  exit_chat(older);
  watcher().tick();
  // No chat is left, which makes this the first round without a row. The link goes at once, while
  // the status waits for the second round, just as with a status file that disappears.
  EXPECT_NE(find("c1")->status, S::kLeaving);
  EXPECT_FALSE(find("c1")->chat.has_value());
  watcher().tick();
  EXPECT_EQ(find("c1")->status, S::kLeaving);
}

class WatcherTerms : public WatcherWorld {
 protected:
  // Builds a terminal that starts no process. Start and last input lie an hour back unless a test
  // moves them.
  uint32_t add_term(const std::string& kind, std::optional<uint32_t> pid, std::optional<std::string> sid = {}) {
    const uint32_t id = next_terminal_id(terms_);
    TermEntry e;
    e.id = id;
    e.kind = kind;
    e.pid = pid;
    e.sid = sid;
    e.started = now_ms() - 3'600'000;
    e.last_input = e.started;
    std::lock_guard<std::mutex> lock(terms_.mu);
    terms_.entries[id] = std::move(e);
    return id;
  }
  std::optional<std::string> sid_of(uint32_t id) {
    std::lock_guard<std::mutex> lock(terms_.mu);
    return terms_.entries.at(id).sid;
  }
  SessionRow row_for(const std::string& sid, uint32_t pid) {
    SessionRow r;
    r.session_id = sid;
    r.pid = pid;
    return r;
  }
};

TEST_F(WatcherTerms, ATerminalLearnsTheSessionItsAgentRuns) {
  std::atomic<int> reads{0};
  // The agent is not the terminal's own child, so the link has to be found by walking up: 300 to
  // 200 to 100.
  const ProcessMap parents = {{300, 200}, {200, 100}};  // agent -> login shell -> terminal
  const ProcessMapReader reader = [&] {
    ++reads;
    return parents;
  };
  const uint32_t shell_term = add_term("claude", 100);
  // Its pid is the very process of the session, so a match by process alone would choose it. The
  // kind must rule it out.
  const uint32_t other_kind = add_term("shell", 300);
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    core_.sessions.list.push_back(rec("s-term", S::kIdle, 0));
  }
  EXPECT_TRUE(link_terminals(terms_, app_, {row_for("s-term", 300)}, core_, reader));
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(sid_of(shell_term), "s-term");
  EXPECT_FALSE(sid_of(other_kind).has_value()) << "only Claude terminals";
  // The link is kept on both sides: the terminal learns the session id and the record learns the
  // terminal id.
  EXPECT_EQ(find("s-term")->term, shell_term);
  EXPECT_EQ(app_.events_named("term://list").size(), 1u);

  // Every Claude terminal knows its session now: the table is not read again.
  EXPECT_FALSE(link_terminals(terms_, app_, {row_for("s-term", 300)}, core_, reader));
  // The count is still 1: the process table is read only while a Claude terminal has no session
  // yet.
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(app_.events_named("term://list").size(), 1u);

  // The terminal ends: the link goes.
  {
    std::lock_guard<std::mutex> lock(terms_.mu);
    terms_.entries[shell_term].exited = now_ms();
  }
  // No rows are passed this time. Dropping the link depends on the terminal's exit alone, and it
  // counts as a change.
  EXPECT_TRUE(link_terminals(terms_, app_, {}, core_, reader));
  EXPECT_FALSE(find("s-term")->term.has_value());
}

TEST_F(WatcherTerms, WithoutAProcessTableOnlyTheTerminalsOwnProcessMatches) {
  const uint32_t direct = add_term("claude", 500);
  const uint32_t nested = add_term("claude", 100);
  // Stands for a process table that could not be read. Without parents the walk from 300 cannot
  // reach 100, while 500 matches its terminal in zero steps.
  const ProcessMapReader empty = [] { return ProcessMap{}; };
  link_terminals(terms_, app_, {row_for("s-nested", 300), row_for("s-direct", 500)}, core_, empty);
  EXPECT_EQ(sid_of(direct), "s-direct");
  EXPECT_FALSE(sid_of(nested).has_value());
}

TEST_F(WatcherTerms, IdleTerminalSessionsAreSentToSleepEveryThirtyRounds) {
  const uint64_t now = static_cast<uint64_t>(now_ms());
  struct Case {
    const char* sid;
    S status;
    bool unsent;
    bool slept;
    bool chosen;
  };
  const Case cases[] = {
      {"s-returned", S::kReturned, false, false, true},
      {"s-questing", S::kQuesting, false, false, false},
      {"s-unsent", S::kReturned, true, false, false},
      {"s-slept", S::kIdle, false, true, false},
  };
  for (const Case& c : cases) {
    const uint32_t id = add_term("claude", 1, c.sid);
    {
      std::lock_guard<std::mutex> lock(terms_.mu);
      // The input is 16 minutes old and the record has been quiet for 20, so both are past a limit
      // of 15 minutes and within one of 25. Each case but the first then has one property that
      // keeps it awake: still at work, text typed but not sent, or already asleep.
      terms_.entries[id].last_input = static_cast<int64_t>(now) - 16 * 60'000;
      terms_.entries[id].unsent_input = c.unsent;
      terms_.entries[id].slept = c.slept;
    }
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    core_.sessions.list.push_back(rec(c.sid, c.status, now - 20 * 60'000));
    core_.sessions.list.back().from_file = true;
  }
  EXPECT_EQ(idle_terminal_sessions(terms_, core_, 15, now), (std::vector<std::string>{"s-returned"}));
  EXPECT_TRUE(idle_terminal_sessions(terms_, core_, 25, now).empty()) << "input 16 minutes ago is recent for 25";

  std::vector<std::string> slept;
  WatcherOptions options;
  // Records the ids in place of putting a real session to sleep. The list must outlive the
  // watcher's last round, as it is held by reference.
  options.sleep_session = [&](const std::string& sid) { slept.push_back(sid); };
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.sleep_idle_min = 15;
  }
  SessionWatcher& w = watcher(std::move(options));
  // The round number is passed in directly, which reaches the thirtieth round without running
  // those before it. 29 shows that the sleep check is not part of every round.
  w.run_round(29);
  EXPECT_TRUE(slept.empty());
  w.run_round(30);
  EXPECT_EQ(slept, (std::vector<std::string>{"s-returned"}));
}

TEST_F(WatcherTerms, ABlockedTerminalRegistryNeverHoldsUpTheSessionsLock) {
  const uint32_t id = add_term("claude", 1, "s-sleepy");
  {
    std::lock_guard<std::mutex> lock(terms_.mu);
    // Last input at the very start of the clock, so the terminal is past any idle limit and the
    // round has a session to put to sleep.
    terms_.entries[id].last_input = 0;
  }
  {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    core_.sessions.list.push_back(rec("s-sleepy", S::kIdle, 1));
    core_.sessions.list.back().from_file = true;
  }
  std::filesystem::create_directories(claude_dir() + "/sessions");
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.sleep_idle_min = 1;
  }
  WatcherOptions options;
  // Does nothing, but it has to be set so that the round goes through its sleep step.
  options.sleep_session = [](const std::string&) {};
  SessionWatcher& w = watcher(std::move(options));

  // Someone holds the terminal registry (a stuck terminal) while the round runs.
  std::unique_lock<std::mutex> stuck(terms_.mu);
  // Needs its own thread: the round will block on the registry held here, and this thread must
  // stay free to test the other lock.
  auto round = std::async(std::launch::async, [&] { return w.run_round(30); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The round is now waiting on the registry; the sessions lock must be free.
  int free_checks = 0;
  for (int i = 0; i < 20; ++i) {
    // A plain lock would wait and hide the problem. try_lock fails at once if the round holds the
    // lock, and 20 tries at 10 ms cover about 200 ms.
    if (core_.sessions_mu.try_lock()) {
      core_.sessions_mu.unlock();
      ++free_checks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Had the round already finished, twenty free checks would mean nothing. This confirms that it
  // was blocked for the whole time.
  EXPECT_EQ(round.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the round should be waiting on the registry";
  // Comes before the get: with the registry still held, the round could not finish and the get
  // would wait forever.
  stuck.unlock();
  round.get();
  EXPECT_EQ(free_checks, 20) << "the sessions lock was held while waiting on the terminal registry";
}

TEST_F(WatcherRounds, TheThreadRunsARoundAtOnceAndThenEverySecond) {
  status_file("1.json", "s-thread", R"(,"startedAt":1)");
  auto thread = start_session_watcher(core_, app_, terms_, chats_);
  // Half a second is shorter than the one-second beat, so a thread that slept before its first
  // round would be too late.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!find("s-thread") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(find("s-thread").has_value()) << "the first round runs at once";
  std::filesystem::remove(claude_dir() + "/sessions/1.json");
  // Two rounds without the row are needed, about two seconds; the rest is slack for a slow
  // machine. A leaving record stays listed for six seconds, so the loop can still find it.
  const auto leave_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(3'500);
  while (find("s-thread")->status != S::kLeaving && std::chrono::steady_clock::now() < leave_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(find("s-thread")->status, S::kLeaving);
  // The thread works on the fixture's core, registries and app handle, so it has to stop before
  // those are destroyed.
  thread->stop();
}

}  // namespace
}  // namespace velmora
