#include "cost/claude_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cost/cost_scan_support.h"
#include "cost/cost_worker.h"
#include "cost/vault_summary.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace velmora {
namespace {

using test::claude_assistant_line;
using test::claude_user_line;
using test::set_mtime_ms;

// Wednesday 2026-12-16 10:00 in Seoul.
constexpr int64_t kNow = 1'797'382'800'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 24 * kHour;

const char* const kSonnetMillionOut = R"({"input_tokens":0,"output_tokens":1000000})";

class ClaudeScan : public ::testing::Test {
 protected:
  void SetUp() override { set_clock_for_test(&clock_); }
  void TearDown() override { set_clock_for_test(nullptr); }

  std::string projects() const { return tmp_.sub("claude/projects"); }

  // The fixture tree: a session with a streamed duplicate and a half-written
  // last line, its sub-agent, a second project with an unpriced model and a
  // turn of last month, and a file last touched before the cut-off.
  void write_tree() {
    const std::string s1 = projects() + "/-w-app/s1.jsonl";
    write_text(s1, claude_user_line("hello") +
                       claude_assistant_line("msg_a", "req_a", "claude-sonnet-4-20250514", "2026-12-16T00:00:00.000Z",
                                             kSonnetMillionOut) +
                       claude_assistant_line("msg_b", "req_b", "claude-opus-4-5-20251101", "2026-12-15T03:00:00Z",
                                             R"({"output_tokens":100000})") +
                       claude_assistant_line("msg_b", "req_b", "claude-opus-4-5-20251101", "2026-12-15T03:00:01Z",
                                             R"({"output_tokens":1000000})") +
                       claude_assistant_line("msg_s", "req_s", "<synthetic>", "2026-12-15T03:00:00Z",
                                             R"({"output_tokens":1000000})"));
    // Written as far as the middle of its message.
    const std::string half = claude_assistant_line("msg_c", "req_c", "claude-sonnet-4", "2026-12-16T00:30:00Z",
                                                   R"({"input_tokens":1000000})");
    half_rest_ = half.substr(half.size() / 2);
    std::ofstream(s1, std::ios::app) << half.substr(0, half.size() / 2);
    set_mtime_ms(s1, kNow - kHour);

    const std::string agent = projects() + "/-w-app/s1/subagents/agent-1.jsonl";
    write_text(agent, claude_assistant_line("msg_d", "req_d", "claude-haiku-4-5", "2026-12-08T03:00:00Z",
                                            R"({"input_tokens":1000000})"));
    set_mtime_ms(agent, kNow - 8 * kDay);

    const std::string s2 = projects() + "/-w-lib/s2.jsonl";
    write_text(s2, claude_assistant_line("msg_e", "req_e", "claude-opus-4-1", "2026-12-02T03:00:00Z",
                                         R"({"output_tokens":10000})", "s2", "/w/lib") +
                       claude_assistant_line("msg_f", "req_f", "gpt-x", "2026-12-02T03:00:00Z",
                                             R"({"output_tokens":10})", "s2", "/w/lib") +
                       claude_assistant_line("msg_g", "req_g", "claude-sonnet-4", "2026-11-29T03:00:00Z",
                                             kSonnetMillionOut, "s2", "/w/lib"));
    set_mtime_ms(s2, kNow - 14 * kDay);

    const std::string old = projects() + "/-w-old/s3.jsonl";
    write_text(old, claude_assistant_line("msg_h", "req_h", "claude-sonnet-4", "2026-12-16T00:00:00Z",
                                          kSonnetMillionOut, "s3", "/w/old"));
    set_mtime_ms(old, kNow - 26 * kDay);  // 2026-11-20: before the month and last week
  }

  std::string summary(const VaultState& st) { return dump_compact(write_vault(aggregate_usage(st, "", "fixed", 1450.0))); }

