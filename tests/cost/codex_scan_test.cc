/*
 * Tests reading token usage and rate limits out of Codex rollout files, from the single line up to
 * the published event. A rollout is a series of JSON lines: session_meta names the session and
 * folder, turn_context the model, and token_count adds a turn, its windows or both. What the first
 * two say is kept in a RolloutState and applied to later token counts, so the order of lines
 * matters. The pass tests write such files into a temporary tree, run codex_pass on a VaultState
 * and compare records, unpriced models and windows across plain, compressed, damaged and growing
 * files.
 */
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

// Builds a whole line with its newline. The id becomes the middle part of the turn keys, and the
// last folder of cwd becomes the project of the records.
std::string meta(const std::string& id, const std::string& cwd = "/w/codexproj") {
  return R"({"timestamp":"2026-12-16T00:00:00.000Z","ordinal":0,"type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + R"(","originator":"codex_exec","source":"exec"}})" + "\n";
}

// The model named here applies to the token counts after it, until another context line replaces
// it.
std::string context(const std::string& model) {
  return R"({"timestamp":"2026-12-16T00:00:01.000Z","type":"turn_context","payload":{"cwd":"/w/codexproj","model":")" +
         model + R"("}})" + "\n";
}

// The total is the session's running sum, while the other three counts belong to the last turn
// alone. The limits are pasted in as raw JSON, so the default "null" becomes a JSON null and the
// line carries no windows.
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
  // The 272,000-token row works out at 2 dollars a million: 0.272 * 2 = 0.544. In the terra row
  // the 100 input tokens less a million cached ones must stop at 0, which leaves just the cached
  // price of 0.05. The bare "gpt-6" has no price, although longer names that start with it do: the
  // priced name must be a prefix of the model, not the other way round.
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
    // Stops the test on a mismatch, so that both optionals hold a value when they are read below.
    ASSERT_EQ(got.has_value(), r.usd.has_value()) << r.model;
    if (got) {
      EXPECT_NEAR(*got, *r.usd, 1e-12) << r.model << " " << r.input;
    }
  }
}

