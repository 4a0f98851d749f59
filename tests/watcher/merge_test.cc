// The status merge: one record and one row in, the record and the journal
// entries out; then the rounds in which a session has no row.
#include "watcher/merge.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

using S = AdventurerStatus;
// A fixed time passed in as "now", so ages and waits come out as exact numbers without reading a
// clock.
constexpr uint64_t kNow = 1'800'000'000'000;
constexpr uint64_t kHour = 3'600'000;

// A row for session s1, the id record() uses too, so a merge finds that record. The start time an
// hour back keeps a first row from counting as a session that has just begun; the entering case
// overrides it.
SessionRow row(const std::string& status, uint64_t last_update, const std::string& waiting_for = "") {
  SessionRow r;
  r.session_id = "s1";
  r.cwd = "/home/dev/proj";
  r.account = "기본";
  r.status = status;
  r.waiting_for = waiting_for;
  r.last_update = last_update;
  r.started_at = kNow - kHour;
  r.pid = 4242;
  r.kind = "interactive";
  r.entrypoint = "cli";
  return r;
}

// Account, folder and entry match what row() gives, so a reported change comes from what a case
// varies. from_file is not set here; tests about status-file sessions set it themselves.
Adventurer record(S status, uint64_t updated) {
  Adventurer a = new_adventurer("s1", "claude", updated);
  a.account = "기본";
  a.name = "proj";
  a.cwd = "/home/dev/proj";
  a.status = status;
  a.updated = updated;
  a.entry = "cli";
  return a;
}

// The summary "ls" is what a closed request's journal entry is expected to carry as its key.
PendingRequest request(uint64_t id, uint64_t since) {
  PendingRequest r;
  r.req_id = id;
  r.tool = "Bash";
  r.summary = "ls";
  r.since = since;
  return r;
}

// With an id the question belongs to a held request; with nullopt it is only shown. The cases
// below treat the two differently when a waiting row arrives.
PendingQuestion question(std::optional<uint64_t> req_id) {
  PendingQuestion q;
  q.req_id = req_id;
  q.text = "어느 쪽?";
  return q;
}

struct Outcome {
  Adventurer after;
  std::vector<DecisionEntry> entries;
  bool changed = false;
};

// Runs a single merge at kNow on a list of no records or one. The size check covers both: without
// a record the merge must create one, and with one it must update it in place, not add a second.
Outcome merge_one(std::optional<Adventurer> before, const SessionRow& r) {
  Sessions sessions;
  sessions.machine = "pc";
  if (before) sessions.list.push_back(*before);
  Outcome out;
  out.changed = merge_session_rows(sessions, {r}, out.entries, kNow);
  EXPECT_EQ(sessions.list.size(), 1u);
  out.after = sessions.list.at(0);
  return out;
}

struct Case {
  const char* label;
  std::optional<Adventurer> before;
  SessionRow row;
  std::function<void(const Outcome&)> check;
};