  TzGuard tz_{"Asia/Seoul"};
  FakeClock clock_{kNow};
  TempDir tmp_;
  std::string half_rest_;
};

TEST_F(ClaudeScan, FixtureTreeGivesTheGoldenSummaryAndAnIdlePassOpensNothing) {
  write_tree();
  VaultState st;
  EXPECT_TRUE(scan_claude_usage(st, projects(), ""));
  const std::string golden =
      R"({"todayUsd":15.0,"monthUsd":41.75,"todayKrw":21750.0,"monthKrw":60538.0,"rate":1450.0,"rateDate":"",)"
      R"("rateSource":"fixed","byModel":[{"model":"Opus 4.5","usd":25.0,"krw":36250.0},)"
      R"({"model":"Sonnet 4","usd":15.0,"krw":21750.0},{"model":"Haiku 4.5","usd":1.0,"krw":1450.0},)"
      R"({"model":"Opus 4.1","usd":0.75,"krw":1088.0}],"unknownModels":["gpt-x"],"scannedFiles":3,)"
      R"("scanning":false,"weekKrw":58000.0,"lastWeekKrw":1450.0,)"
      R"("byProject":[{"name":"app","krw":59450.0},{"name":"lib","krw":1088.0}],)"
      R"("byAccount":[{"name":"기본","krw":60538.0}],"budgetKrw":0.0,"budgetPct":0.0})";
  EXPECT_EQ(summary(st), golden);

  // Nothing changed: not one transcript is opened, and the pass says so
  // (the worker then keeps its sums).
  const uint64_t opened = scan_files_opened();
  EXPECT_FALSE(scan_claude_usage(st, projects(), ""));
  EXPECT_EQ(scan_files_opened(), opened);
  EXPECT_EQ(summary(st), golden);

  // The half line, once finished, counts once however often it is read.
  std::ofstream(projects() + "/-w-app/s1.jsonl", std::ios::app) << half_rest_;
  EXPECT_TRUE(scan_claude_usage(st, projects(), ""));
  EXPECT_FALSE(scan_claude_usage(st, projects(), ""));
  // A new day prunes, which may change the records even with nothing to read.
  clock_.advance(kDay);
  EXPECT_TRUE(scan_claude_usage(st, projects(), ""));
  clock_.advance(-kDay);
  const VaultSummary v = aggregate_usage(st, "", "fixed", 1450.0);
  EXPECT_DOUBLE_EQ(v.today_usd, 18.0);
  EXPECT_EQ(st.records.count("msg_c|req_c"), 1u);
  EXPECT_EQ(st.records.at("msg_b|req_b").usd, 25.0) << "the streamed line read last wins";
  EXPECT_EQ(st.records.at("msg_a|req_a").account, "기본");
}

TEST_F(ClaudeScan, ThreadCountDoesNotChangeTheResult) {
  write_tree();
  // More files than threads, so results are merged out of reading order.
  for (int i = 0; i < 12; ++i) {
    const std::string p = projects() + "/-w-many/m" + std::to_string(i) + ".jsonl";
    // The same message in every file: only the one merged last may remain.
    write_text(p, claude_assistant_line("msg_same", "req_same", "claude-sonnet-4", "2026-12-16T00:0" +
                                                                                       std::to_string(i % 10) + ":00Z",
                                        R"({"output_tokens":)" + std::to_string(1000 * (i + 1)) + "}", "s" + std::to_string(i)));
    set_mtime_ms(p, kNow - (i + 2) * kHour);
  }
  VaultState one, four;
  scan_claude_usage(one, projects(), "work", ClaudeScanOptions{1, {}});
  scan_claude_usage(four, projects(), "work", ClaudeScanOptions{4, {}});
  EXPECT_EQ(summary(one), summary(four));
  // Newest first: the oldest file is merged last and wins.
  EXPECT_EQ(four.records.at("msg_same|req_same").session_id, "s11");
  EXPECT_EQ(four.records.at("msg_a|req_a").account, "work");
}

TEST_F(ClaudeScan, CutFilesReplaceTheirRecordsAndOldRecordsExpireOnANewDay) {
  const std::string p = projects() + "/-w/a.jsonl";
  write_text(p, claude_assistant_line("m1", "r1", "claude-sonnet-4", "2026-11-06T12:00:00Z", kSonnetMillionOut) +
                    claude_assistant_line("m2", "r2", "claude-sonnet-4", "2026-11-08T00:00:00Z", kSonnetMillionOut) +
                    claude_assistant_line("m3", "r3", "claude-sonnet-4", "2026-12-16T00:00:00Z", kSonnetMillionOut));
  VaultState st;
  scan_claude_usage(st, projects(), "");
  EXPECT_EQ(st.records.size(), 3u);

  // Rewritten shorter: read from the start, its one line replaces the record.
  write_text(p, claude_assistant_line("m3", "r3", "claude-sonnet-4", "2026-12-16T00:00:00Z", R"({"output_tokens":2})"));
  scan_claude_usage(st, projects(), "");
  EXPECT_NEAR(st.records.at("m3|r3").usd, 30e-6, 1e-12);

  // The next day drops what is more than 40 days old (m1) and keeps m2 (39 days).
  clock_.advance(kDay);
  scan_claude_usage(st, projects(), "");
  EXPECT_EQ(st.records.count("m1|r1"), 0u);
  EXPECT_EQ(st.records.count("m2|r2"), 1u);

  // A deleted transcript leaves the offsets at the next day change.
  std::filesystem::remove(p);
  clock_.advance(kDay);
  scan_claude_usage(st, projects(), "");
  EXPECT_EQ(st.offsets.size(), 0u);
}

TEST_F(ClaudeScan, CutOffIsTheEarlierOfMonthStartAndLastWeeksMonday) {
  // Thursday 2027-01-07 10:00 in Seoul: the month began on a Friday, last
  // week's Monday was 2026-12-28.
  clock_.set(1'799'283'600'000);
  const std::string p = projects() + "/-w/a.jsonl";
  write_text(p, claude_assistant_line("m1", "r1", "claude-sonnet-4", "2026-12-29T03:00:00Z", kSonnetMillionOut));
  set_mtime_ms(p, 1'799'283'600'000 - 9 * kDay);  // 2026-12-29
  VaultState st;
  scan_claude_usage(st, projects(), "");
  ASSERT_EQ(st.records.size(), 1u);
  const VaultSummary v = aggregate_usage(st, "", "fixed", 1000.0);
  EXPECT_EQ(v.last_week_krw, 15000.0) << "last week's Tuesday counts after a restart early in the month";
  EXPECT_EQ(v.month_krw, 0.0);
}

TEST(Aggregate, WeekStartsAtTheFirstInstantOfMonday) {
  struct Row {
    const char* zone;
    int64_t now;
    int64_t first_in;  // the first instant of the week; one second before is last week
  };
  const Row rows[] = {
      {"Asia/Seoul", kNow, 1'797'174'000'000},                      // Monday 2026-12-14 00:00
      {"America/New_York", 1'773'244'800'000, 1'773'028'800'000},   // the week summer time began
      // Summer time begins at 00:00 on this Monday, 2026-03-09: the day,
      // and the week, begin at 01:00.
      {"AAA3BBB,M3.2.1/0,M11.1.0/1", 1'773'237'600'000, 1'773'025'200'000},
  };
  for (const Row& r : rows) {
    TzGuard tz(r.zone);
    FakeClock clock(r.now);
    set_clock_for_test(&clock);
    VaultState st;
    st.records["in"] = CostRecord{"claude-sonnet-4", "", "", "기본", r.first_in, 1.0, local_date(r.first_in)};
    st.records["out"] = CostRecord{"claude-sonnet-4", "", "", "기본", r.first_in - 1000, 2.0, local_date(r.first_in - 1000)};
    const VaultSummary v = aggregate_usage(st, "", "fixed", 1000.0);
    set_clock_for_test(nullptr);
    EXPECT_EQ(v.week_krw, 1000.0) << r.zone;
    EXPECT_EQ(v.month_krw, 3000.0) << r.zone;
  }
}

TEST(Aggregate, WeeksMonthsAndRanking) {
  TzGuard tz("Asia/Seoul");
  // Monday 2026-12-14 10:00 in Seoul.
  const int64_t monday10 = 1'797'210'000'000;
  FakeClock clock(monday10);
  set_clock_for_test(&clock);
  VaultState st;
  const auto add = [&](const std::string& key, int64_t ts, double usd, const std::string& project, const std::string& model) {
    st.records[key] = CostRecord{model, "", project, "기본", ts, usd, local_date(ts)};
  };
  add("week-start", monday10 - 10 * kHour, 100, "", "claude-opus-4-5");        // Monday 00:00
  add("last-week-in", monday10 - 7 * kDay - kHour, 200, "", "claude-opus-4-5");  // last Monday 09:00
  add("last-week-out", monday10 - 7 * kDay + kHour, 400, "", "claude-opus-4-5"); // last Monday 11:00
  for (int i = 0; i < 9; ++i) add("p" + std::to_string(i), monday10 - kHour, 1.0 * (i + 1), "p" + std::to_string(i), "b-model");
  add("tie", monday10 - kHour, 45, "", "a-model");
  const VaultSummary v = aggregate_usage(st, "2026-12-14", "live", 1000.0);
  set_clock_for_test(nullptr);

  EXPECT_EQ(v.week_krw, (100 + 45 + 45) * 1000.0);
  EXPECT_EQ(v.last_week_krw, 200 * 1000.0) << "last Monday 11:00 lies past the same stretch of last week";
  ASSERT_EQ(v.by_project.size(), 8u);
  EXPECT_EQ(v.by_project.front().name, "p8");
  EXPECT_EQ(v.by_project.back().name, "p1");
  // Equal sums keep ascending label order.
  ASSERT_GE(v.by_model.size(), 3u);
  EXPECT_EQ(v.by_model[1].model, "a-model");
  EXPECT_EQ(v.by_model[2].model, "b-model");
  EXPECT_EQ(v.by_account.size(), 1u);
}

// Three turns whose dollar sum lands on half a won one way round and just
// below it the other: (a + b) + c is 1.7754999…, (c + b) + a is 1.7755.
TEST(Aggregate, SumsInWonDoNotDependOnTheOrderTheRecordsCameIn) {
  TzGuard tz("Asia/Seoul");
  FakeClock clock(kNow);
  set_clock_for_test(&clock);
  const std::pair<const char*, double> turns[] = {{"k0", 0.9419116}, {"k1", 0.6747445}, {"k2", 0.1588439}};
  const auto state_in = [&](bool reversed) {
    VaultState st;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& [key, usd] = turns[reversed ? 2 - i : i];
      st.records[key] = CostRecord{"claude-opus-4-5", "s1", "app", "기본", kNow - 1000, usd, local_date(kNow)};
    }
    return st;
  };
  const VaultState forward = state_in(false), backward = state_in(true);
  const std::string a = dump_compact(write_vault(aggregate_usage(forward, "", "fixed", 1000.0)));
  const std::string b = dump_compact(write_vault(aggregate_usage(backward, "", "fixed", 1000.0)));
  EXPECT_EQ(a, b);
  const VaultSummary v = aggregate_usage(forward, "", "fixed", 1000.0);
  set_clock_for_test(nullptr);
  // In key order: 1.7754999… dollars, 1,775 won.
  EXPECT_EQ(v.today_krw, 1775.0);
  EXPECT_EQ(v.week_krw, 1775.0);
  ASSERT_EQ(v.by_model.size(), 1u);
  EXPECT_EQ(v.by_model[0].krw, 1775.0);
  EXPECT_EQ(session_krw(forward, 1000.0), session_krw(backward, 1000.0));
}

// The order is the keys' byte order, whatever the map holds them in: keys
// alike in their first 16 bytes, one the start of another, bytes above 0x7f
// (signed chars would put them first) and the empty key.
TEST(Aggregate, RecordsAreSummedInTheOrderOfTheirKeys) {
  const std::vector<std::string> keys = {
      "",
      "a",
      std::string("a\0", 2),
      "msg_01AAAAAAAAAAAAAAAAAAAA:req_1",
      "msg_01AAAAAAAAAAAAAAAAAAAA:req_2",
      "msg_01AAAAAAAAAA",
      "msg_01AAAAAAAAAAB",
      "msg_01AAAAAAAAAz",
      "\xc3\xa9t\xc3\xa9",
      "z",
  };
  VaultState st;
  st.records.reserve(64);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The record remembers its key's place in `keys` through its time.
    st.records[keys[keys.size() - 1 - i]] =
        CostRecord{"m", "s", "p", "a", static_cast<int64_t>(keys.size() - 1 - i), 1.0, {}};
  }
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<const CostRecord*> ordered = records_in_sum_order(st);
  ASSERT_EQ(ordered.size(), keys.size());
  for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(keys[ordered[i]->ts], sorted[i]) << i;
}

}  // namespace
}  // namespace velmora
