// The theme market and the account link of the running app against a local
// HTTPS stand-in of the maker's service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/app_harness.h"
#include "support/tls_front.h"

namespace velmora::test {
namespace {

using Clock = std::chrono::steady_clock;

// Replies by route; each route's queue is used up in order, its last reply repeats.
class Service {
 public:
  // The handler captures this, so the stub may call answer() as soon as it is up. The maps and the
  // mutex it uses are declared before stub_, and front_ last, as it is built on stub_.
  Service() : stub_([this](const StubRequest& r) { return answer(r); }), front_(stub_) {}
  const TlsFront& front() const { return front_; }
  std::string base() const { return front_.url(""); }
  // Replaces the route's whole queue, dropping replies not yet used. Requests and poll times
  // recorded so far stay, so counts in a test run on across calls. An empty vector makes the route
  // answer 404.
  void on(const std::string& route, std::vector<StubReply> replies) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[route] = std::deque<StubReply>(replies.begin(), replies.end());
  }
  // Compares the path without its query, so "/api/themes?sort=top" is found under "/api/themes".
  // The copies keep their full path, which lets a test still check the query.
  std::vector<StubRequest> requests(const std::string& route) const {
    std::vector<StubRequest> out;
    for (const auto& r : stub_.requests()) {
      if (r.path.substr(0, r.path.find('?')) == route) out.push_back(r);
    }
    return out;
  }
  // Returns a copy taken under the lock, since a poll may arrive while the test looks at the list.
  std::vector<Clock::time_point> poll_times() const {
    std::lock_guard<std::mutex> lock(mu_);
    return polls_;
  }