// All lines go through one state, as if they were read from one growing file. The state remembers
// the highest total seen, and a token count gives a turn only when its total is above that.
TEST(CodexRollout, TurnsWindowsAndRepeatedTotals) {
  RolloutState st;
  std::vector<CodexTurn> turns;
  CodexWindowsList windows;
  const auto feed = [&](const std::string& line) { scan_codex_rollout(st, line, "/r/rollout-a.jsonl", turns, windows); };
  feed(meta("sess-1"));
  feed(context("gpt-6.1-sol"));
  feed(token_count(100, 80, 10, 20));
  feed(token_count(100, 80, 10, 20));  // the same event again
  // 90 lies below the 100 already seen, so the line is dropped even though its last usage differs.
  feed(token_count(90, 1, 0, 1));      // an older total
  ASSERT_EQ(turns.size(), 1u);
  // The key joins session id and running total, so the same turn met again in another copy of the
  // rollout falls on the same record instead of being added twice.
  EXPECT_EQ(turns[0].key, "codex|sess-1|100");
  EXPECT_EQ(turns[0].cwd, "/w/codexproj");
  EXPECT_EQ(turns[0].model, "gpt-6.1-sol");
  EXPECT_EQ(turns[0].input, 80u);
  // This is 00:10:00 UTC, the time of the event itself, 50 minutes before kNow.
  EXPECT_EQ(turns[0].ts, 1'797'379'800'000);

  // "info" null with windows: windows, no turn. Two 300-minute windows:
  // the later one takes the five-hour slot, the weekly one stays empty.
  feed(R"({"timestamp":"2026-12-16T00:20:00Z","type":"event_msg","payload":{"type":"token_count","info":null,)"
       R"("rate_limits":{"primary":{"used_percent":10,"window_minutes":300,"resets_at":1797390000},)"
       R"("secondary":{"used_percent":20.5,"window_minutes":300,"resets_at":"2026-12-16T05:00:00Z"}}}})");
  EXPECT_EQ(turns.size(), 1u);
  // The earlier token counts had null limits and left no entry, so the one entry comes from the
  // line just fed.
  ASSERT_EQ(windows.size(), 1u);
  ASSERT_TRUE(windows[0].limits.five_hour.has_value());
  EXPECT_EQ(windows[0].limits.five_hour->used_pct, 20.5);
  // The text 05:00:00Z in milliseconds, four hours after kNow. The primary window's reset time,
  // given as a number, was replaced along with its percentage.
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

// Whatever the form, the result is in milliseconds: 1750000000 is taken as seconds and multiplied
// by 1000, while 1750000000000 is kept as it is. A missing or negative time or length gives 0 and
// still leaves a window; only a percentage that is no number means there is none.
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

// This check runs on the raw line to spare most of the JSON work. With a head in the usual shape
// the kind alone decides, so a long message that merely quotes "token_count" is skipped. With any
// other head the check falls back to searching the whole line, which may let through lines that
// turn out useless once parsed.
TEST(CodexRollout, TheHeadOrTheTextsDecideWhichLinesAreParsed) {
  // Includes the opening brace and ends with a comma, so each row that starts with it has the
  // usual head up to its type.
  const std::string ts = R"({"timestamp":"2026-12-16T00:10:00.123Z",)";
  struct Row {
    const char* label;
    std::string line;
    bool parsed;
  };
  const Row rows[] = {
      {"a token count", ts + R"("type":"event_msg","payload":{"type":"token_count","info":null}})", true},
      {"session meta", ts + R"("type":"session_meta","payload":{"id":"a"}})", true},
      {"turn context", ts + R"("type":"turn_context","payload":{}})", true},
      {"another kind quoting a token count", ts + R"("type":"response_item","payload":{"text":"token_count"}})", false},
      {"another event quoting a turn context", ts + R"("type":"event_msg","payload":{"type":"agent_message","m":"turn_context"}})", false},
      // Heads of another shape: the texts anywhere decide.
      {"an escaped kind", ts + R"("type":"session\u005fmeta","payload":{"type":"token_count"}})", true},
      {"an escaped kind without the texts", ts + R"("type":"session\u005fmeta","payload":{}})", false},
      {"keys in another order", R"({"type":"response_item","timestamp":"t","payload":{"text":"turn_context"}})", true},
      {"white space in the head", R"({ "timestamp":"t","type":"response_item","p":"session_meta"})", true},
      {"the payload's type not first", ts + R"("type":"event_msg","payload":{"info":1,"type":"agent_message"}})", false},
      {"the payload's type not first, quoting", ts + R"("type":"event_msg","payload":{"info":"token_count"}})", true},
      {"a cut head", R"({"timestamp":"2026-12-16)", false},
      {"not JSON", "token_count", true},
      {"nothing", "", false},
  };
  for (const Row& r : rows) EXPECT_EQ(codex_candidate_line(r.line), r.parsed) << r.label;
}

// The rows run through the full scan, so each must first pass the candidate check. Most rows still
// contain the text "token_count" and get that far, which leaves the outcome to the parser.
TEST(CodexRollout, FieldsInAnyOrderFirstOfTwiceAndWrongTypes) {
  // The parts carry no outer braces, so the rows can join them in different orders or repeat one.
  const std::string info = R"("info":{"total_token_usage":{"total_tokens":100},"last_token_usage":{"input_tokens":7,"cached_input_tokens":1,"output_tokens":2}})";
  const std::string ts = R"("timestamp":"2026-12-16T00:10:00Z")";
  const std::string tc = R"("type":"token_count")";
  struct Row {
    const char* label;
    std::string line;
    std::optional<uint64_t> input;  // none: no turn
  };
  const Row rows[] = {
      {"the usual order", "{" + ts + R"(,"type":"event_msg","payload":{)" + tc + "," + info + "}}", 7},
      {"type and time after the payload", R"({"payload":{)" + info + "," + tc + R"(},"type":"event_msg",)" + ts + "}", 7},
      {"an escaped kind reads as its text", "{" + ts + R"(,"type":"event\u005fmsg","payload":{)" + tc + "," + info + "}}", 7},
      {"the first of a key given twice counts",
       "{" + ts + R"(,"type":"event_msg","type":"turn_context","payload":{)" + tc + "," + info + "}}", 7},
      {"a first null is the key's only value",
       "{" + ts + R"(,"type":"event_msg","payload":{)" + tc + R"(,"info":null,)" + info + "}}", std::nullopt},
      {"a kind that is no text", "{" + ts + R"(,"type":1,"payload":{)" + tc + "," + info + "}}", std::nullopt},
      {"a time that is no RFC 3339 text", R"({"timestamp":"16.12.2026","type":"event_msg","payload":{)" + tc + "," + info + "}}", std::nullopt},
      {"a float total",
       "{" + ts + R"(,"type":"event_msg","payload":{)" + tc +
           R"(,"info":{"total_token_usage":{"total_tokens":100.0},"last_token_usage":{"input_tokens":7}}}})",
       std::nullopt},
      {"counts of another type count 0",
       "{" + ts + R"(,"type":"event_msg","payload":{)" + tc +
           R"(,"info":{"total_token_usage":{"total_tokens":100},"last_token_usage":{"input_tokens":"7","output_tokens":-2}}}})",
       0},
      {"a last usage that is no object counts 0",
       "{" + ts + R"(,"type":"event_msg","payload":{)" + tc +
           R"(,"info":{"total_token_usage":{"total_tokens":100},"last_token_usage":5}}})",
       0},
      {"bytes after the object", "{" + ts + R"(,"type":"event_msg","payload":{)" + tc + "," + info + "}} x", std::nullopt},
      {"an unclosed object", "{" + ts + R"(,"type":"event_msg","payload":{)" + tc + "," + info + "}", std::nullopt},
      {"an array", R"(["token_count"])", std::nullopt},
  };
  for (const Row& r : rows) {
    // A new state for each row: with a shared one the repeated total of 100 would be dropped after
    // the first row. Session and model are set by hand, so a row needs no meta or context line.
    RolloutState st;
    st.session_id = "s";
    st.model = "gpt-5.5";
    std::vector<CodexTurn> turns;
    CodexWindowsList windows;
    scan_codex_rollout(st, r.line + "\n", "/r/rollout-a.jsonl", turns, windows);
    // A turn whose counts are unreadable is still a turn, with input 0; a missing or non-integer
    // total means no turn at all, as there is nothing to build the key from.
    ASSERT_EQ(turns.size(), r.input ? 1u : 0u) << r.label;
    if (!r.input) continue;
    EXPECT_EQ(turns[0].key, "codex|s|100") << r.label;
    EXPECT_EQ(turns[0].input, *r.input) << r.label;
    EXPECT_EQ(turns[0].ts, 1'797'379'800'000) << r.label;
  }

  // The session id: a non-empty "id", else "session_id" (even empty), else none.
  struct Meta {
    const char* payload;
    const char* session;
    const char* cwd;
  };
  // The two fields behave differently. A meta line always replaces the session id, down to an
  // empty one, while an empty or non-text cwd leaves the old folder in place.
  const Meta metas[] = {
      {R"({"id":"a","session_id":"b","cwd":"/w/x"})", "a", "/w/x"},
      {R"({"id":"","session_id":"b","cwd":""})", "b", "/old"},
      {R"({"session_id":"","id":7})", "", "/old"},
      {R"({"id":null,"cwd":5})", "", "/old"},
  };
  for (const Meta& m : metas) {
    RolloutState st;
    // Values no row contains, so that a kept field can be told from a replaced one.
    st.session_id = "before";
    st.cwd = "/old";
    std::vector<CodexTurn> turns;
    CodexWindowsList windows;
    // The line has neither a timestamp nor a final newline; a session_meta line takes effect
    // without them.
    scan_codex_rollout(st, std::string(R"({"type":"session_meta","payload":)") + m.payload + "}", "/r/x.jsonl", turns,
                       windows);
    EXPECT_EQ(st.session_id, m.session) << m.payload;
    EXPECT_EQ(st.cwd, m.cwd) << m.payload;
  }
}

// Runs whole passes over a temporary tree laid out as sessions/year/month/day, with the clock held
// at kNow and the zone at Seoul, so cut-offs and local dates do not depend on the machine.
class CodexPass : public ::testing::Test {
 protected:
  void SetUp() override { set_clock_for_test(&clock_); }
  // The override points at a member of this fixture, so it must be cleared before the fixture is
  // destroyed.
  void TearDown() override { set_clock_for_test(nullptr); }
  std::string day_dir() const { return tmp_.sub("codex/sessions/2026/12/16"); }

  TzGuard tz_{"Asia/Seoul"};
  FakeClock clock_{kNow};
  TempDir tmp_;
};

TEST_F(CodexPass, PlainAndCompressedCopiesGiveTheSameRecords) {
  const std::string limits =
      R"({"primary":{"used_percent":42.5,"window_minutes":300,"resets_at":1797390000},"secondary":{"used_percent":12,"window_minutes":10080,"resets_at":1797900000}})";
  // Both turns use the 300,000/100,000/1,000 split from the price table, so each costs 0.835. The
  // second total must be higher than the first, or its turn would be taken for a repeat.
  const std::string text = meta("sess-z") + context("gpt-6.2-sol") + token_count(301000, 300000, 100000, 1000, limits) +
                           token_count(602000, 300000, 100000, 1000, limits, "2026-12-16T00:11:00.000Z");
  const std::string plain = tmp_.sub("plain/codex/sessions/2026/12/16/rollout-2026-12-16T09-00-00-sess-z.jsonl");
  write_text(plain, text);
  // The compressed copy gets a root of its own, so each pass sees just one form of the rollout.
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
  // Given as 1797900000 seconds in the limits and stored in milliseconds.
  EXPECT_EQ(a.codex_windows->limits.seven_day->resets_at, 1'797'900'000'000u);

  // A damaged copy counts nothing and is tried again next pass.
  const std::string bad = tmp_.sub("bad/codex/sessions/2026/12/16/rollout-x.jsonl.zst");
  const std::string good = slurp(zst_dir + "/rollout-2026-12-16T09-00-00-sess-z.jsonl.zst");
  // Without its last 8 bytes the frame is incomplete, so the decoder cannot reach a proper end.
  write_text(bad, good.substr(0, good.size() - 8));
  VaultState c;
  codex_pass(c, tmp_.sub("bad/codex"));
  EXPECT_TRUE(c.records.empty());
  // With no state kept for the file, the next pass starts on it from the beginning.
  EXPECT_TRUE(c.rollouts.empty());
}

TEST_F(CodexPass, UnfinishedLinesShrunkFilesAndUnpricedModels) {
  const std::string p = day_dir() + "/rollout-2026-12-16T09-00-00-a.jsonl";
  const std::string last = token_count(200, 5, 0, 5);
  // The last line stops after 30 bytes and has no newline, so this pass may count only the turn
  // with total 100.
  write_text(p, meta("a") + context("gpt-4o") + token_count(100, 5, 0, 5) + last.substr(0, 30));
  VaultState st;
  codex_pass(st, tmp_.sub("codex"));
  EXPECT_TRUE(st.records.empty());
  EXPECT_EQ(st.unknown_models, (std::map<std::string, uint64_t>{{"gpt-4o", 1}}));
  std::ofstream(p, std::ios::app) << last.substr(30);
  codex_pass(st, tmp_.sub("codex"));
  // A count of 2 and not 3 means the first turn was not counted again. The finished line names no
  // model itself; it comes from the state kept between the passes.
  EXPECT_EQ(st.unknown_models.at("gpt-4o"), 2u) << "the finished line is read once";

  // Replaced by a shorter file: read again from the start with a fresh state.
  write_text(p, meta("a") + context("gpt-5.5") + token_count(100, 1'000'000, 0, 0));
  // The fresh state is needed for the total too: the old one stood at 200, and against that the
  // new file's 100 would be dropped as a repeat.
  codex_pass(st, tmp_.sub("codex"));
  EXPECT_NEAR(st.records.at("codex|a|100").usd, 5.0, 1e-12);

  // A turn without a model is neither priced nor counted; a file older than
  // the cut-off is not read at all.
  const std::string q = day_dir() + "/rollout-2026-12-16T09-00-00-b.jsonl";
  // There is no context line, so the turn has no model to price it by or to list as unknown.
  write_text(q, meta("b") + token_count(100, 5, 0, 5));
  const std::string old = tmp_.sub("codex/sessions/2026/11/01/rollout-2026-11-01T09-00-00-c.jsonl");
  write_text(old, meta("c") + context("gpt-5.5") + token_count(100, 5, 0, 5));
  // A file just written would count as recent, so its time is set back 45 days, to 2026-11-01,
  // matching its folder.
  test::set_mtime_ms(old, kNow - 45LL * 86'400'000);
  codex_pass(st, tmp_.sub("codex"));
  EXPECT_EQ(st.records.count("codex|b|100"), 0u);
  EXPECT_EQ(st.records.count("codex|c|100"), 0u);
  EXPECT_EQ(st.unknown_models.size(), 1u);
}

TEST_F(CodexPass, LargeAndMultiFrameCompressedRolloutsReadLikeTheirPlainCopy) {
  // Several MiB of lines of every size, so lines cross the decoder's output
  // and the reader's buffer; the compressed copies are one frame, and two
  // frames cut inside a line.
  std::string text = meta("sess-big") + context("gpt-6.1-sol");
  uint64_t total = 0;
  for (int i = 0; i < 400; ++i) {
    // The lengths run from 100 to 30,099 characters in a scattered order: 100 for i = 0, 8,019 for
    // i = 1, 1,776 for i = 4. Line ends thus fall at ever different places in the buffers.
    text += R"({"timestamp":"2026-12-16T00:00:00Z","type":"response_item","payload":{"type":"message","text":")" +
            std::string(static_cast<std::size_t>(100 + (i * 7919) % 30000), 'a' + i % 26) + "\"}}\n";
    // The total must rise with each event for all 400 to count: 10, then 21, then 33.
    total += 10 + static_cast<uint64_t>(i);
    text += token_count(total, 10 + static_cast<uint64_t>(i), 1, 2);
  }
  const std::string name = "rollout-2026-12-16T09-00-00-sess-big.jsonl";
  write_text(tmp_.sub("plain/codex/sessions/2026/12/16/" + name), text);
  const std::string half = text.substr(0, text.size() / 2 + 3);
  write_text(tmp_.sub("a.jsonl"), half);
  write_text(tmp_.sub("b.jsonl"), text.substr(half.size()));
  write_text(tmp_.sub("whole.jsonl"), text);
  for (const char* part : {"a", "b", "whole"}) {
    const RunOutcome z = run_process({"zstd", "-q", "-3", "-f", tmp_.sub(std::string(part) + ".jsonl")},
                                     base_env(tmp_.path()), tmp_.path(), tmp_.path());
    ASSERT_EQ(z.code, 0) << "the zstd command (scripts/deps.sh installs it): " << z.err;
  }
  write_text(tmp_.sub("one/codex/sessions/2026/12/16/" + name + ".zst"), slurp(tmp_.sub("whole.jsonl.zst")));
  // Zstandard frames may simply be joined end to end and decode to the joined text. A reader that
  // stopped after the first frame would lose about half of the records.
  write_text(tmp_.sub("two/codex/sessions/2026/12/16/" + name + ".zst"),
             slurp(tmp_.sub("a.jsonl.zst")) + slurp(tmp_.sub("b.jsonl.zst")));

  VaultState plain, one, two;
  codex_pass(plain, tmp_.sub("plain/codex"));
  codex_pass(one, tmp_.sub("one/codex"));
  codex_pass(two, tmp_.sub("two/codex"));
  ASSERT_EQ(plain.records.size(), 400u);
  EXPECT_EQ(one.records, plain.records);
  EXPECT_EQ(two.records, plain.records);
  ASSERT_EQ(one.rollouts.size(), 1u);
  // The last total reached shows that the reader got to the end of the file.
  EXPECT_EQ(one.rollouts.begin()->second.last_total, total);

  // Cut short, the file counts nothing, even the lines before the cut.
  const std::string whole = slurp(tmp_.sub("whole.jsonl.zst"));
  // Unlike a plain file with an unfinished last line, which keeps its complete lines, a compressed
  // file counts as a whole or not at all.
  write_text(tmp_.sub("cut/codex/sessions/2026/12/16/" + name + ".zst"), whole.substr(0, whole.size() / 2));
  VaultState cut;
  codex_pass(cut, tmp_.sub("cut/codex"));
  EXPECT_TRUE(cut.records.empty());
  EXPECT_TRUE(cut.rollouts.empty());
}

