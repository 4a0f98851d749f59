// The UI bridge from outside, the way the web view and a hostile page reach
// it: the one-time link, the guard in front of every route, commands, the
// event socket and the request limits.
#include "bridge/ui_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/event_queue.h"
#include "bridge/static_files.h"
#include "bridge/bridge_client.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace velmora::test {
namespace {

// Starts a real UiBridge on a free port, with FakeCommands in place of the app, and talks to it
// over real sockets. A test first follows a one-time link with log_in to get the session cookie,
// then sends it with the Host and Origin from page. An accepted call travels through the bridge's
// callback into commands_, whose record shows what got past the guard. The event tests open
// sockets, publish on the bridge and read the frames back. make_bridge replaces the running
// bridge, so port, links and cookies from before it must be fetched again. The queue and the
// choice of port are tested without the fixture.
constexpr char kDoneText[] = "이미 끝난 요청이에요(터미널에서 처리됐거나 시간이 지났어요)";

// For conditions that become true on the bridge's own threads. pred is called again and again, so
// it must bear repetition; the last call after the deadline catches a change that fell into the
// final sleep.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Commands of the fake app: "echo" answers its arguments, "fail" a Korean
// error of the conflict kind, "throw" throws; every call is recorded.
class FakeCommands {
 public:
  // Runs on the bridge's threads, possibly several at once. The lock covers just the recording, so
  // a command that blocks holds up neither another call nor a test reading calls().
  Result<OJson> run(const std::string& name, const OJson& args) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the name is looked at, so a call that fails or throws is listed too, and
      // an empty list proves that nothing got through.
      calls_.push_back({name, args});
    }
    if (name == "echo") return Result<OJson>::Ok(args);
    if (name == "fail") return Result<OJson>::Err(kDoneText, ErrorKind::kConflict);
    // The exception leaves through the bridge's callback, so turning it into an answer is the
    // bridge's part.
    if (name == "throw") throw std::runtime_error("boom");
    if (name == "nothing") return Result<OJson>::Ok(nullptr);
    if (extra_) return extra_(name, args);
    return Result<OJson>::Err("Command " + name + " not found", ErrorKind::kNotFound);
  }
  // Returns a copy made under the lock, so a test can read it while commands are still arriving.
  std::vector<std::pair<std::string, OJson>> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Answers names that run does not handle itself. It is read without the lock, so a test has to
  // set it before sending its first call.
  std::function<Result<OJson>(const std::string&, const OJson&)> extra_;

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, OJson>> calls_;
};

class UiBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { make_bridge({}); }

  // Ends the old bridge before starting the new one. An ASSERT in here returns from this method
  // alone, not from the test that called it.
  void make_bridge(UiBridgeOptions options) {
    bridge_.reset();
    // Overrides the caller's value: with port 0 the system picks a free port, so the tests do not
    // depend on a fixed one. port() tells which it became.
    options.port = 0;
    bridge_ = std::make_unique<UiBridge>(
        [this](const std::string& n, const OJson& a) { return commands_.run(n, a); }, "", options);
    ASSERT_TRUE(bridge_->start().ok());
    port_ = bridge_->port();
  }

  // The numeric form is used throughout, because the bridge treats "localhost" as a different
  // origin when Host and Origin do not agree.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  // Follows a fresh one-time link; the "name=value" of the cookie it sets.
  std::string log_in() {
    const std::string url = bridge_->new_open_token();
    // The link is a full address while a request line takes the path, so the origin is cut off the
    // front.
    HttpReply r = HttpClient(port_).call("GET", url.substr(origin().size()), {{"Host", host()}});
    EXPECT_EQ(r.status, 303);
    const std::string set = r.header("set-cookie");
    // Cuts at the first semicolon: "name=secret; HttpOnly; Path=/" becomes "name=secret", the form
    // in which a browser sends it back.
    return set.substr(0, set.find(';'));
  }

  // The headers of the bridge's own page.
  Headers page(const std::string& cookie) const {
    return {{"Host", host()}, {"Origin", origin()}, {"Cookie", cookie}};
  }

  // Opens a new connection for each call, so calls from two threads do not wait for each other on
  // one socket.
  HttpReply invoke(const std::string& name, const std::string& body, const Headers& headers) {
    return HttpClient(port_).call("POST", "/api/invoke/" + name, headers, body);
  }

  // Declared before bridge_ and therefore destroyed after it, since the bridge's callback uses
  // commands_ for as long as the bridge lives.
  FakeCommands commands_;
  std::unique_ptr<UiBridge> bridge_;
  uint16_t port_ = 0;
};

