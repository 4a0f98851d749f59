/*
 * Checks how the dollar-to-won rate moves between a fixed default, a live answer and the rate kept
 * in fx.json. Most tests point VELMORA_FX_URL at a local stub server or a closed port, call
 * refresh_fx with a chosen day, then compare the state, the file and the number of requests. The
 * memory of the last failure lives outside FxState, so it has to be reset between independent
 * cases. The last test covers which service addresses are accepted.
 */
#include "fx/fx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/https.h"
#include "support/env_guard.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

// The wait after a failed request, 30 minutes in milliseconds. The first test steps to one
// millisecond before it and then onto it.
constexpr int64_t kSpacingMs = 1'800'000;

class Fx : public ::testing::Test {
 protected:
  // The failure memory outlives a test, so a failure left by an earlier one could hold back the
  // first request here.
  void SetUp() override {
    set_clock_for_test(&clock_);
    reset_fx_failure_for_test();
  }
  // The clock pointer must go before `clock_` is destroyed, which happens after TearDown.
  void TearDown() override {
    set_clock_for_test(nullptr);
    reset_fx_failure_for_test();
  }

  // Points the service at a stand-in answering with `body` and `status`.
  void serve(StubHttpServer& server) { env_.set("VELMORA_FX_URL", "http://127.0.0.1:" + std::to_string(server.port())); }

  std::string file() const { return tmp_.sub("fx.json"); }

  EnvGuard env_{"VELMORA_FX_URL"};
  FakeClock clock_;
  TempDir tmp_;
};

TEST_F(Fx, FixedThenLiveThenCachedWithOneRequestPerDayAndSpacedRetries) {
  // Atomic because the handler reads it while the test changes it between requests.
  std::atomic<int> status{200};
  StubHttpServer server([&](const StubRequest& r) {
    StubReply reply;
    reply.status = status.load();
    reply.body = R"({"result":"success","rates":{"USD":1,"KRW":1380.5}})";
    EXPECT_EQ(r.path, "/v6/latest/USD");
    EXPECT_EQ(r.header("user-agent"), app_user_agent());
    return reply;
  });
  serve(server);

  FxState st = initial_fx(tmp_.path());
  // With no file yet, the state is the default rate with an empty date, which matches no day and
  // so lets the first refresh ask.
  EXPECT_EQ(st, (FxState{1450.0, "", "fixed"}));
  refresh_fx(st, "2026-12-16", tmp_.path());
  EXPECT_EQ(st, (FxState{1380.5, "2026-12-16", "live"}));
  // The source is not stored: a rate read back from the file is labelled "cached" whatever it was
  // when written.
  EXPECT_EQ(read_file(file()).bytes, R"({"rate":1380.5,"date":"2026-12-16"})");
  EXPECT_FALSE(exists(file() + ".tmp"));

  // The same day asks no more, however often the worker runs.
  refresh_fx(st, "2026-12-16", tmp_.path());
  refresh_fx(st, "2026-12-16", tmp_.path());
  EXPECT_EQ(server.requests().size(), 1u);

  // A new day asks again; a failure falls back to the file's rate.
  status = 503;
  refresh_fx(st, "2026-12-17", tmp_.path());
  EXPECT_EQ(server.requests().size(), 2u);
  // The date stays that of the rate, not of the failed attempt, so the 17th still counts as not
  // fetched.
  EXPECT_EQ(st, (FxState{1380.5, "2026-12-16", "cached"}));

  // Within 1800 s of the failure nothing is asked; at 1800 s it is.
  clock_.advance(kSpacingMs - 1);
  // The day is an argument and the spacing follows the fake clock, so the two move independently.
  // Here 1,799,999 ms have passed since the failure; the single millisecond added below completes
  // 1,800,000.
  refresh_fx(st, "2026-12-17", tmp_.path());
  EXPECT_EQ(server.requests().size(), 2u);
  status = 200;
  clock_.advance(1);
  refresh_fx(st, "2026-12-17", tmp_.path());
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(st, (FxState{1380.5, "2026-12-17", "live"}));
}