TEST_F(CodexPass, TheResultIsTheSameOnOneThreadOrMany) {
  // Rollouts that compete: the same session and totals in two files (the
  // later file in the walk wins), windows with equal event times, unpriced
  // models, a compressed copy and a file with an unfinished last line.
  const std::string w = R"({"primary":{"used_percent":)";
  for (int i = 0; i < 24; ++i) {
    const std::string day = tmp_.sub("codex/sessions/2026/12/" + std::string(i % 2 ? "15" : "16"));
    // Five ids for 24 files make the keys collide. Files 2 and 7 are both "s2", and at total 100
    // they bring inputs of 21 and 71, so a merge in the wrong order changes the stored record.
    const std::string id = "s" + std::to_string(i % 5);
    std::string text = meta(id, "/w/p" + std::to_string(i)) + context(i % 4 == 0 ? "gpt-4o" : "gpt-6.2-sol");
    for (int k = 1; k <= 6; ++k) {
      // The minute is 1, 2, 0, 1, 2, 0 for k = 1 to 6, so the newest time, 00:12, occurs twice in
      // each file and in all files. The percentage is the file's number, which shows whose windows
      // won the tie.
      text += token_count(static_cast<uint64_t>(k * 100), static_cast<uint64_t>(i * 10 + k), 0, 1,
                          w + std::to_string(i) + R"(,"window_minutes":300}})", "2026-12-16T00:1" + std::to_string(k % 3) + ":00Z");
    }
    // An unfinished turn with total 900, which must not be counted on either run.
    if (i == 7) text += token_count(900, 1, 0, 1).substr(0, 40);
    write_text(day + "/rollout-2026-12-16T09-00-00-" + std::to_string(i) + ".jsonl", text);
    if (i == 3) {
      // The --rm option deletes the plain file, leaving file 3 in its compressed form alone.
      const RunOutcome z = run_process({"zstd", "-q", "--rm", day + "/rollout-2026-12-16T09-00-00-3.jsonl"},
                                       base_env(tmp_.path()), tmp_.path(), tmp_.path());
      ASSERT_EQ(z.code, 0) << "the zstd command (scripts/deps.sh installs it): " << z.err;
    }
  }
  VaultState serial, parallel;
  codex_pass(serial, tmp_.sub("codex"), 1);
  codex_pass(parallel, tmp_.sub("codex"), 4);
  // Guards the comparisons below, which two empty results would pass as well.
  EXPECT_FALSE(serial.records.empty());
  EXPECT_EQ(parallel.records, serial.records);
  EXPECT_EQ(parallel.rollouts, serial.rollouts);
  EXPECT_EQ(parallel.unknown_models, serial.unknown_models);
  ASSERT_TRUE(serial.codex_windows && parallel.codex_windows);
  EXPECT_EQ(parallel.codex_windows->limits, serial.codex_windows->limits);
  EXPECT_EQ(parallel.codex_windows->event_ms, serial.codex_windows->event_ms);
}