TEST_F(UiBridgeTest, OneTimeLinkSetsTheSessionCookieAndOpensThePage) {
  const std::string url = bridge_->new_open_token();
  // rfind with position 0 looks at the very start of the text, which makes it a starts-with test;
  // it is used the same way further down.
  ASSERT_EQ(url.rfind(origin() + "/__open?t=", 0), 0u) << url;
  HttpReply r = HttpClient(port_).call("GET", url.substr(origin().size()), {{"Host", host()}});
  // 303 makes the browser load the location with a new GET, so the page opens at "/" without the
  // token in its address.
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.header("location"), "/");
  const std::string set = r.header("set-cookie");
  const std::string prefix = bridge_->cookie_name() + "=";
  ASSERT_EQ(set.rfind(prefix, 0), 0u) << set;
  const std::string secret = set.substr(prefix.size(), set.find(';') - prefix.size());
  EXPECT_EQ(secret.size(), 64u);  // 256 bits in hexadecimal
  // HttpOnly hides the cookie from scripts, and SameSite=Strict keeps browsers from attaching it
  // to requests that another site starts.
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos);
  EXPECT_NE(set.find("; Path=/"), std::string::npos);
  // header() returns an empty string for a header that is absent, so this checks that none was
  // sent.
  EXPECT_EQ(r.header("access-control-allow-origin"), "");

  // The page is the embedded UI, with its policy naming this bridge's events.
  HttpReply home = HttpClient(port_).call("GET", "/", {{"Host", host()}, {"Cookie", prefix + secret}});
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.header("content-type"), "text/html");
  EXPECT_NE(home.body.find("<html lang=\"ko\">"), std::string::npos);
  // The port is part of the address, so the policy has to be put together for the running bridge.
  EXPECT_NE(home.header("content-security-policy").find("connect-src 'self' ws://" + host()), std::string::npos);
}