// Each case pairs a record with a row whose time is given relative to t, the record's own last
// update. Rows later than t may move the status; the one at t - 1'000 may not. The checks also
// look at `changed`, which must stay false when only the update time moves.
TEST(Merge, RecordTimesRowGivesRecordAndEntries) {
  const uint64_t t = kNow - 60'000;  // the record's last update in most rows
  Adventurer waiting = record(S::kAwaiting, t);
  waiting.terminal_wait = true;
  waiting.terminal_why = "permission";
  // Earlier than the last update, so a merge that restarted the wait at t or at the row's time
  // would be caught.
  waiting.wait_since = t - 5'000;

  Adventurer timed_out = waiting;
  // The row paired with this says "input needed", which on its own would give the reason
  // "question".
  timed_out.terminal_why = "timeout";

  Adventurer held = record(S::kAwaiting, t);
  held.pending = {request(7, t)};

  Adventurer held_with_shown_question = held;
  held_with_shown_question.question = question(std::nullopt);

  Adventurer asked = record(S::kAwaiting, t);
  asked.question = question(9);

  Adventurer two_held = record(S::kAwaiting, t);
  // Request 8 starts at t + 9'000, after the busy row at t + 2'000, so that row can close only
  // request 7.
  two_held.pending = {request(7, t), request(8, t + 9'000)};

  Adventurer leaving = record(S::kLeaving, t);

  SessionRow named = row("busy", t - 1'000);
  // Name, pid, kind and entry all differ from the record, while the row's time is a second older
  // than it.
  named.name = "renamed";
  named.pid = 777;
  named.kind = "bg";
  named.entrypoint = "sdk-cli";
  named.host_session_id = "local_abc";

  SessionRow fresh = row("busy", kNow - 10'000);
  fresh.started_at = kNow - 10'000;

  const Case cases[] = {
      {"first row of a session started 10 s ago: entering, row words wait", std::nullopt, fresh,
       [](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kEntering);
         // The merge time, not the row's kNow - 10'000; the older idle session in the next case
         // takes the row's time instead.
         EXPECT_EQ(o.after.updated, kNow);
         EXPECT_TRUE(o.after.from_file);
         EXPECT_EQ(o.after.pid, 4242u);
         EXPECT_TRUE(o.changed);
       }},
      {"first row of an hour-old idle session: idle, not returned", std::nullopt, row("idle", kNow - kHour + 5),
       [](const Outcome& o) {
         // With no earlier record there is nothing to return from, so a first idle row gives idle.
         EXPECT_EQ(o.after.status, S::kIdle);
         EXPECT_EQ(o.after.updated, kNow - kHour + 5);
         EXPECT_FALSE(o.after.unseen);
       }},
      {"questing record, newer idle row: returned and unseen", record(S::kQuesting, t), row("idle", t + 1),
       [](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kReturned);
         EXPECT_TRUE(o.after.unseen);
         EXPECT_TRUE(o.changed);
       }},
      {"idle record that existed, newer idle row: returned, not unseen", record(S::kIdle, t), row("idle", t + 1),
       [](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kReturned);
         // The record was already idle. The same kind of row does set unseen on a questing record
         // or one that was awaiting with a held request.
         EXPECT_FALSE(o.after.unseen);
       }},
      {"waiting for permission, nothing held: terminal wait", record(S::kQuesting, t),
       row("waiting", t + 10, "permission prompt"),
       [&](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kAwaiting);
         EXPECT_TRUE(o.after.terminal_wait);
         EXPECT_EQ(o.after.terminal_why, "permission");
         // A new wait starts at the row's time, not at the merge's.
         EXPECT_EQ(o.after.wait_since, t + 10);
         EXPECT_TRUE(o.entries.empty());
         EXPECT_TRUE(o.changed);
       }},
      {"waiting for input, nothing held: a question in the terminal", record(S::kQuesting, t),
       row("waiting", t + 10, "input needed"),
       [](const Outcome& o) {
         EXPECT_TRUE(o.after.terminal_wait);
         EXPECT_EQ(o.after.terminal_why, "question");
       }},
      {"a continuing wait keeps its start", waiting, row("waiting", t + 20, "permission prompt"),
       [&](const Outcome& o) {
         EXPECT_EQ(o.after.wait_since, t - 5'000);
         // The update time follows the row even though the wait's start does not.
         EXPECT_EQ(o.after.updated, t + 20);
         EXPECT_FALSE(o.changed) << "nothing the UI shows moved";
       }},
      {"a time-out reason survives a continuing wait", timed_out, row("waiting", t + 20, "input needed"),
       [](const Outcome& o) { EXPECT_EQ(o.after.terminal_why, "timeout"); }},
      {"a wait that turns busy is journalled", waiting, row("busy", t + 20),
       [&](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kQuesting);
         EXPECT_FALSE(o.after.terminal_wait);
         EXPECT_EQ(o.after.terminal_why, "");
         ASSERT_EQ(o.entries.size(), 1u);
         EXPECT_EQ(o.entries[0].entry.result, "unknown");
         EXPECT_EQ(o.entries[0].entry.via, "terminal");
         // Measured up to the merge, not to the row: 60'000 + 5'000 = 65'000 ms.
         EXPECT_EQ(o.entries[0].entry.wait_ms, kNow - (t - 5'000));
         // A terminal wait has no request of its own, so its entry carries no id.
         EXPECT_FALSE(o.entries[0].req_id.has_value());
       }},
      {"busy 2 s after a held request: closed in the terminal", held, row("busy", t + 2'000),
       [&](const Outcome& o) {
         // The row is 2'000 ms later than the request, past the 1'500 ms during which a busy row
         // leaves it held.
         EXPECT_TRUE(o.after.pending.empty());
         EXPECT_EQ(o.after.status, S::kQuesting);
         ASSERT_EQ(o.entries.size(), 1u);
         EXPECT_EQ(o.entries[0].req_id, 7u);
         EXPECT_EQ(o.entries[0].entry.result, "unknown");
         EXPECT_EQ(o.entries[0].entry.via, "terminal");
         EXPECT_EQ(o.entries[0].entry.key, "ls");
         EXPECT_EQ(o.entries[0].entry.wait_ms, kNow - t);
       }},
      {"busy 1 s after a held request: still held, still awaiting", held, row("busy", t + 1'000),
       [](const Outcome& o) {
         EXPECT_EQ(o.after.pending.size(), 1u);
         // A request still held outweighs the row's busy.
         EXPECT_EQ(o.after.status, S::kAwaiting);
         EXPECT_TRUE(o.entries.empty());
       }},
      {"busy exactly 1.5 s after a held request: still held", held, row("busy", t + 1'500),
       [](const Outcome& o) { EXPECT_EQ(o.after.pending.size(), 1u); }},
      {"one of two requests closed: the list changed though the status stays", two_held, row("busy", t + 2'000),
       [](const Outcome& o) {
         ASSERT_EQ(o.after.pending.size(), 1u);
         EXPECT_EQ(o.after.pending[0].req_id, 8u);
         EXPECT_EQ(o.after.status, S::kAwaiting);
         EXPECT_EQ(o.entries.size(), 1u);
         // Status is awaiting before and after, so comparing statuses alone would miss this
         // change.
         EXPECT_TRUE(o.changed);
       }},
      {"waiting for permission while the app holds it: no terminal wait", held_with_shown_question,
       row("waiting", t + 5'000, "permission prompt"),
       [](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kAwaiting);
         EXPECT_FALSE(o.after.terminal_wait);
         EXPECT_EQ(o.after.pending.size(), 1u) << "held requests stay";
         EXPECT_FALSE(o.after.question.has_value()) << "a shown question without request goes";
         EXPECT_TRUE(o.entries.empty());
       }},
      {"idle row closes every request, young ones too", held, row("idle", t + 500),
       [](const Outcome& o) {
         // The row is only 500 ms younger than the request; the 1'500 ms margin applies to busy
         // rows, not to idle ones.
         EXPECT_TRUE(o.after.pending.empty());
         EXPECT_EQ(o.after.status, S::kReturned);
         EXPECT_TRUE(o.after.unseen);
         ASSERT_EQ(o.entries.size(), 1u);
         EXPECT_EQ(o.entries[0].entry.result, "unknown");
       }},
      {"waiting for approval keeps a held question, else like idle", asked, row("waiting", t + 10, "approval"),
       [](const Outcome& o) {
         ASSERT_TRUE(o.after.question.has_value());
         EXPECT_EQ(o.after.question->req_id, 9u);
         // "approval" starts no terminal wait, and the kept question does not hold the status at
         // awaiting.
         EXPECT_EQ(o.after.status, S::kReturned);
         EXPECT_FALSE(o.after.terminal_wait);
       }},
      {"busy row drops even a held question", asked, row("busy", t + 10),
       [](const Outcome& o) {
         EXPECT_FALSE(o.after.question.has_value());
         EXPECT_EQ(o.after.status, S::kQuesting);
       }},
      {"an unknown status word leaves the status", record(S::kQuesting, t), row("compacting", t + 10),
       [&](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kQuesting);
         // The row still counts as news: its time is taken although its word is not understood.
         EXPECT_EQ(o.after.updated, t + 10);
         EXPECT_FALSE(o.changed);
       }},
      {"leaving keeps its status whatever the row says", leaving, row("busy", t + 10),
       [&](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kLeaving);
         // The row is newer by 10 ms, yet a leaving record does not take its time either.
         EXPECT_EQ(o.after.updated, t);
       }},
      {"an older row refreshes only who the session is", record(S::kQuesting, t), named,
       [&](const Outcome& o) {
         EXPECT_EQ(o.after.status, S::kQuesting);
         // Keeping t matters: taking the older row's time would move the record backwards.
         EXPECT_EQ(o.after.updated, t);
         EXPECT_EQ(o.after.name, "renamed");
         EXPECT_EQ(o.after.pid, 777u);
         EXPECT_EQ(o.after.kind, "bg");
         EXPECT_EQ(o.after.entry, "sdk-cli");
         EXPECT_EQ(o.after.host_id, "local_abc");
         EXPECT_FALSE(o.after.can_type);
         EXPECT_TRUE(o.changed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.check(merge_one(c.before, c.row));
  }
}

// The account must come from the row, and a record made from a row gets the agent "claude".
TEST(Merge, ARowOfAnotherAccountMakesItsRecord) {
  SessionRow r = row("idle", kNow - kHour);
  r.account = "work";
  const Outcome o = merge_one(std::nullopt, r);
  EXPECT_EQ(o.after.agent, "claude");
  EXPECT_EQ(o.after.account, "work");
  EXPECT_EQ(o.after.cwd, "/home/dev/proj");
}

class MergeRetire : public ::testing::Test {
 protected:
  Adventurer& add(Adventurer a) {
    sessions_.list.push_back(std::move(a));
    return sessions_.list.back();
  }
  // One retirement pass. By default no session has a row; entries pile up over the rounds of a
  // test.
  bool round(uint64_t now, const std::vector<SessionRow>& rows = {}) {
    return retire_missing_sessions(sessions_, rows, now, entries_);
  }
  Sessions sessions_;
  std::vector<DecisionEntry> entries_;
};

TEST_F(MergeRetire, AStatusFileSessionEndsInItsSecondMissedRound) {
  Adventurer a = record(S::kAwaiting, kNow - 10'000);
  a.from_file = true;
  a.pending = {request(1, kNow - 9'000), request(2, kNow - 8'000)};
  a.terminal_wait = true;
  a.wait_since = kNow - 20'000;
  a.tool = "Bash";
  add(a);

  // The count goes up, but that alone is not reported as a change.
  EXPECT_FALSE(round(kNow));
  EXPECT_EQ(sessions_.list[0].status, S::kAwaiting) << "one missed round changes nothing";
  EXPECT_EQ(sessions_.list[0].missed_rounds, 1);

  EXPECT_TRUE(round(kNow + 1'000));
  const Adventurer& after = sessions_.list[0];
  EXPECT_EQ(after.status, S::kLeaving);
  // The time of the round that ended it, not of the first miss.
  EXPECT_EQ(after.updated, kNow + 1'000);
  EXPECT_FALSE(after.tool.has_value());
  EXPECT_FALSE(after.terminal_wait);
  EXPECT_TRUE(after.pending.empty());
  // One entry for the terminal wait plus one for each of the two requests, in list order.
  ASSERT_EQ(entries_.size(), 3u);
  EXPECT_FALSE(entries_[0].req_id.has_value()) << "the terminal wait first";
  EXPECT_EQ(entries_[0].entry.result, "unknown");
  EXPECT_EQ(entries_[1].req_id, 1u);
  // Requests open when the session ends are "closed"; those a busy or idle row overtakes are
  // "unknown".
  EXPECT_EQ(entries_[1].entry.result, "closed");
  EXPECT_EQ(entries_[2].req_id, 2u);
  EXPECT_EQ(entries_[2].entry.via, "terminal");
}

TEST_F(MergeRetire, ARowInBetweenResetsTheCount) {
  Adventurer a = record(S::kIdle, kNow);
  a.from_file = true;
  add(a);
  // Kept apart from entries_, which collects only what the retirement rounds write.
  std::vector<DecisionEntry> e;
  round(kNow);
  // The row is older than the record and still resets the count. It goes 1, 0, 1; without the
  // reset the next round would be the second miss and end the session.
  merge_session_rows(sessions_, {row("idle", kNow - 1)}, e, kNow);
  EXPECT_EQ(sessions_.list[0].missed_rounds, 0);
  EXPECT_FALSE(round(kNow + 1'000));
  EXPECT_EQ(sessions_.list[0].status, S::kIdle);
  EXPECT_EQ(sessions_.list[0].missed_rounds, 1);
}

// These records leave from_file unset, so silence decides instead of missed rounds. The limit is
// strict: 20'000 ms stays and 20'001 ends. A held request or a shown question keeps the session
// however long it is quiet.
TEST_F(MergeRetire, HookOnlySessionsEndAfterTwentyQuietSeconds) {
  struct Case {
    const char* label;
    uint64_t quiet;
    bool pending;
    bool question;
    bool ends;
  };
  const Case cases[] = {
      {"20,001 ms quiet, nothing waiting", 20'001, false, false, true},
      {"20,000 ms quiet", 20'000, false, false, false},
      {"an hour quiet with a held request", kHour, true, false, false},
      {"an hour quiet with a question", kHour, false, true, false},
  };
  for (const Case& c : cases) {
    sessions_.list.clear();
    Adventurer a = record(S::kReturned, kNow - c.quiet);
    // As old as the silence itself, so the request's age does not end the session either.
    if (c.pending) a.pending = {request(3, kNow - c.quiet)};
    if (c.question) a.question = question(std::nullopt);
    add(a);
    EXPECT_EQ(round(kNow), c.ends) << c.label;
    EXPECT_EQ(sessions_.list[0].status == S::kLeaving, c.ends) << c.label;
  }
}

// Both records were last updated at 0, so by silence alone either would be long overdue. The first
// is spared by its agent, the second because the row carries its id.
TEST_F(MergeRetire, OnlyClaudeRecordsWithoutRowsAreTouched) {
  Adventurer codex = record(S::kIdle, 0);
  codex.id = "c1";
  codex.agent = "codex";
  add(codex);
  Adventurer named = record(S::kIdle, 0);
  named.from_file = true;
  add(named);
  EXPECT_FALSE(round(kNow, {row("idle", 0)}));
  // A second round, since a status-file session wrongly counted as missing would end only now.
  EXPECT_FALSE(round(kNow, {row("idle", 0)}));
  EXPECT_EQ(sessions_.list[0].status, S::kIdle);
  EXPECT_EQ(sessions_.list[1].status, S::kIdle);
  EXPECT_EQ(sessions_.list[1].missed_rounds, 0);
}

}  // namespace
}  // namespace velmora
