#include "cost/codex_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cost/cost_scan_support.h"
#include "support/process.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace velmora {
namespace {



constexpr int64_t kNow = 1'797'382'800'000;  // 2026-12-16 10:00 in Seoul

std::string meta(const std::string& id, const std::string& cwd = "/w/codexproj") {
  return R"({"timestamp":"2026-12-16T00:00:00.000Z","ordinal":0,"type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + R"(","originator":"codex_exec","source":"exec"}})" + "\n";
}

std::string context(const std::string& model) {
  return R"({"timestamp":"2026-12-16T00:00:01.000Z","type":"turn_context","payload":{"cwd":"/w/codexproj","model":")" +
         model + R"("}})" + "\n";
}

std::string token_count(uint64_t total, uint64_t input, uint64_t cached, uint64_t output,
                        const std::string& limits = "null", const std::string& ts = "2026-12-16T00:10:00.000Z") {
  return R"({"timestamp":")" + ts + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":)" +
         std::to_string(total) + R"(},"last_token_usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"cached_input_tokens":)" + std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(output) +
         R"(}},"rate_limits":)" + limits + "}}\n";
}

TEST(CodexPrice, LongestLowercasePrefixAndLongContext) {
  struct Row {
    const char* model;
    uint64_t input, cached, output;
    std::optional<double> usd;
  };
  const Row rows[] = {
      {"GPT-6.2-Astra-Preview", 1'000'000, 0, 0, 16.0},  // above 272k input: long-context prices
      {"gpt-6.2-sol", 300'000, 100'000, 1'000, 0.835},
      {"gpt-6.1-sol", 300'000, 100'000, 1'000, 0.42},
      {"gpt-6.2-sol", 272'000, 0, 0, 0.544},  // exactly 272k: the usual prices
      {"gpt-6.1-terra", 100, 1'000'000, 0, 0.05},  // cached above input: no negative part
      {"gpt-6-luna-mini", 0, 0, 1'000'000, 0.5},
      {"gpt-5.5", 1'000'000, 0, 1'000'000, 35.0},
      {"gpt-4o", 1, 0, 0, std::nullopt},
      {"gpt-6", 1, 0, 0, std::nullopt},
  };
  for (const Row& r : rows) {
    const std::optional<double> got = codex_price(r.model, r.input, r.cached, r.output);
    ASSERT_EQ(got.has_value(), r.usd.has_value()) << r.model;
    if (got) {
      EXPECT_NEAR(*got, *r.usd, 1e-12) << r.model << " " << r.input;
    }
  }
}

TEST(CodexRollout, TurnsWindowsAndRepeatedTotals) {
  RolloutState st;
  std::vector<CodexTurn> turns;
  CodexWindowsList windows;
  const auto feed = [&](const std::string& line) { scan_codex_rollout(st, line, "/r/rollout-a.jsonl", turns, windows); };
  feed(meta("sess-1"));
  feed(context("gpt-6.1-sol"));
  feed(token_count(100, 80, 10, 20));
  feed(token_count(100, 80, 10, 20));  // the same event again
  feed(token_count(90, 1, 0, 1));      // an older total
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].key, "codex|sess-1|100");
  EXPECT_EQ(turns[0].cwd, "/w/codexproj");
  EXPECT_EQ(turns[0].model, "gpt-6.1-sol");
  EXPECT_EQ(turns[0].input, 80u);
  EXPECT_EQ(turns[0].ts, 1'797'379'800'000);

  // "info" null with windows: windows, no turn. Two 300-minute windows:
  // the later one takes the five-hour slot, the weekly one stays empty.
  feed(R"({"timestamp":"2026-12-16T00:20:00Z","type":"event_msg","payload":{"type":"token_count","info":null,)"
       R"("rate_limits":{"primary":{"used_percent":10,"window_minutes":300,"resets_at":1797390000},)"
       R"("secondary":{"used_percent":20.5,"window_minutes":300,"resets_at":"2026-12-16T05:00:00Z"}}}})");
  EXPECT_EQ(turns.size(), 1u);
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(windows[0].limits.five_hour.has_value());
  EXPECT_EQ(windows[0].limits.five_hour->used_pct, 20.5);
  EXPECT_EQ(windows[0].limits.five_hour->resets_at, 1'797'397'200'000u);
  EXPECT_FALSE(windows[0].limits.seven_day.has_value());
  EXPECT_EQ(windows[0].limits.updated, 1'797'380'400'000u);

  // Without a session id the file's path keeps the turns of two rollouts apart.
  RolloutState anon;
  std::vector<CodexTurn> other;
  scan_codex_rollout(anon, token_count(100, 1, 0, 1), "/r/rollout-b.jsonl", other, windows);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].key, "codex|/r/rollout-b.jsonl|100");
}