 private:
  StubReply answer(const StubRequest& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string route = r.path.substr(0, r.path.find('?'));
    // Stamped on arrival, before a reply is chosen, so a poll counts even when no reply is set for
    // the route.
    if (route == "/api/device/poll") polls_.push_back(Clock::now());
    auto it = routes_.find(route);
    if (it == routes_.end() || it->second.empty()) return StubReply{.status = 404, .headers = {}, .body = ""};
    StubReply reply = it->second.front();
    // The last reply is never popped. With {202, 404} the first request gets 202 and leaves {404},
    // which then answers all later ones.
    if (it->second.size() > 1) it->second.pop_front();
    return reply;
  }
  // Guards routes_ and polls_, which the test changes or reads while answer() uses them. It is
  // mutable so that the const poll_times() can lock it.
  mutable std::mutex mu_;
  std::map<std::string, std::deque<StubReply>> routes_;
  std::vector<Clock::time_point> polls_;
  StubHttpServer stub_;
  TlsFront front_;
};

StubReply json(int status, const Json& body) { return StubReply{.status = status, .headers = {}, .body = body.dump()}; }

class ServiceTest : public ::testing::Test {
 protected:
  // Prepares the environment but does not start the app. Each test calls start() itself, after
  // which these variables are fixed for that process.
  void SetUp() override {
    ASSERT_EQ(svc_.front().error(), "");
    const std::string bin = h_.root() + "/bin";
    // Takes the place of the desktop's opener and appends its first argument as one line to
    // opened.log, so a test can tell which address was opened and how often.
    write_text(bin + "/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + h_.root() + "/opened.log'\n");
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    // The login shell would replace PATH, stand-in and all.
    h_.set_env("SHELL", "/bin/false");
    h_.set_env("PATH", bin + ":" + base_env(h_.home())["PATH"]);
    h_.set_env("VELMORA_CA_FILE", svc_.front().ca_file());
    h_.set_env("VELMORA_SERVICE_URL", svc_.base());
  }
  void start() { ASSERT_TRUE(h_.start()); }
  Json call(const std::string& cmd, const Json& args = Json::object()) { return h_.ipc().call(cmd, args); }
  std::string opened() const { return slurp(h_.root() + "/opened.log"); }
  // Read from disk on each call, so the checks see what the app has saved and not just what it
  // holds in memory.
  Json config() const { return Json::parse(slurp(h_.data_dir() + "/config.json")); }
  // The payloads of "rozid://account" so far.
  std::vector<Json> account_events() {
    std::vector<Json> out;
    for (const Json& e : h_.events()) {
      if (e["event"] == "rozid://account") out.push_back(e["payload"]);
    }
    return out;
  }
  // Returns at the first event since the app started, or an empty list on timeout. An event from
  // an earlier attempt ends the wait at once, so a test with several attempts has to wait on the
  // count instead.
  std::vector<Json> wait_account_event(int timeout_ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < until && account_events().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return account_events();
  }
  // Leaves out interval and expiresIn on purpose: the app then reports 0 for both and polls at its
  // 2 s minimum.
  Json link_start(const std::string& verify) {
    return Json{{"deviceCode", "dev-1"}, {"verifyUrl", verify}, {"userCode", "QX-42"}};
  }

  // Declared before h_, so it is destroyed after it and the service outlives the app that talks to
  // it.
  Service svc_;
  AppHarness h_;
};

TEST_F(ServiceTest, MarketListSortsAndPassesThemesOn) {
  start();
  svc_.on("/api/themes", {json(200, {{"themes", {{{"id", "neon"}}}}})});
  // Just the exact "new" is passed on. "newest", the empty string and "TOP" all reach the service
  // as sort=top, so the match is neither by prefix nor tolerant of case.
  for (const std::string& sort : std::vector<std::string>{"newest", "", "TOP", "new"}) {
    const Json r = call("market_list", {{"sort", sort}});
    EXPECT_EQ(r["result"], Json::array({{{"id", "neon"}}})) << r.dump();
    EXPECT_EQ(svc_.requests("/api/themes").back().path, std::string("/api/themes?sort=") + (sort == "new" ? "new" : "top"));
    EXPECT_EQ(svc_.requests("/api/themes").back().header("user-agent"), "velmora/0.2.16");
  }
  // A body without a "themes" key, object or not, gives an empty list. With the key, its value is
  // handed on unchecked, even when it is the string "x".
  const struct {
    Json body, result;
  } shapes[] = {
      {Json{{"other", 1}}, Json::array()},
      {Json::array({1, 2}), Json::array()},
      {Json(7), Json::array()},
      {Json{{"themes", "x"}}, Json("x")},
  };
  for (const auto& s : shapes) {
    svc_.on("/api/themes", {json(200, s.body)});
    EXPECT_EQ(call("market_list", {{"sort", "top"}})["result"], s.result) << s.body;
  }
}

TEST_F(ServiceTest, FailuresBecomeTheUsersSentences) {
  start();
  // An "error" string in the body is shown word for word. An HTML body or a non-string "error"
  // falls back to the sentence with the status number.
  const struct {
    StubReply reply;
    std::string error;
  } cases[] = {
      {json(503, {{"error", "점검 중이에요"}}), "점검 중이에요"},
      {StubReply{.status = 503, .headers = {}, .body = "<html>busy</html>"}, "서버가 503 로 답했어요"},
      {json(400, {{"error", 5}}), "서버가 400 로 답했어요"},
      {StubReply{.status = 200, .headers = {}, .body = "<html>"}, ""},
  };
  for (const auto& c : cases) {
    svc_.on("/api/themes", {c.reply});
    const Json r = call("market_list", {{"sort", "top"}});
    // An empty expectation marks the 200 reply that is not JSON. There just the fixed start of the
    // sentence is compared, because details of the parse failure follow it.
    if (c.error.empty()) {
      EXPECT_EQ(r["error"].get<std::string>().rfind("서버 답을 읽지 못했어요: ", 0), 0u) << r.dump();
    } else {
      EXPECT_EQ(r["error"], c.error);
    }
  }
  // The cases below need other environment values, which a process gets at its start, so the app
  // is stopped here and started anew for each case.
  h_.stop();
  const struct {
    std::string base;
    std::string error;
    bool with_ca;
  } transport[] = {
      {"https://velmora-nowhere.invalid", "벨모라 서버에 닿지 않아요 — 주소를 찾지 못했어요 — 인터넷·DNS 를 확인해 주세요", true},
      {"https://127.0.0.1:" + std::to_string(StubHttpServer::unused_port()),
       "벨모라 서버에 닿지 않아요 — 연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요", true},
      // The stand-in's certificate without its authority: refused, not trusted.
      {svc_.base(), "벨모라 서버에 닿지 않아요 — 연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요", false},
  };
  for (const auto& t : transport) {
    h_.set_env("VELMORA_SERVICE_URL", t.base);
    h_.set_env("VELMORA_CA_FILE", t.with_ca ? svc_.front().ca_file() : "");
    start();
    EXPECT_EQ(call("market_list", {{"sort", "top"}})["error"], t.error) << t.base;
    EXPECT_EQ(call("account_link")["error"], t.error) << t.base;
    h_.stop();
  }
}

TEST_F(ServiceTest, MarketInstallSavesTheDocumentsOwnId) {
  start();
  const std::string themes = h_.data_dir() + "/themes";
  for (const std::string& bad : std::vector<std::string>{"a", "??"}) EXPECT_EQ(call("market_install", {{"id", bad}})["error"], "테마 id 가 이상해요");
  EXPECT_TRUE(svc_.requests("/api/themes/neon_night/download").empty());

  // The id asked for and the id in the document differ on purpose. "Neon_Night" is lowercased for
  // the request path, while "Neon Night!" loses its space and "!" and becomes NeonNight, the
  // result and the file name. The saved content keeps the id as it was sent.
  const Json data = {{"schema", 1}, {"id", "Neon Night!"}, {"name", "네온"}, {"accent", "#f0f"}};
  svc_.on("/api/themes/neon_night/download", {json(200, {{"theme", {{"data", data}}}})});
  const Json r = call("market_install", {{"id", "Neon_Night"}});
  EXPECT_EQ(r["result"], "NeonNight") << r.dump();
  const auto sent = svc_.requests("/api/themes/neon_night/download");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "") << "not linked: no authorization";
  EXPECT_EQ(Json::parse(slurp(themes + "/NeonNight.json")), data);