// Both bounds are exclusive: 100.5 is taken, while 100 and 10000 are refused. Each refused answer
// must leave the default in place.
TEST_F(Fx, AnswersOutsideTheRulesAreFailures) {
  struct Row {
    const char* label;
    int status;
    std::string body;
    bool live;
  };
  const std::vector<Row> rows = {
      {"just above 100", 200, R"({"rates":{"KRW":100.5}})", true},
      {"an integer rate", 200, R"({"rates":{"KRW":1400}})", true},
      {"exactly 100", 200, R"({"rates":{"KRW":100}})", false},
      {"exactly 10000", 200, R"({"rates":{"KRW":10000}})", false},
      {"a text rate", 200, R"({"rates":{"KRW":"1400"}})", false},
      {"no KRW", 200, R"({"rates":{}})", false},
      {"not JSON", 200, "<html>", false},
      {"not UTF-8", 200, "{\"rates\":{\"KRW\":1400},\"x\":\"\xff\"}", false},
      {"an error status", 404, R"({"rates":{"KRW":1400}})", false},
  };
  for (const Row& r : rows) {
    StubHttpServer server(StubReply{r.status, {}, r.body});
    serve(server);
    // The fake clock stands still, so without this reset the first failing row would stop every
    // later row from sending its request.
    reset_fx_failure_for_test();
    FxState st;
    refresh_fx(st, "2026-12-16", tmp_.path());
    EXPECT_EQ(st.source, r.live ? "live" : "fixed") << r.label;
    EXPECT_EQ(server.requests().size(), 1u) << r.label;
    // A live row writes the file. Left in place, it would turn the next failing row's result from
    // "fixed" into "cached". Removing a file that does not exist is no error.
    std::filesystem::remove(file());
  }
  // Nothing listening: a failure like the others, and the retry waits.
  env_.set("VELMORA_FX_URL", "http://127.0.0.1:" + std::to_string(StubHttpServer::unused_port()));
  reset_fx_failure_for_test();
  FxState st;
  // The counter runs on across tests, so only the difference counts. It also stands in for the
  // stub's request list, as no server is running here.
  const unsigned before = fx_requests_for_test();
  refresh_fx(st, "2026-12-16", tmp_.path());
  refresh_fx(st, "2026-12-16", tmp_.path());
  EXPECT_EQ(fx_requests_for_test(), before + 1);
  EXPECT_EQ(st, (FxState{1450.0, "", "fixed"}));
  // Inside the spacing a fixed state still picks up a file written meanwhile.
  (void)write_file_atomic(file(), R"({"rate":1399,"date":"2026-12-15"})", 0644);
  refresh_fx(st, "2026-12-16", tmp_.path());
  EXPECT_EQ(st, (FxState{1399.0, "2026-12-15", "cached"}));
}

// Unknown keys and trailing spaces are accepted. A missing date, a repeated key, trailing text, a
// text rate or a rate on either bound voids the whole file.
TEST_F(Fx, TheFileIsReadStrictly) {
  struct Row {
    const char* text;
    std::optional<double> rate;
  };
  const std::vector<Row> rows = {
      {R"({"rate":1400,"date":"2026-12-15"})", 1400.0},
      {R"({"rate":1400.5,"date":"2026-12-15","other":1} )", 1400.5},
      {R"({"rate":100,"date":"2026-12-15"})", std::nullopt},
      {R"({"rate":10000,"date":"2026-12-15"})", std::nullopt},
      {R"({"rate":1400})", std::nullopt},
      {R"({"rate":1400,"date":"2026-12-15","rate":1300})", std::nullopt},
      {R"({"rate":1400,"date":"2026-12-15"} x)", std::nullopt},
      {R"({"rate":"1400","date":"2026-12-15"})", std::nullopt},
  };
  for (const Row& r : rows) {
    (void)write_file_atomic(file(), r.text, 0644);
    const std::optional<FxState> got = load_fx(tmp_.path());
    ASSERT_EQ(got.has_value(), r.rate.has_value()) << r.text;
    if (got) {
      EXPECT_EQ(*got, (FxState{*r.rate, "2026-12-15", "cached"})) << r.text;
    }
  }
  // A stored rate of today causes no request at all.
  env_.set("VELMORA_FX_URL", "http://127.0.0.1:" + std::to_string(StubHttpServer::unused_port()));
  (void)write_file_atomic(file(), R"({"rate":1400,"date":"2026-12-16"})", 0644);
  // The cached date equals the day asked for, so refresh_fx has nothing to fetch and the source
  // stays "cached".
  FxState st = initial_fx(tmp_.path());
  const unsigned before = fx_requests_for_test();
  refresh_fx(st, "2026-12-16", tmp_.path());
  EXPECT_EQ(fx_requests_for_test(), before);
  EXPECT_EQ(st.source, "cached");
}

TEST(FxService, OnlyTlsOrTheLoopback) {
  EnvGuard env{"VELMORA_FX_URL"};
  struct Row {
    const char* given;
    const char* used;
  };
  for (const Row& r : {Row{"https://rates.example/", "https://rates.example"}, Row{"http://rates.example", ""},
                       Row{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
                       Row{"http://127.0.0.1.evil.example", ""}, Row{"http://localhost@evil.example", ""},
                       Row{"ftp://x", ""}}) {
    env.set("VELMORA_FX_URL", r.given);
    EXPECT_EQ(fx_service_url(), r.used) << r.given;
  }
}

}  // namespace
}  // namespace velmora
