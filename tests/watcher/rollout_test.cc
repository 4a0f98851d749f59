// Codex rollouts: which files the scan lists, what their first line gives, and
// how the merge makes, refreshes and ends Codex records.
#include "watcher/codex_rollouts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "util/clock.h"

namespace velmora {
namespace {

// One minute in milliseconds, unsigned like the record times in the merge tests. The scan tests
// cast it to int64_t first, so sums with signed file times stay signed.
constexpr uint64_t kMin = 60'000;

// Splits the milliseconds into whole seconds and a nanosecond rest: 1,500 becomes 1 s and
// 500,000,000 ns. The time must not be negative, or the rest would be negative too. A failed
// assertion here returns from this helper only; the calling test goes on.
void set_mtime(const std::string& path, int64_t ms) {
  timespec times[2];
  times[0].tv_sec = ms / 1000;
  times[0].tv_nsec = (ms % 1000) * 1'000'000;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Puts both texts in as they are, with no JSON escaping, so they must hold no quote or backslash.
// The line break is left to the caller, because one case needs a file without it.
std::string meta_line(const std::string& id, const std::string& cwd) {
  return R"({"timestamp":"2026-01-01T00:00:00Z","type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + R"(","originator":"codex_cli_rs","source":"cli"}})";
}

// The local date folder of `ms`, spelled out independently of the scanner.
std::string date_folder(const std::string& root, int64_t ms) {
  const LocalTime t = local_time(ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", t.year, t.month, t.day);
  return root + "/" + buf;
}

// Local midnight that began the day of `ms`.
int64_t local_midnight(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  tm t{};
  localtime_r(&secs, &t);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  // Lets mktime work out whether summer time applies at midnight. The flag that localtime_r filled
  // in belongs to the hour of `ms` and could be an hour off on the day the clocks change.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

TEST(Rollout, FirstLineGivesIdAndFolder) {
  struct Case {
    const char* label;
    std::string line;
    // Empty when the line must be rejected as a whole. A missing or non-text folder is no reason
    // for that: the id still counts and the folder comes out as empty text.
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"session meta", meta_line("t-1", "/w") + "\n", std::make_pair("t-1", "/w")},
      {"no cwd", R"({"payload":{"id":"t-2"}})", std::make_pair("t-2", "")},
      {"cwd not a string", R"({"payload":{"id":"t-3","cwd":7}})", std::make_pair("t-3", "")},
      {"no payload object", R"({"type":"session_meta","id":"t-4"})", std::nullopt},
      {"payload is an array", R"({"payload":["t-5"]})", std::nullopt},
      {"empty id", R"({"payload":{"id":""}})", std::nullopt},
      {"id a number", R"({"payload":{"id":5}})", std::nullopt},
      {"not JSON", R"({"payload":)", std::nullopt},
      {"two values", R"({"payload":{"id":"a"}} {})", std::nullopt},
      {"invalid UTF-8", std::string(R"({"payload":{"id":"a)") + "\xc3" + R"("}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = parse_rollout_first_line(c.line);
    // Stops on a mismatch, so that wherever `r` holds a value below, `want` holds one too.
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.label;
    if (r) {
      EXPECT_EQ(r->id, c.want->first) << c.label;
      EXPECT_EQ(r->cwd, c.want->second) << c.label;
    }
  }
}

class RolloutScan : public ::testing::Test {
 protected:
  // The time is set after the writing, since writing the text would move the modification time to
  // the present.
  std::string put(const std::string& folder, const std::string& name, const std::string& text, int64_t mtime) {
    const std::string path = folder + "/" + name;
    write_text(path, text);
    set_mtime(path, mtime);
    return path;
  }
  // Sorted, because a folder listing has no fixed order and the tests compare whole lists.
  std::vector<std::string> ids(const std::vector<CodexRollout>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.id);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Must stay above root_, whose initializer calls it; members are built in the order they are
  // declared.
  TempDir tmp_;
  const std::string root_ = tmp_.sub("sessions");
};

TEST_F(RolloutScan, ListsOnlyFreshRolloutFiles) {
  const int64_t now = now_ms();
  const std::string today = date_folder(root_, now);
  // The 29 and 31 minute files sit on either side of the half-hour limit. A time in the future
  // counts as fresh.
  put(today, "rollout-29.jsonl", meta_line("fresh-29", "/w") + "\n", now - 29 * int64_t(kMin));
  put(today, "rollout-31.jsonl", meta_line("stale-31", "/w") + "\n", now - 31 * int64_t(kMin));
  put(today, "rollout-future.jsonl", meta_line("future", "/w") + "\n", now + 5 * int64_t(kMin));
  put(today, "rollout-z.jsonl.zst", meta_line("compressed", "/w") + "\n", now);
  put(today, "other.jsonl", meta_line("not-a-rollout", "/w") + "\n", now);
  put(today, "rollout-noline.jsonl", meta_line("no-newline", "/w"), now);
  put(today, "rollout-second.jsonl", meta_line("first-line-only", "/w") + "\n{broken\n", now);
  // Valid JSON, but without a payload. The good line after it does not rescue the file, as the
  // first line alone decides.
  put(today, "rollout-bad.jsonl", "{\"type\":\"turn_context\"}\n" + meta_line("late", "/w") + "\n", now);
  const auto got = scan_codex_rollouts(root_, now);
  EXPECT_EQ(ids(got), (std::vector<std::string>{"first-line-only", "fresh-29", "future", "no-newline"}));
  for (const auto& r : got) {
    if (r.id == "fresh-29") {
      EXPECT_EQ(r.modified, static_cast<uint64_t>(now - 29 * int64_t(kMin)));
    }
  }
}

TEST_F(RolloutScan, YesterdaysFolderIsScannedAfterMidnight) {
  const int64_t midnight = local_midnight(now_ms());
  // The clock reads 00:05 and the file was written at 23:50, so it is 15 minutes old and fresh,
  // yet lies in the previous day's folder.
  const int64_t now = midnight + 5 * int64_t(kMin);
  const int64_t written = midnight - 10 * int64_t(kMin);  // late yesterday
  const std::string yesterday = date_folder(root_, written);
  // Were both folders the same, the test would pass without a look at yesterday's.
  ASSERT_NE(yesterday, date_folder(root_, now));
  put(yesterday, "rollout-y.jsonl", meta_line("yesterday", "/w") + "\n", written);
  // Two days back is never looked at, however fresh the file claims to be.
  put(date_folder(root_, midnight - 25 * 60 * int64_t(kMin)), "rollout-old.jsonl", meta_line("two-days", "/w") + "\n",
      now);
  EXPECT_EQ(ids(scan_codex_rollouts(root_, now)), (std::vector<std::string>{"yesterday"}));
  EXPECT_EQ(rollout_date_folder(root_, now, 1), yesterday);
}

TEST_F(RolloutScan, MissingFoldersGiveNothing) {
  // A root that cannot be listed gives an empty list, the same answer as a root with no fresh
  // rollout.
  EXPECT_TRUE(scan_codex_rollouts(tmp_.sub("nowhere"), now_ms()).empty());
}

class RolloutMerge : public ::testing::Test {
 protected:
  // A fixed clock, handed to the merge as an argument, so that ages come out exact to the
  // millisecond.
  static constexpr uint64_t kNow = 1'800'000'000'000;
  // The reference points into the vector and may dangle after the next add, so use it before
  // adding another record.
  Adventurer& add(const std::string& id, AdventurerStatus status, uint64_t updated) {
    Adventurer a = new_adventurer(id, "codex", updated);
    a.status = status;
    a.updated = updated;
    a.name = id;
    sessions_.list.push_back(a);
    return sessions_.list.back();
  }
  Adventurer& get(const std::string& id) {
    for (auto& a : sessions_.list) {
      if (a.id == id) return a;
    }
    // Throwing fails the test with the missing id, where a null result would need a check at each
    // call.
    throw std::runtime_error("no record " + id);
  }
  Sessions sessions_;
};

TEST_F(RolloutMerge, MakesAndRefreshesRecords) {
  struct Case {
    const char* label;
    std::optional<AdventurerStatus> before;  // none: no record yet
    // Ages are counted back from kNow: 60'000 means the record was last updated a minute before
    // the merge.
    uint64_t updated_ago;
    uint64_t modified_ago;
    bool pending;
    AdventurerStatus after;
    uint64_t updated_after_ago;
    bool changed;
  };
  using S = AdventurerStatus;
  // A rollout newer than the record sets its time and status: updated 60 s ago and written 1 s ago
  // gives questing, stamped 1 s ago. With a write 25 s ago the same record turns idle. If the
  // record is newer than the rollout, its own time stays, and 40 s of quiet turn it idle where 10
  // s do not.
  const Case cases[] = {
      // A new record is stamped now, which is newer than any rollout.
      {"new record, rollout just written", std::nullopt, 0, 5'000, false, S::kEntering, 0, true},
      {"new record, rollout 5 minutes old", std::nullopt, 0, 5 * kMin, false, S::kEntering, 0, true},
      {"idle record, fresh rollout", S::kIdle, 60'000, 1'000, false, S::kQuesting, 1'000, true},
      {"questing record, rollout quiet for 25 s", S::kQuesting, 60'000, 25'000, false, S::kIdle, 25'000, true},
      {"a hook spoke 10 s ago, after the rollout", S::kReturned, 10'000, 15'000, false, S::kReturned, 10'000, false},
      {"a hook spoke 40 s ago, after the rollout", S::kReturned, 40'000, 50'000, false, S::kIdle, 40'000, true},
      {"a held request keeps the record", S::kAwaiting, 60'000, 1'000, true, S::kAwaiting, 60'000, false},
      {"leaving stays leaving", S::kLeaving, 60'000, 1'000, false, S::kLeaving, 60'000, false},
  };
  for (const Case& c : cases) {
    sessions_.list.clear();
    if (c.before) {
      Adventurer& a = add("t", *c.before, kNow - c.updated_ago);
      if (c.pending) a.pending.push_back(PendingRequest{});
    }
    const bool changed = merge_codex_rollouts(sessions_, {{"t", "/w", kNow - c.modified_ago}}, kNow);
    // One record in each case shows that a rollout with a known id updates its record and adds no
    // second one. It also guards the index below.
    ASSERT_EQ(sessions_.list.size(), 1u) << c.label;
    const Adventurer& a = sessions_.list[0];
    EXPECT_EQ(a.agent, "codex") << c.label;
    EXPECT_EQ(a.status, c.after) << c.label;
    EXPECT_EQ(a.updated, kNow - c.updated_after_ago) << c.label;
    EXPECT_EQ(changed, c.changed) << c.label;
  }
}

TEST_F(RolloutMerge, QuietRecordsEndAfterHalfAnHour) {
  add("quiet-31", AdventurerStatus::kIdle, kNow - 31 * kMin);
  add("quiet-29", AdventurerStatus::kIdle, kNow - 29 * kMin);
  add("chat-linked", AdventurerStatus::kIdle, kNow - 600 * kMin).chat = 3;
  add("holding", AdventurerStatus::kAwaiting, kNow - 600 * kMin).pending.push_back(PendingRequest{});
  // Silent for ten hours by its own time, but its rollout was written 25 minutes ago. The
  // rollout's time is what must count, or a running session would be ended.
  add("still-written", AdventurerStatus::kIdle, kNow - 600 * kMin);
  Adventurer claude = new_adventurer("claude-one", "claude", kNow - 600 * kMin);
  claude.updated = kNow - 600 * kMin;
  sessions_.list.push_back(claude);

  EXPECT_TRUE(merge_codex_rollouts(sessions_, {{"still-written", "", kNow - 25 * kMin}}, kNow));
  EXPECT_EQ(get("quiet-31").status, AdventurerStatus::kLeaving);
  // Leaving stamps the record with the present time. tidy_sessions counts its six seconds from
  // that stamp before it drops the record.
  EXPECT_EQ(get("quiet-31").updated, kNow);
  EXPECT_EQ(get("quiet-29").status, AdventurerStatus::kIdle);
  EXPECT_EQ(get("chat-linked").status, AdventurerStatus::kIdle) << "a chat's record never leaves here";
  EXPECT_EQ(get("holding").status, AdventurerStatus::kAwaiting);
  EXPECT_EQ(get("still-written").status, AdventurerStatus::kIdle);
  EXPECT_EQ(get("claude-one").status, AdventurerStatus::kEntering) << "Claude records are not Codex's";

  // With no rollout at all, the same rule applies to every Codex record.
  sessions_.list.clear();
  add("alone", AdventurerStatus::kQuesting, kNow - 31 * kMin);
  EXPECT_TRUE(merge_codex_rollouts(sessions_, {}, kNow));
  EXPECT_EQ(get("alone").status, AdventurerStatus::kLeaving);
  // A rollout written at kNow is only a second old here, yet it neither revives the record nor
  // moves its time.
  EXPECT_FALSE(merge_codex_rollouts(sessions_, {{"alone", "", kNow}}, kNow + 1000)) << "leaving is final";
  EXPECT_EQ(get("alone").updated, kNow);
}

}  // namespace
}  // namespace velmora