TEST(CodexRollout, ResetTimesInSecondsMillisecondsOrText) {
  struct Row {
    const char* json;
    std::optional<uint64_t> resets;  // none: no window
    uint64_t minutes;
  };
  const Row rows[] = {
      {R"({"used_percent":5,"window_minutes":300,"resets_at":1750000000})", 1'750'000'000'000u, 300},
      {R"({"used_percent":5,"resets_at":1750000000000})", 1'750'000'000'000u, 0},
      {R"({"used_percent":5.5,"window_minutes":10080,"resets_at":"2025-06-15T15:06:40+00:00"})", 1'750'000'000'000u, 10080},
      {R"({"used_percent":5,"resets_at":-3})", 0u, 0},
      {R"({"used_percent":5,"window_minutes":-1})", 0u, 0},
      {R"({"used_percent":"5"})", std::nullopt, 0},
  };
  for (const Row& r : rows) {
    const std::optional<RateWindow> w = read_rate_window(r.json);
    ASSERT_EQ(w.has_value(), r.resets.has_value()) << r.json;
    if (!w) continue;
    EXPECT_EQ(w->window.resets_at, *r.resets) << r.json;
    EXPECT_EQ(w->minutes, r.minutes) << r.json;
  }
}

class CodexPass : public ::testing::Test {
 protected:
  void SetUp() override { set_clock_for_test(&clock_); }
  void TearDown() override { set_clock_for_test(nullptr); }
  std::string day_dir() const { return tmp_.sub("codex/sessions/2026/12/16"); }

  TzGuard tz_{"Asia/Seoul"};
  FakeClock clock_{kNow};
  TempDir tmp_;
};

TEST_F(CodexPass, PlainAndCompressedCopiesGiveTheSameRecords) {
  const std::string limits =
      R"({"primary":{"used_percent":42.5,"window_minutes":300,"resets_at":1797390000},"secondary":{"used_percent":12,"window_minutes":10080,"resets_at":1797900000}})";
  const std::string text = meta("sess-z") + context("gpt-6.2-sol") + token_count(301000, 300000, 100000, 1000, limits) +
                           token_count(602000, 300000, 100000, 1000, limits, "2026-12-16T00:11:00.000Z");
  const std::string plain = tmp_.sub("plain/codex/sessions/2026/12/16/rollout-2026-12-16T09-00-00-sess-z.jsonl");
  write_text(plain, text);
  const std::string zst_dir = tmp_.sub("zst/codex/sessions/2026/12/16");
  std::filesystem::create_directories(zst_dir);
  const RunOutcome z = run_process({"zstd", "-q", "-19", plain, "-o", zst_dir + "/rollout-2026-12-16T09-00-00-sess-z.jsonl.zst"},
                                   base_env(tmp_.path()), tmp_.path(), tmp_.path());
  ASSERT_EQ(z.code, 0) << "the zstd command (scripts/deps.sh installs it): " << z.err;

  VaultState a, b;
  codex_pass(a, tmp_.sub("plain/codex"));
  codex_pass(b, tmp_.sub("zst/codex"));
  ASSERT_EQ(a.records.size(), 2u);
  EXPECT_EQ(a.records, b.records);
  const CostRecord& r = a.records.at("codex|sess-z|301000");
  EXPECT_NEAR(r.usd, 0.835, 1e-12);
  EXPECT_EQ(r.account, "Codex");
  EXPECT_EQ(r.project, "codexproj");
  ASSERT_TRUE(a.codex_windows && b.codex_windows);
  EXPECT_EQ(a.codex_windows->limits, b.codex_windows->limits);
  EXPECT_EQ(a.codex_windows->limits.seven_day->resets_at, 1'797'900'000'000u);

  // A damaged copy counts nothing and is tried again next pass.
  const std::string bad = tmp_.sub("bad/codex/sessions/2026/12/16/rollout-x.jsonl.zst");
  const std::string good = slurp(zst_dir + "/rollout-2026-12-16T09-00-00-sess-z.jsonl.zst");
  write_text(bad, good.substr(0, good.size() - 8));
  VaultState c;
  codex_pass(c, tmp_.sub("bad/codex"));
  EXPECT_TRUE(c.records.empty());
  EXPECT_TRUE(c.rollouts.empty());
}