  // In order: the id of a built-in theme, markup in the name, data given as JSON text instead of
  // an object, a theme that is not an object, and data outside "theme". The last two get the same
  // answer.
  const struct {
    Json body;
    std::string error;
  } refused[] = {
      {{{"theme", {{"data", {{"schema", 1}, {"id", "joseon-court"}, {"name", "x"}}}}}},
       "기본 테마와 같은 id 는 쓸 수 없어요(다른 id 로 바꿔 주세요)"},
      {{{"theme", {{"data", {{"schema", 1}, {"id", "evil"}, {"name", "<img onload=x>"}}}}}},
       "테마에 코드처럼 보이는 내용이 있어 받지 않았어요"},
      {{{"theme", {{"data", data.dump()}}}}, "테마는 JSON 객체여야 해요"},
      {{{"theme", "x"}}, "테마 내용이 없어요"},
      {{{"data", data}}, "테마 내용이 없어요"},
  };
  for (const auto& c : refused) {
    svc_.on("/api/themes/other/download", {json(200, c.body)});
    EXPECT_EQ(call("market_install", {{"id", "other"}})["error"], c.error) << c.body;
  }
  // Lists the whole folder, so a refused document that left a file behind under any name would
  // show up here.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(themes)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"NeonNight.json"});
}

TEST_F(ServiceTest, DeviceCodeLinkPollsUntilAFullToken) {
  start();
  const std::string token = "tok-0123456789abcdefgh";  // 22 bytes
  svc_.on("/api/device/start", {json(200, link_start(svc_.base() + "/link?c=QX-42"))});
  // A 202 means not yet approved. The 19-byte token is not accepted and polling goes on until the
  // 22-byte one. The exact minimum between those lengths is not pinned here.
  svc_.on("/api/device/poll", {StubReply{.status = 202, .headers = {}, .body = ""},
                               StubReply{.status = 202, .headers = {}, .body = ""},
                               json(200, {{"token", std::string(19, 't')}}), json(200, {{"token", token}})});
  // Raw, to see the key order the UI gets.
  EXPECT_EQ(h_.ipc().call_raw(R"({"cmd":"account_link","args":{}})"),
            R"({"ok":true,"result":{"userCode":"QX-42","verifyUrl":")" + svc_.base() +
                R"(/link?c=QX-42","interval":0,"expiresIn":0}})");
  EXPECT_EQ(Json::parse(svc_.requests("/api/device/start").at(0).body), Json({{"name", config()["machineName"]}}));
  // Four polls about 2 s apart, the first after a wait too, take around 8 s, so 15 s leaves room
  // for a slow machine.
  const auto events = wait_account_event(15000);
  ASSERT_EQ(events.size(), 1u);
  // A null payload means the link succeeded; a failed attempt sends its reason as a string.
  EXPECT_EQ(events[0], nullptr);
  EXPECT_EQ(config()["accountToken"], token);
  EXPECT_EQ(opened(), svc_.base() + "/link?c=QX-42\n");
  const auto polls = svc_.poll_times();
  ASSERT_EQ(polls.size(), 4u) << "202, 202, a 19-byte token, then the token";
  for (std::size_t i = 1; i < polls.size(); ++i) {
    // The times are taken on arrival at the service, so 100 ms of the 2 s is left for jitter.
    EXPECT_GE(polls[i] - polls[i - 1], std::chrono::milliseconds(1900)) << "interval 0 is raised to 2 s";
  }
  EXPECT_EQ(Json::parse(svc_.requests("/api/device/poll").at(0).body), Json({{"deviceCode", "dev-1"}}));

  // Linked: the market sends the token; unlinking forgets it and logs out.
  svc_.on("/api/themes/abc/download", {json(404, {{"error", "없는 테마예요"}})});
  // The 404 keeps a theme from being installed; the request is made for the sake of its
  // authorization header.
  EXPECT_EQ(call("market_install", {{"id", "abc"}})["error"], "없는 테마예요");
  EXPECT_EQ(svc_.requests("/api/themes/abc/download").at(0).header("authorization"), "Bearer " + token);
  svc_.on("/api/app/logout", {json(200, Json::object())});
  EXPECT_EQ(call("account_unlink")["result"], nullptr);
  EXPECT_EQ(config()["accountToken"], "");
  const auto logout = svc_.requests("/api/app/logout");
  ASSERT_EQ(logout.size(), 1u);
  // The logout still carries the old token although the config no longer holds it, so the app has
  // to keep a copy past clearing it.
  EXPECT_EQ(logout[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(logout[0].body, "{}");
  EXPECT_EQ(call("account_unlink")["result"], nullptr);
  EXPECT_EQ(svc_.requests("/api/app/logout").size(), 1u) << "nothing to log out when not linked";
}

TEST_F(ServiceTest, LinkStartRepliesThatAreRefused) {
  start();
  const std::string port = std::to_string(svc_.front().port());
  // The first three addresses begin with the service's own host and port as text, yet lead
  // elsewhere: port 4433 becomes 44330, "@" turns the front into user info before another host,
  // and ".evil.example" extends it. A plain prefix check would let them through. The fourth
  // differs in its scheme. After the empty device code, the rest have a wrong type or a missing
  // field and get the other sentence.
  const struct {
    Json reply;
    std::string error;
  } cases[] = {
      {link_start("https://127.0.0.1:" + port + "0/link"), "서버 답이 이상해요"},
      {link_start("https://127.0.0.1:" + port + "@evil.example/link"), "서버 답이 이상해요"},
      {link_start("https://127.0.0.1:" + port + ".evil.example/link"), "서버 답이 이상해요"},
      {link_start("http://127.0.0.1:" + port + "/link"), "서버 답이 이상해요"},
      {Json{{"deviceCode", ""}, {"verifyUrl", svc_.base() + "/l"}, {"userCode", "u"}}, "서버 답이 이상해요"},
      {Json{{"deviceCode", "d"}, {"verifyUrl", svc_.base() + "/l"}, {"userCode", 5}}, "서버 답을 읽지 못했어요: "},
      {Json{{"deviceCode", "d"}, {"verifyUrl", svc_.base() + "/l"}, {"userCode", "u"}, {"interval", -1}},
       "서버 답을 읽지 못했어요: "},
      {Json{{"deviceCode", "d"}, {"verifyUrl", svc_.base() + "/l"}, {"userCode", "u"}, {"expiresIn", 1.5}},
       "서버 답을 읽지 못했어요: "},
      {Json{{"verifyUrl", svc_.base() + "/l"}, {"userCode", "u"}}, "서버 답을 읽지 못했어요: "},
  };
  for (const auto& c : cases) {
    svc_.on("/api/device/start", {json(200, c.reply)});
    const Json r = call("account_link");
    ASSERT_TRUE(r["error"].is_string()) << c.reply << " " << r.dump();
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << c.reply << ": " << r["error"];
  }
  // Longer than the 2 s an attempt waits before its first poll, so a polling thread started by
  // mistake would have shown itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(opened(), "") << "nothing opened";
  EXPECT_TRUE(svc_.poll_times().empty()) << "no polling thread started";
}

TEST_F(ServiceTest, ACodeThatIsGoneEndsTheAttemptWithItsReason) {
  start();
  const struct {
    StubReply poll;
    std::string reason;
  } cases[] = {
      {json(404, {{"error", "이미 쓴 코드예요"}}), "이미 쓴 코드예요"},
      {StubReply{.status = 410, .headers = {}, .body = "gone"}, "코드가 지났어요"},
  };
  // Events pile up over both attempts, so each round waits for the count to pass the number
  // already seen.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    svc_.on("/api/device/start", {json(200, link_start(svc_.base() + "/link"))});
    // The 500 comes first to show that a server fault does not end the attempt; the next poll gets
    // the reply that does. A 404 with an "error" text reports that text, while the 410 with a
    // plain body gets the app's own sentence.
    svc_.on("/api/device/poll", {StubReply{.status = 500, .headers = {}, .body = ""}, c.poll});
    ASSERT_TRUE(call("account_link").value("ok", false));
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until && account_events().size() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto events = account_events();
    ASSERT_EQ(events.size(), seen + 1) << c.reason;
    EXPECT_EQ(events.back(), c.reason);
    ++seen;
  }
  EXPECT_EQ(config().value("accountToken", ""), "");
}