TEST_F(UiBridgeTest, OneTimeLinkWorksOnceAndOnlyWithinItsMinute) {
  FakeClock fake;
  set_clock_for_test(&fake);
  // Rebuilt after the clock is swapped, so that this bridge lives entirely under the fake time.
  make_bridge({});
  auto open = [&](const std::string& url) {
    return HttpClient(port_).call("GET", url.substr(origin().size()), {{"Host", host()}});
  };
  const std::string used = bridge_->new_open_token();
  EXPECT_EQ(open(used).status, 303);
  // The first visit used the token up, although no time has passed on the fake clock.
  EXPECT_EQ(open(used).status, 403) << "reused";

  const std::string late = bridge_->new_open_token();
  // Two links of the same age are needed, because opening one to test it would use it up.
  const std::string in_time = bridge_->new_open_token();
  fake.advance(59'000);
  EXPECT_EQ(open(in_time).status, 303) << "59 s old";
  // Brings the other link to 59,000 + 1,000 ms. Exactly one minute is already too old, so the
  // limit itself is excluded.
  fake.advance(1'000);
  HttpReply expired = open(late);
  EXPECT_EQ(expired.status, 403) << "60 s old";
  EXPECT_EQ(expired.header("set-cookie"), "");

  EXPECT_EQ(open(origin() + "/__open").status, 403) << "no token";
  EXPECT_EQ(open(origin() + "/__open?t=" + std::string(64, 'a')).status, 403) << "made-up token";
  // The bridge goes first, since it may read the clock for as long as it lives and the fake one
  // ends with this test.
  bridge_.reset();
  set_clock_for_test(nullptr);
}

TEST_F(UiBridgeTest, RefusesEveryRequestThatIsNotFromItsOwnPage) {
  const std::string cookie = log_in();
  const std::string port = std::to_string(port_);
  struct Row {
    const char* label;
    std::string method, target;
    Headers headers;
  };
  // The rows about Host, Origin and cookie break one condition and keep the others valid, so a
  // refusal can be put down to that condition. Where Host is forged, Origin agrees with it: a
  // guard that just compared the two would let the request in. The repeated Host reaches the
  // bridge twice because the client inserts headers without replacing earlier ones.
  const std::vector<Row> rows = {
      {"no cookie", "POST", "/api/invoke/echo", {{"Host", host()}, {"Origin", origin()}}},
      {"wrong secret", "POST", "/api/invoke/echo",
       {{"Host", host()}, {"Origin", origin()}, {"Cookie", bridge_->cookie_name() + "=" + std::string(64, '0')}}},
      {"cookie of another port", "POST", "/api/invoke/echo",
       {{"Host", host()}, {"Origin", origin()}, {"Cookie", "velmora_ui_1" + cookie.substr(cookie.find('='))}}},
      {"foreign Host", "POST", "/api/invoke/echo",
       {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}, {"Cookie", cookie}}},
      {"Host on another port", "POST", "/api/invoke/echo",
       {{"Host", "127.0.0.1:1"}, {"Origin", "http://127.0.0.1:1"}, {"Cookie", cookie}}},
      {"no Host", "POST", "/api/invoke/echo", {{"Origin", origin()}, {"Cookie", cookie}}},
      {"two Hosts", "POST", "/api/invoke/echo",
       {{"Host", host()}, {"Host", host()}, {"Origin", origin()}, {"Cookie", cookie}}},
      {"foreign Origin", "POST", "/api/invoke/echo",
       {{"Host", host()}, {"Origin", "http://evil.example"}, {"Cookie", cookie}}},
      {"Origin of the other name", "POST", "/api/invoke/echo",
       {{"Host", host()}, {"Origin", "http://localhost:" + port}, {"Cookie", cookie}}},
      {"Origin null", "POST", "/api/invoke/echo", {{"Host", host()}, {"Origin", "null"}, {"Cookie", cookie}}},
      {"no Origin on a write", "POST", "/api/invoke/echo", {{"Host", host()}, {"Cookie", cookie}}},
      {"page without cookie", "GET", "/", {{"Host", host()}}},
      {"page with foreign Origin", "GET", "/", {{"Host", host()}, {"Origin", "http://evil.example"}, {"Cookie", cookie}}},
      {"link with foreign Host", "GET", bridge_->new_open_token().substr(origin().size()),
       {{"Host", "evil.example:" + port}}},
  };
  for (const Row& row : rows) {
    HttpReply r = HttpClient(port_).call(row.method, row.target, row.headers, "{}");
    EXPECT_EQ(r.status, 403) << row.label;
    // The text is the same for each refusal, so the answer does not tell which condition failed.
    EXPECT_EQ(r.body, kUiRefusedText) << row.label;
    EXPECT_EQ(r.header("access-control-allow-origin"), "") << row.label;
  }
  // A 403 alone could also be sent after the command had run; the empty record rules that out.
  EXPECT_TRUE(commands_.calls().empty());
}

TEST_F(UiBridgeTest, EventSocketNeedsCookieHostAndOrigin) {
  const std::string cookie = log_in();
  struct Row {
    const char* label;
    Headers headers;
    int status;
  };
  const std::vector<Row> rows = {
      {"no cookie", {{"Origin", origin()}}, 403},
      {"no Origin", {{"Cookie", cookie}}, 403},
      {"foreign Origin", {{"Origin", "http://evil.example"}, {"Cookie", cookie}}, 403},
      {"foreign Host", {{"Host", "evil.example:" + std::to_string(port_)}, {"Origin", origin()}, {"Cookie", cookie}}, 403},
      {"own page", {{"Origin", origin()}, {"Cookie", cookie}}, 101},
      {"own page by name",
       {{"Host", "localhost:" + std::to_string(port_)}, {"Origin", "http://localhost:" + std::to_string(port_)},
        {"Cookie", cookie}},
       101},
  };
  for (const Row& row : rows) {
    // Each row gets a new socket, because a stream goes through its handshake once.
    EventSocket ws;
    EXPECT_EQ(ws.connect(port_, row.headers), row.status) << row.label;
  }
}

TEST_F(UiBridgeTest, EventSocketAnswersWithHttp11SwitchingProtocols) {
  // WebKit drops a socket whose 101 comes as HTTP/1.0.
  const std::string cookie = log_in();
  // Sent by hand because EventSocket reports just the status number and not the HTTP version in
  // front of it. raw_exchange stops after a second without data, so a socket that stays open does
  // not hang the test.
  const std::string reply = raw_exchange(port_,
                                         "GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                                             "\r\nCookie: " + cookie +
                                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                             "Sec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
}

TEST_F(UiBridgeTest, OtherMethodsOnInvokeRunNothing) {
  const std::string cookie = log_in();
  // The headers are those of the bridge's own page, so the method is the one thing wrong and the
  // answer is 405 instead of 403.
  for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
    HttpReply r = HttpClient(port_).call(method, "/api/invoke/echo", page(cookie), "{}");
    EXPECT_EQ(r.status, 405) << method;
  }
  // A GET without the cookie is refused before anything else.
  EXPECT_EQ(HttpClient(port_).call("GET", "/api/invoke/echo", {{"Host", host()}}).status, 403);
  EXPECT_TRUE(commands_.calls().empty());
}

TEST_F(UiBridgeTest, CommandAnswersCarryTheValueOrTheErrorTextUnchanged) {
  const std::string cookie = log_in();
  struct Row {
    const char* label;
    std::string name, body;
    Json expected;
  };
  // An empty body becomes an empty object, while text that cannot be parsed becomes null, so a
  // command can tell the two apart; echo makes the difference visible by returning what it got. An
  // exception is answered with a fixed text, and its own "boom" does not appear.
  const std::vector<Row> rows = {
      {"value", "echo", R"({"reqId":7,"text":"안녕"})",
       Json{{"ok", true}, {"result", {{"reqId", 7}, {"text", "안녕"}}}}},
      {"no value", "nothing", "{}", Json{{"ok", true}, {"result", nullptr}}},
      {"empty body reads as no arguments", "echo", "", Json{{"ok", true}, {"result", Json::object()}}},
      {"not JSON reaches the command as null", "echo", "{not json", Json{{"ok", true}, {"result", nullptr}}},
      {"command's own error text and kind", "fail", "{}", Json{{"ok", false}, {"error", kDoneText}, {"kind", "conflict"}}},
      {"a command that throws", "throw", "{}", Json{{"ok", false}, {"error", kUiCommandFailedText}, {"kind", "unavailable"}}},
      {"unknown name", "Get_State", "{}",
       Json{{"ok", false}, {"error", "Command Get_State not found"}, {"kind", "notFound"}}},
  };
  // The rows share one connection, so the answer to a failing or throwing command must also leave
  // it usable for the next.
  HttpClient keep_alive(port_);
  for (const Row& row : rows) {
    HttpReply r = keep_alive.call("POST", "/api/invoke/" + row.name, page(cookie), row.body);
    // A command that fails still answers 200; the outcome is in the "ok" field, and other statuses
    // are left to the guard and the limits.
    ASSERT_EQ(r.status, 200) << row.label;
    EXPECT_EQ(r.header("content-type"), "application/json") << row.label;
    // Compared as parsed values, so the order of the keys does not matter here.
    EXPECT_EQ(Json::parse(r.body), row.expected) << row.label;
  }
  // The dispatcher sees the name byte for byte.
  EXPECT_EQ(commands_.calls().back().first, "Get_State");
}

TEST_F(UiBridgeTest, BlockingCommandsDoNotHoldUpTheServer) {
  // One io thread: if commands ran on it, the second call could never arrive
  // to release the first.
  UiBridgeOptions options;
  options.io_threads = 1;
  make_bridge(options);
  std::promise<void> released;
  std::shared_future<void> gate = released.get_future().share();
  // A promise throws if it is set twice, so the exchange lets just the first caller set it.
  std::atomic<bool> set{false};
  commands_.extra_ = [&](const std::string& name, const OJson&) -> Result<OJson> {
    if (name == "wait") {
      // The wait is bounded: if the release cannot get through, the command answers false after 5
      // s and the test fails instead of hanging.
      const bool in_time = gate.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      return Result<OJson>::Ok(in_time);
    }
    if (!set.exchange(true)) released.set_value();
    return Result<OJson>::Ok("released");
  };
  const std::string cookie = log_in();
  auto first = std::async(std::launch::async, [&] { return invoke("wait", "{}", page(cookie)); });
  // Waits until the first command has been recorded, so that it is already running when the
  // release is sent.
  ASSERT_TRUE(eventually([&] { return !commands_.calls().empty(); }));
  HttpReply second = invoke("release", "{}", page(cookie));
  EXPECT_EQ(Json::parse(second.body)["result"], "released");
  // Collecting the first answer also ends its thread before the promise and the gate it uses go
  // out of scope.
  EXPECT_EQ(Json::parse(first.get().body)["result"], true);
  if (!set.exchange(true)) released.set_value();
}

TEST_F(UiBridgeTest, BodyLimitAnswers413) {
  const std::string cookie = log_in();
  // Over the default limit by one byte, announced up front: refused before
  // the body is sent.
  const std::string head = "POST /api/invoke/echo HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                           "\r\nCookie: " + cookie + "\r\nContent-Length: " + std::to_string(kUiMaxBodyBytes + 1) +
                           "\r\n\r\n";
  // The body is never sent, so the status has to follow from Content-Length alone. A bridge that
  // waited for the body would leave raw_exchange with an empty reply after a second.
  EXPECT_EQ(raw_exchange(port_, head).rfind("HTTP/1.1 413", 0), 0u);
  EXPECT_TRUE(commands_.calls().empty());
}

TEST_F(UiBridgeTest, AttachmentSizedBodiesPassAndChunkedOnesAreBoundedToo) {
  const std::string cookie = log_in();
  // About what an 80 MB attachment becomes in Base64. Not JSON, so the fake
  // command sees null: what counts here is that the bytes were taken.
  const std::string data(90 * 1024 * 1024, 'A');
  HttpReply big = invoke("attach_save", data, page(cookie));
  ASSERT_EQ(big.status, 200);
  // Makes sure that there is an entry before the next line takes index 0.
  ASSERT_EQ(commands_.calls().size(), 1u);
  EXPECT_EQ(commands_.calls()[0].second, nullptr);

  UiBridgeOptions small;
  small.max_body_bytes = 1024;
  make_bridge(small);
  // The rebuilt bridge has a new port and a new secret, so the earlier cookie is of no use to it.
  const std::string cookie2 = log_in();
  const std::string chunk(2048, 'x');
  // The size 800 is hexadecimal, that is 2048 bytes, twice the cap of 1024. A chunked request
  // announces no total, so the bridge has to notice the excess while reading.
  std::string req = "POST /api/invoke/echo HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                    "\r\nCookie: " + cookie2 + "\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + chunk + "\r\n0\r\n\r\n";
  EXPECT_EQ(raw_exchange(port_, req).rfind("HTTP/1.1 413", 0), 0u);
}

// A WebSocket page of the bridge with its cookie.
class UiBridgeEvents : public UiBridgeTest {
 protected:
  // The client learns of the accepted handshake before the bridge has necessarily counted the
  // socket. Waiting for the count to rise by one keeps a test from publishing too early. With slow
  // set, the receive buffer is small and fixed, as stall() needs.
  void connect(EventSocket& ws, bool slow = false) {
    const std::size_t before = bridge_->event_clients();
    ASSERT_EQ(ws.connect(port_, {{"Origin", origin()}, {"Cookie", log_in()}}, slow), 101);
    ASSERT_TRUE(eventually([&] { return bridge_->event_clients() == before + 1; }));
  }
  // A frame bigger than the socket buffers between the bridge and a slow
  // client (its fixed 64 KiB, the sender's at most 4 MiB): while the client
  // does not read, the bridge is stuck writing it.
  void stall() { bridge_->publish("rozid://filler", OJson(std::string(12 * 1024 * 1024, 'f'))); }
};

TEST_F(UiBridgeEvents, FramesArriveInEmitOrder) {
  EventSocket a, b;
  connect(a);
  connect(b);
  // Published from a thread other than the test's, since the app may do so as well. The thread is
  // joined before the first read, so the frames have to wait for their readers.
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) bridge_->publish("rozid://tick", OJson(i));
  });
  other.join();
  for (EventSocket* ws : {&a, &b}) {
    for (int i = 0; i < 100; ++i) {
      auto frame = ws->next();
      ASSERT_TRUE(frame);
      // Compared as text, which also pins the order of the keys and the absence of spaces.
      EXPECT_EQ(*frame, "{\"event\":\"rozid://tick\",\"payload\":" + std::to_string(i) + "}");
    }
  }
  // What the page sends is read and ignored.
  a.send("hello");
  bridge_->publish("chat://list", OJson::array());
  // Comparing the optional itself turns a lost connection into a failed check instead of a read of
  // an empty value.
  EXPECT_EQ(a.next(), std::string("{\"event\":\"chat://list\",\"payload\":[]}"));
}