TEST_F(CodexPass, UnfinishedLinesShrunkFilesAndUnpricedModels) {
  const std::string p = day_dir() + "/rollout-2026-12-16T09-00-00-a.jsonl";
  const std::string last = token_count(200, 5, 0, 5);
  write_text(p, meta("a") + context("gpt-4o") + token_count(100, 5, 0, 5) + last.substr(0, 30));
  VaultState st;
  codex_pass(st, tmp_.sub("codex"));
  EXPECT_TRUE(st.records.empty());
  EXPECT_EQ(st.unknown_models, (std::map<std::string, uint64_t>{{"gpt-4o", 1}}));
  std::ofstream(p, std::ios::app) << last.substr(30);
  codex_pass(st, tmp_.sub("codex"));
  EXPECT_EQ(st.unknown_models.at("gpt-4o"), 2u) << "the finished line is read once";

  // Replaced by a shorter file: read again from the start with a fresh state.
  write_text(p, meta("a") + context("gpt-5.5") + token_count(100, 1'000'000, 0, 0));
  codex_pass(st, tmp_.sub("codex"));
  EXPECT_NEAR(st.records.at("codex|a|100").usd, 5.0, 1e-12);

  // A turn without a model is neither priced nor counted; a file older than
  // the cut-off is not read at all.
  const std::string q = day_dir() + "/rollout-2026-12-16T09-00-00-b.jsonl";
  write_text(q, meta("b") + token_count(100, 5, 0, 5));
  const std::string old = tmp_.sub("codex/sessions/2026/11/01/rollout-2026-11-01T09-00-00-c.jsonl");
  write_text(old, meta("c") + context("gpt-5.5") + token_count(100, 5, 0, 5));
  test::set_mtime_ms(old, kNow - 45LL * 86'400'000);
  codex_pass(st, tmp_.sub("codex"));
  EXPECT_EQ(st.records.count("codex|b|100"), 0u);
  EXPECT_EQ(st.records.count("codex|c|100"), 0u);
  EXPECT_EQ(st.unknown_models.size(), 1u);
}

TEST_F(CodexPass, NewestWindowsArePublishedUnderCodexOnce) {
  write_text(day_dir() + "/rollout-2026-12-16T09-00-00-a.jsonl",
             meta("a") + token_count(100, 1, 0, 1, R"({"primary":{"used_percent":42.5,"window_minutes":300,"resets_at":1797390000}})"));
  VaultState st;
  codex_pass(st, tmp_.sub("codex"));
  Core core(tmp_.sub("data"), Settings{}, JournalState{});
  test::RecordingAppHandle app;
  publish_codex_limits(st, core, app);
  publish_codex_limits(st, core, app);
  const auto events = app.events_named("rozid://limits");
  ASSERT_EQ(events.size(), 1u) << "unchanged windows are not sent again";
  EXPECT_EQ(events[0].payload,
            R"({"Codex":{"fiveHour":{"usedPct":42.5,"resetsAt":1797390000000},"sevenDay":null,"spendPct":null,)"
            R"("spendUsedUsd":null,"spendLimitUsd":null,"updated":1797379800000}})");
}

}  // namespace
}  // namespace velmora
