/*
 * Covers the status line command from the JSON on its input to the printed line and the copy
 * forwarded to the app. The first tests call the parts directly: read_statusline turns a document
 * into a record, format_statusline turns that into text, and statusline_agent picks the route name
 * from the account folder. The fixture tests then run the whole command with a config file and a
 * local stub server. Throughout, the line must be printed whatever happens to the input or the
 * forward.
 */
#include "cost/statusline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "support/env_guard.h"
#include "support/stdio_capture.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;  // ms
constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 60 * kMin;
// Thirty-two characters, long enough for the command to forward; a 15-character token further down
// is not.
constexpr const char* kToken = "feedfacefeedfacefeedfacefeedface";

// Drops any part below a second, so callers pass times that fall on whole seconds.
std::string secs(int64_t ms) { return std::to_string(ms / 1000); }

// Both values go in as raw JSON, so a caller can pass a quoted "42" to get a share of the wrong
// type. An empty `resets` leaves the key out altogether.
std::string five_hour(const std::string& used, const std::string& resets) {
  return "{\"rate_limits\":{\"five_hour\":{\"used_percentage\":" + used +
         (resets.empty() ? "" : ",\"resets_at\":" + resets) + "}}}";
}

std::string line_for(const std::string& doc_text) {
  Json doc = parse_json_or_discarded(doc_text);
  // Input that does not parse is handed on as null, which yields the bare name rather than an
  // error.
  if (doc.is_discarded()) doc = nullptr;
  // The time is passed in explicitly, so the countdowns are fixed without installing a fake clock.
  return format_statusline(read_statusline(doc), kNow);
}