// Sixteen messages of 96 MiB each once held 1.5 GB: what the page may send
// is capped at 1 MiB, and a bigger message ends that socket alone.
TEST_F(UiBridgeEvents, InboundMessagesAreCappedAtOneMebibyte) {
  EventSocket fits, too_big;
  connect(fits);
  connect(too_big);
  // One message of exactly the limit and one a byte longer pin the limit as inclusive.
  fits.send(std::string(kUiMaxWsMessageBytes, 'a'));
  too_big.send(std::string(kUiMaxWsMessageBytes + 1, 'b'));
  std::atomic<bool> read{false};
  // next() blocks until something arrives. If the bridge left the socket open, this thread would
  // cut it after 100 times 50 ms, about 5 s, and let the test go on.
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !read; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!read) too_big.shut_down();
  });
  EXPECT_FALSE(too_big.next());
  // Lets the watchdog leave its loop early. It must be joined before the flag and the socket it
  // refers to are destroyed.
  read = true;
  watchdog.join();
  // Tells the two endings apart: a connection cut by the watchdog has brought no close frame, and
  // the code would be 0.
  EXPECT_EQ(too_big.close_code(), boost::beast::websocket::close_code::too_big) << "the bridge closed it";
  // The count falls from two to one, so the other socket was kept.
  EXPECT_TRUE(eventually([&] { return bridge_->event_clients() == 1; }));
  bridge_->publish("rozid://tick", OJson(1));
  EXPECT_EQ(fits.next(), std::string(R"({"event":"rozid://tick","payload":1})")) << "a message of 1 MiB is read";
}

TEST_F(UiBridgeEvents, SlowClientGetsOnlyTheNewestStateInItsPlace) {
  EventSocket ws;
  connect(ws, /*slow=*/true);
  // Comes before the other publishes, so that they queue up behind the frame being written and do
  // not go out at once.
  stall();
  bridge_->publish("rozid://state", OJson{{"adventurers", 1}});
  bridge_->publish("rozid://a", OJson(1));
  bridge_->publish("rozid://state", OJson{{"adventurers", 2}});
  bridge_->publish("rozid://b", OJson(2));
  bridge_->publish("rozid://state", OJson{{"adventurers", 3}});
  // Reading the big frame lets the bridge move on to what has queued up behind it.
  auto filler = ws.next();
  ASSERT_TRUE(filler);
  EXPECT_EQ(filler->rfind("{\"event\":\"rozid://filler\"", 0), 0u);
  EXPECT_EQ(ws.next(), std::string(R"({"event":"rozid://a","payload":1})"));
  EXPECT_EQ(ws.next(), std::string(R"({"event":"rozid://b","payload":2})"));
  // The third state replaced the first two and took its place at the back, behind b. A client that
  // was behind thus gets the latest state after the events that came before it.
  EXPECT_EQ(ws.next(), std::string(R"({"event":"rozid://state","payload":{"adventurers":3}})"));
}

TEST_F(UiBridgeEvents, ClientTooFarBehindIsDropped) {
  UiBridgeOptions options;
  // Lowered so that the stuck client overflows after a few ticks.
  options.client_queue_frames = 64;
  make_bridge(options);
  EventSocket slow, live;
  connect(slow, /*slow=*/true);
  stall();
  // Connected after the filler was published, so this client does not receive the 12 MiB frame and
  // starts with an empty queue.
  connect(live);
  // Nearly twice the queue's 64 places, so a client that takes nothing is sure to overflow.
  constexpr int kTicks = 120;
  for (int i = 0; i < kTicks; ++i) {
    bridge_->publish("rozid://tick", OJson(i));
    // Paced so that the client which is not stuck never has 64 waiting, even
    // on a busy machine: it would have to stall for over 60 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Two clients become one: the full queue costs the slow client its connection and does not hold
  // up the publisher.
  EXPECT_TRUE(eventually([&] { return bridge_->event_clients() == 1; }));
  // The client that kept up still gets everything.
  for (int i = 0; i < kTicks; ++i) {
    // This client reads nothing until now. Its frames are small enough to wait in the socket's
    // buffers, so its queue in the bridge could keep emptying.
    EXPECT_EQ(live.next(), "{\"event\":\"rozid://tick\",\"payload\":" + std::to_string(i) + "}");
  }
}

TEST(UiBridgeQueue, BoundedAndStateCoalescedToTheBack) {
  auto frame = [](const std::string& text, bool state = false) {
    // The text is held by a shared pointer, so a frame can be copied without copying its text.
    return EventFrame{std::make_shared<const std::string>(text), state};
  };
  // Traced with three places: s1 and a, then s2 replaces s1 to leave a, s2, and b fills the queue.
  // c is refused, but s3 first removes s2 and so fits, which leaves a, b, s3.
  EventQueue q(3);
  EXPECT_TRUE(q.push(frame("s1", true)));
  EXPECT_TRUE(q.push(frame("a")));
  EXPECT_TRUE(q.push(frame("s2", true)));  // s1 gives way
  EXPECT_TRUE(q.push(frame("b")));
  EXPECT_FALSE(q.push(frame("c"))) << "full";
  EXPECT_TRUE(q.push(frame("s3", true))) << "a newer state still fits in the old one's room";
  std::vector<std::string> order;
  while (auto f = q.pop()) order.push_back(*f->text);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "s3"}));
}

TEST(UiBridgePort, FirstPortFromEnvironmentThenTheNextFree) {
  EnvGuard env({kUiPortEnv});
  env.unset(kUiPortEnv);
  EXPECT_EQ(ui_port_from_env(), kDefaultUiPort);
  // Refused are an empty value, a number outside 1 to 65535 and text that is not wholly digits. 0
  // is refused here although the port option accepts it, where it means a free port chosen by the
  // system.
  for (const char* bad : {"", "0", "70000", "12ab", "-5"}) {
    env.set(kUiPortEnv, bad);
    EXPECT_EQ(ui_port_from_env(), kDefaultUiPort) << bad;
  }
  // A taken first port moves the bridge to the one after it.
  UiBridgeOptions any;
  any.port = 0;
  // Holds a real port for the rest of the test; it has to stay alive until the second bridge has
  // tried to use it.
  UiBridge taken([](const std::string&, const OJson&) { return Result<OJson>::Ok(nullptr); }, "", any);
  ASSERT_TRUE(taken.start().ok());
  env.set(kUiPortEnv, std::to_string(taken.port()));
  EXPECT_EQ(ui_port_from_env(), taken.port());
  // Built without options, so its first port comes from the environment; the variable must be set
  // before this line.
  UiBridge moved([](const std::string&, const OJson&) { return Result<OJson>::Ok(nullptr); }, "");
  Status started = moved.start();
  ASSERT_TRUE(started.ok()) << started.error();
  // Checked as a range and not as the very next port, because another program may hold that one.
  EXPECT_GT(moved.port(), taken.port());
  EXPECT_LE(moved.port(), taken.port() + kUiAlternativePorts);
}

}  // namespace
}  // namespace velmora::test