TEST_F(ServiceTest, UnlinkDuringTheWaitStopsTheAttempt) {
  start();
  svc_.on("/api/device/start", {json(200, link_start(svc_.base() + "/link"))});
  // The token is ready at the first poll, so an attempt that outlived the unlink would store it
  // and fail the checks below.
  svc_.on("/api/device/poll", {json(200, {{"token", "tok-0123456789abcdefgh"}})});
  ASSERT_TRUE(call("account_link").value("ok", false));
  EXPECT_EQ(call("account_unlink")["result"], nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(svc_.poll_times().empty()) << "the attempt stopped before its first poll";
  EXPECT_TRUE(account_events().empty());
  EXPECT_EQ(config()["accountToken"], "");
}

TEST_F(ServiceTest, ASecondLinkTakesOverFromTheFirst) {
  start();
  Json slow = link_start(svc_.base() + "/link");
  slow["interval"] = 30;
  slow["expiresIn"] = 3600;
  // The first link gets the slow numbers, the second and third the quick ones, as the last reply
  // repeats. With a 30 s interval the first attempt would not poll within this test, so the second
  // is the one that could get in the third's way.
  svc_.on("/api/device/start", {json(200, slow), json(200, link_start(svc_.base() + "/link"))});
  svc_.on("/api/device/poll", {StubReply{.status = 202, .headers = {}, .body = ""}, json(404, Json::object())});
  const Json first = call("account_link")["result"];
  EXPECT_EQ(first["interval"], 30) << "the prompt shows the service's numbers, not the clamped ones";
  EXPECT_EQ(first["expiresIn"], 3600);
  // Two attempts that poll every 2 s: the older stops before its first poll.
  ASSERT_TRUE(call("account_link").value("ok", false));
  ASSERT_TRUE(call("account_link").value("ok", false));
  const auto events = wait_account_event(10000);
  // Gives an older attempt time for one more poll after the first event. The attempts share one
  // reply queue, so a stray poll would raise the count above 2 and could bring a second event.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(account_events(), std::vector<Json>{Json("코드가 지났어요")}) << "only the newest attempt reports";
  EXPECT_EQ(svc_.poll_times().size(), 2u) << "202 then 404, both from the newest attempt";
}

}  // namespace
}  // namespace velmora::test