TEST(Statusline, LineTable) {
  // Shares round with halves going to the even number: 42.5 gives 42, 43.5 gives 44, 7.5 gives 8
  // and 0.5 gives 0. The countdown has three forms: whole days from 24 hours up (30 hours is one
  // day, 49 hours two), hours and minutes below that, and "곧" when the reset is missing, now or
  // past. Only the five-hour window shows a countdown. The last row lists its keys in reverse to
  // show that the order of the pieces is fixed by the formatter.
  const struct {
    const char* label;
    std::string doc;
    std::string line;
  } cases[] = {
      {"not JSON: the name alone", "not json", "벨모라\n"},
      {"empty object", "{}", "벨모라\n"},
      {"42.5 rounds to the even 42, reset in seconds 2:05 ahead",
       five_hour("42.5", secs(kNow + 2 * kHour + 5 * kMin)), "벨모라 · 5시간 42% (2:05 뒤 회복)\n"},
      {"43.5 rounds to the even 44", five_hour("43.5", secs(kNow + kHour)),
       "벨모라 · 5시간 44% (1:00 뒤 회복)\n"},
      {"42.51 rounds up", five_hour("42.51", secs(kNow + kHour)), "벨모라 · 5시간 43% (1:00 뒤 회복)\n"},
      {"reset 30 hours ahead counts whole days", five_hour("10", secs(kNow + 30 * kHour)),
       "벨모라 · 5시간 10% (1일 뒤 회복)\n"},
      {"reset 49 hours ahead", five_hour("10", secs(kNow + 49 * kHour)), "벨모라 · 5시간 10% (2일 뒤 회복)\n"},
      {"reset exactly one day ahead", five_hour("10", std::to_string(kNow + 24 * kHour)),
       "벨모라 · 5시간 10% (1일 뒤 회복)\n"},
      {"reset one ms short of a day, in ms", five_hour("10", std::to_string(kNow + 24 * kHour - 1)),
       "벨모라 · 5시간 10% (23:59 뒤 회복)\n"},
      {"reset under a minute ahead", five_hour("10", std::to_string(kNow + 59'999)),
       "벨모라 · 5시간 10% (0:00 뒤 회복)\n"},
      {"reset now", five_hour("10", std::to_string(kNow)), "벨모라 · 5시간 10% (곧 뒤 회복)\n"},
      {"reset in the past", five_hour("10", secs(kNow - kHour)), "벨모라 · 5시간 10% (곧 뒤 회복)\n"},
      {"reset missing", five_hour("10", ""), "벨모라 · 5시간 10% (곧 뒤 회복)\n"},
      {"window without a numeric share is absent", five_hour("\"42\"", secs(kNow)), "벨모라\n"},
      {"only the context share", "{\"context_window\":{\"used_percentage\":12.6}}", "벨모라 · 컨텍스트 13%\n"},
      {"only the spend-limit share", "{\"rate_limits\":{\"spend_limit\":{\"used_percentage\":7.5}}}",
       "벨모라 · 지출 한도 8%\n"},
      {"weekly 0.5 rounds to 0", "{\"rate_limits\":{\"seven_day\":{\"used_percentage\":0.5}}}",
       "벨모라 · 주간 0%\n"},
      {"rate_limits that is not an object", "{\"rate_limits\":[1,2]}", "벨모라\n"},
      {"every piece in order",
       "{\"context_window\":{\"used_percentage\":55},\"rate_limits\":{\"spend_limit\":{\"used_percentage\":"
       "99.9},\"seven_day\":{\"used_percentage\":20.2,\"resets_at\":1},\"five_hour\":{\"used_percentage\":"
       "100,\"resets_at\":" +
           secs(kNow + 3 * kHour + 59 * kMin) + "}}}",
       "벨모라 · 5시간 100% (3:59 뒤 회복) · 주간 20% · 지출 한도 100% · 컨텍스트 55%\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_for(c.doc), c.line) << c.label;
}

TEST(Statusline, RecordReadsEveryField) {
  FakeClock fake(kNow);
  // The record takes its own `now_ms` from the clock, so it needs the fake one while reading.
  set_clock_for_test(&fake);
  const Json doc = parse_json_or_discarded(R"({
    "session_id": "s-1", "model": {"display_name": "Opus"},
    "workspace": {"current_dir": "/w"},
    "context_window": {"used_percentage": 3},
    "rate_limits": {
      "five_hour": {"used_percentage": 1.5, "resets_at": 100000000000},
      "seven_day": {"used_percentage": 2, "resets_at": 100000000001},
      "spend_limit": {"used_percentage": 4, "used_usd": 12.5, "limit_usd": 50}}})");
  const StatuslineRecord r = read_statusline(doc);
  // The record already holds its time, so the clock can go back before the checks; `fake` must not
  // stay installed once the test returns.
  set_clock_for_test(nullptr);
  // 1e11 is still seconds; one more is already milliseconds.
  EXPECT_EQ(r.five_hour, (UsageWindow{1.5, 100'000'000'000'000}));
  // Just above the limit of 100,000,000,000, so it is taken as milliseconds and not multiplied by
  // 1000.
  EXPECT_EQ(r.seven_day, (UsageWindow{2, 100'000'000'001}));
  EXPECT_EQ(r.spend_used_percentage, 4);
  EXPECT_EQ(r.spend_used_usd, 12.5);
  EXPECT_EQ(r.spend_limit_usd, 50);
  EXPECT_EQ(r.context_used_percentage, 3);
  EXPECT_EQ(r.now_ms, kNow);
  EXPECT_EQ(r.model, "Opus");
  EXPECT_EQ(r.cwd, "/w") << "workspace folder when cwd is missing";
  EXPECT_EQ(r.session_id, "s-1");

  // With both folders present, the top-level cwd wins over the workspace one.
  const StatuslineRecord with_cwd = read_statusline(parse_json_or_discarded(
      R"({"cwd": "/c", "workspace": {"current_dir": "/w"}})"));
  EXPECT_EQ(with_cwd.cwd, "/c");
  EXPECT_FALSE(with_cwd.five_hour.has_value());
  // A null document gives a record with its fields absent.
  EXPECT_FALSE(read_statusline(Json(nullptr)).model.has_value());
}

TEST(Statusline, ResetTimeIsClampedToTheUnsignedRange) {
  const Json doc = parse_json_or_discarded(
      R"({"rate_limits": {"five_hour": {"used_percentage": 1, "resets_at": -5},
                          "seven_day": {"used_percentage": 1, "resets_at": 1e30}}})");
  const StatuslineRecord r = read_statusline(doc);
  // Negative resets become 0 and values too large for 64 bits become UINT64_MAX, since converting
  // such a double directly would be undefined behaviour.
  EXPECT_EQ(r.five_hour->resets_at_ms, 0u);
  EXPECT_EQ(r.seven_day->resets_at_ms, UINT64_MAX);
  // The distance has to be computed in unsigned arithmetic: UINT64_MAX does not fit in int64_t.
  EXPECT_EQ(statusline_reset_text(UINT64_MAX, kNow),
            std::to_string((UINT64_MAX - static_cast<uint64_t>(kNow)) / 86'400'000) + "일");
  EXPECT_EQ(statusline_reset_text(0, kNow), "곧");
}

// A sibling folder named .claude-work adds "@work" to the agent. The default folder adds nothing,
// and a pinned folder takes over the role of the default, so an account folder equal to it adds
// nothing either. The byte 0xff never occurs in UTF-8, which makes the last pinned value unusable,
// and the home folder decides again.
TEST(Statusline, AgentFollowsTheAccountFolder) {
  TempDir home;
  EnvGuard env({"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"});
  env.set("HOME", home.path());
  env.unset("TESSARK_CLAUDE_DIR");
  const struct {
    const char* label;
    std::optional<std::string> config_dir;
    std::optional<std::string> tessark_dir;
    std::string agent;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt, "statusline"},
      {"empty", "", std::nullopt, "statusline"},
      {"sibling account folder", home.sub(".claude-work"), std::nullopt, "statusline@work"},
      {"the default folder itself", home.sub(".claude"), std::nullopt, "statusline"},
      {"pinned folder equals it", "/opt/acct", "/opt/acct", "statusline"},
      {"pinned elsewhere", home.sub(".claude-team"), "/opt/acct", "statusline@team"},
      {"pinned folder not UTF-8 falls back to the home folder", home.sub(".claude-work"), "/opt/\xff",
       "statusline@work"},
  };
  for (const auto& c : cases) {
    // Each row sets or unsets both variables, because values from the row before would otherwise
    // carry over.
    if (c.config_dir) env.set("CLAUDE_CONFIG_DIR", *c.config_dir); else env.unset("CLAUDE_CONFIG_DIR");
    if (c.tessark_dir) env.set("TESSARK_CLAUDE_DIR", *c.tessark_dir); else env.unset("TESSARK_CLAUDE_DIR");
    EXPECT_EQ(statusline_agent(), c.agent) << c.label;
  }
}

class StatuslineCommand : public ::testing::Test {
 protected:
  // Clears both folder variables so that the account settings of whoever runs the tests cannot
  // change the route.
  StatuslineCommand() : env_({"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"}) {
    env_.set("HOME", home_.path());
    env_.unset("CLAUDE_CONFIG_DIR");
    env_.unset("TESSARK_CLAUDE_DIR");
  }
  // Must return void, as ASSERT_TRUE needs it; a failure ends only this helper, not the calling
  // test. The file holds the token, hence the mode that lets only the owner read and write it.
  void write_config(uint16_t port, const std::string& token) {
    Settings s;
    s.port = port;
    s.token = token;
    ASSERT_TRUE(write_file_atomic(data_.sub("config.json"), settings_to_json(s), 0600).ok());
  }
  // Passes the input and output as streams and returns what was printed. Requests are checked
  // separately on the stub server.
  std::string run(const std::string& input) {
    InputFile in(input);
    OutputCapture out;
    statusline_command(data_.path(), in.get(), out.get());
    return out.text();
  }
  TempDir home_;
  TempDir data_;
  EnvGuard env_;
};

TEST_F(StatuslineCommand, ForwardsTheInputUnchangedAndPrintsTheLine) {
  StubHttpServer server(StubReply{});
  write_config(server.port(), kToken);
  const std::string input = "{\"context_window\":{\"used_percentage\":12.6}, \"extra\": [1]}\n";
  EXPECT_EQ(run(input), "벨모라 · 컨텍스트 13%\n");
  EXPECT_EQ(run(""), "벨모라\n");
  EXPECT_EQ(run("not json"), "벨모라\n");
  const std::vector<StubRequest> reqs = server.requests();
  // One request per run, in the order of the runs, so the indexes below match the three inputs.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/tessark/statusline/" + std::string(kToken));
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // Compared byte for byte, including the unknown key, the spacing and the final newline: the raw
  // input is sent, not a document written out again after parsing.
  EXPECT_EQ(reqs[0].body, input);
  EXPECT_EQ(reqs[1].body, "") << "an empty document is still forwarded";
  EXPECT_EQ(reqs[2].body, "not json");
}

TEST_F(StatuslineCommand, AccountFolderGoesIntoTheRoute) {
  StubHttpServer server(StubReply{});
  write_config(server.port(), kToken);
  env_.set("CLAUDE_CONFIG_DIR", home_.sub(".claude-work"));
  run("{}");
  ASSERT_EQ(server.requests().size(), 1u);
  // The account suffix belongs to the agent part of the path; the token follows as its own
  // segment.
  EXPECT_EQ(server.requests()[0].path, "/tessark/statusline@work/" + std::string(kToken));
}

TEST_F(StatuslineCommand, ShortTokenOrMissingConfigSkipsTheForward) {
  StubHttpServer server(StubReply{});
  EXPECT_EQ(run("{}"), "벨모라\n");
  EXPECT_FALSE(exists(data_.sub("config.json"))) << "nothing is created";
  // Fifteen characters is too short to forward. The port is that of the running server, so the
  // empty request list below comes from the skipped forward and not from a failed connection.
  write_config(server.port(), "0123456789abcde");
  EXPECT_EQ(run("{}"), "벨모라\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StatuslineCommand, LineIsPrintedWhenTheAppIsDownOrSlow) {
  // Nothing listens on this port, so the connection fails, yet the line still carries the share
  // from the input.
  write_config(StubHttpServer::unused_port(), kToken);
  EXPECT_EQ(run("{\"rate_limits\":{\"seven_day\":{\"used_percentage\":61}}}"), "벨모라 · 주간 61%\n");

  StubReply slow;
  // The stub holds its reply back for two seconds. The check is on the printed text, not on how
  // long the command took.
  slow.delay_ms = 2'000;
  StubHttpServer server(slow);
  write_config(server.port(), kToken);
  EXPECT_EQ(run("{}"), "벨모라\n");
}

}  // namespace
}  // namespace velmora