TEST_F(CodexPass, NewestWindowsArePublishedUnderCodexOnce) {
  // The rollout names no model, so its turn has no price, yet its windows are still taken.
  write_text(day_dir() + "/rollout-2026-12-16T09-00-00-a.jsonl",
             meta("a") + token_count(100, 1, 0, 1, R"({"primary":{"used_percent":42.5,"window_minutes":300,"resets_at":1797390000}})"));
  VaultState st;
  codex_pass(st, tmp_.sub("codex"));
  test::RecordingAppHandle app;
  CostState cost;
  publish_codex_limits(st, cost, app);
  publish_codex_limits(st, cost, app);
  const auto events = app.events_named("rozid://limits");
  ASSERT_EQ(events.size(), 1u) << "unchanged windows are not sent again";
  // The "updated" value is the time of the token count, 00:10 UTC, not the time of publishing. The
  // slot for the weekly window is sent as null, since the line held just a 300-minute one.
  EXPECT_EQ(events[0].payload,
            R"({"Codex":{"fiveHour":{"usedPct":42.5,"resetsAt":1797390000000},"sevenDay":null,"spendPct":null,)"
            R"("spendUsedUsd":null,"spendLimitUsd":null,"updated":1797379800000}})");
}

}  // namespace
}  // namespace velmora
