/*
 * Runs a real hook server on a loopback port and checks it from outside through its replies, and
 * from inside through the sessions, journal, waiters, permits and app events it leaves behind.
 * Most tests call start(), which returns once the server reports that it serves and sets port_;
 * tests that need a port to stay blocked build server_ themselves. Ordinary events go through
 * post, while RawConn or plain socket calls make requests that are malformed, half sent or left
 * hanging. A held permission request stays open until decide answers it or its caller is gone, so
 * the tests poll shared state with eventually before taking the next step.
 */
#include "server/hook_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "config/config_file.h"
#include "gate/decisions.h"
#include "server/hold.h"
#include "server/server_fixture.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class HookServerTest : public ServerTest {};

TEST_F(HookServerTest, HealthAnswersWithOrWithoutOrigin) {
  start();
  auto plain = local_get(port_, "/health", 5000);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "velmora ok");

  RawConn c(port_);
  c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
         "\r\nOrigin: http://evil.example\r\n\r\n");
  EXPECT_EQ(c.read_status(), 200);
}

// The refusals of the guard, each over a raw connection so the exact request
// is visible in the row.
TEST_F(HookServerTest, GuardRefusesWithoutRecordingAnything) {
  start();
  const std::string body = bash_request("s-guard");
  const std::string port = std::to_string(port_);
  std::string wrong_byte = kToken;
  // Picks a replacement that is sure to differ: byte 5 of kToken is '5', so it becomes 'f', and an
  // 'f' would become 'e'. The length stays the same, so only a comparison of the contents can
  // refuse this row.
  wrong_byte[5] = wrong_byte[5] == 'f' ? 'e' : 'f';
  struct Row {
    const char* label;
    std::string request;
    int status;
  } rows[] = {
      {"one differing byte", raw_post(port_, "/tessark/claude/" + wrong_byte, body), 403},
      {"token of another length",
       raw_post(port_, "/tessark/claude/" + std::string(kToken) + "0", body), 403},
      {"trailing slash", raw_post(port_, "/tessark/claude/" + std::string(kToken) + "/", body), 403},
      {"origin header", raw_post(port_, "/tessark/claude/" + std::string(kToken), body,
                                 "oRiGiN: http://127.0.0.1:" + port + "\r\n"),
       403},
      {"foreign host", raw_post(port_, "/tessark/claude/" + std::string(kToken), body, "",
                                "rebind.example:" + port),
       403},
      {"host with another port", raw_post(port_, "/tessark/claude/" + std::string(kToken), body, "",
                                          "127.0.0.1:1"),
       403},
      {"no host", "POST /tessark/claude/" + std::string(kToken) +
                      " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
       403},
      {"unknown path", raw_post(port_, "/nothing", body), 404},
      {"two hosts", raw_post(port_, "/tessark/claude/" + std::string(kToken), body, "Host: 127.0.0.1:" + port + "\r\n"),
       400},
      {"two hosts on health",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: rebind.example:" + port + "\r\n\r\n", 400},
  };
  // Every row gets a fresh connection, so a refusal that closes one cannot affect the next.
  // read_status gives 0 when no reply comes, so a silently dropped request fails its row too. In
  // the "two hosts" row both Host lines are identical and correct, and the repetition alone must
  // give 400.
  for (const Row& row : rows) {
    RawConn c(port_);
    c.send(row.request);
    EXPECT_EQ(c.read_status(), row.status) << row.label;
  }
  // Nearly all rows carry a complete permission request for "s-guard", so one that got past the
  // guard would show up here as a session.
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(journal_size(), 0u);
}

TEST_F(HookServerTest, LocalhostHostIsAccepted) {
  start();
  RawConn c(port_);
  c.send(raw_post(port_, hook_path(), R"({"hook_event_name":"SessionStart","session_id":"s-lh"})", "",
                  "localhost:" + std::to_string(port_)));
  EXPECT_EQ(c.read_status(), 200);
}

TEST_F(HookServerTest, OversizedBodyIs413AndChangesNothing) {
  start();
  std::string big = R"({"hook_event_name":"SessionStart","session_id":"s-big","pad":")";
  // Adds 3 MiB, or 3,145,728 bytes, of padding inside a string. The body remains well-formed JSON
  // with a valid event name, so its size is the only ground for refusing it.
  big.append(3u << 20, 'x');
  big += "\"}";
  auto res = post(big);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 413);
  EXPECT_TRUE(sessions().empty());
}

TEST_F(HookServerTest, NonJsonBodyGetsEmpty200AndNothingIsRecorded) {
  start();
  // A body nested a million deep parses, but would overflow the stack when
  // written out later; it counts as not JSON.
  const std::string deep = "{\"hook_event_name\":\"PreToolUse\",\"session_id\":\"s\",\"tool_input\":" +
                           std::string(1000000, '[') + std::string(1000000, ']') + "}";
  for (const std::string& body : {std::string("this is not json"), deep}) {
    auto res = post(body);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
    // post sends a nonce with every request, so the signature header is absent here although the
    // caller supplied what a signed answer would be asked for with.
    EXPECT_FALSE(res->header("x-sorvane-sig").has_value());
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(waiter_count(), 0u);
  }
}

TEST_F(HookServerTest, The257thConcurrentHoldAndHealthGet503AtOnce) {
  start();
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 256; ++i) {
    held.push_back(std::make_unique<RawConn>(port_));
    held.back()->send(raw_post(port_, hook_path(), bash_request("s-" + std::to_string(i))));
  }
  // All 256 permits must be taken before the next request goes out; otherwise that request could
  // get a free permit and be held instead of refused.
  ASSERT_TRUE(eventually([&] { return server_->permits_in_use() == 256; }, std::chrono::seconds(20)));

  const auto t0 = steady_clock::now();
  RawConn extra(port_);
  extra.send(raw_post(port_, hook_path(), bash_request("s-extra")));
  EXPECT_EQ(extra.read_status(milliseconds(2000)), 503);
  RawConn health(port_);
  health.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  EXPECT_EQ(health.read_status(milliseconds(2000)), 503);
  // Covers both refusals together. A request that queued for a permit would wait, since nothing
  // releases a hold before the connections are cleared below.
  EXPECT_LT(steady_clock::now() - t0, milliseconds(1500));

  // Hanging up ends every hold as closed and gives the permits back.
  held.clear();
  ASSERT_TRUE(eventually([&] { return server_->permits_in_use() == 0; }, std::chrono::seconds(20)));
  // Each dropped hold leaves one journal entry. The count is polled because a permit may come back
  // before its entry is visible.
  EXPECT_TRUE(eventually([&] { return journal_size() == 256; }));
  EXPECT_EQ(waiter_count(), 0u);
  // Health was refused while the permits were used up, so a 200 here shows that the returned
  // permits can be used again.
  auto ok = local_get(port_, "/health", 5000);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->status, 200);
}

TEST_F(HookServerTest, ClientsSendingHeadersSlowlyHoldNoPermit) {
  start();
  std::vector<std::unique_ptr<RawConn>> slow;
  // 300 is more than the 256 permits. If an unfinished header took one, the pool would run dry and
  // the health request below would get 503.
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawConn>(port_));
    // Stops in the middle of the Host line, so the blank line that ends the headers never arrives.
    slow.back()->send("POST " + hook_path() + " HTTP/1.1\r\nHost: 127.0.0.1:");
  }
  // Gives the server time to accept and read these connections; without the pause, zero permits
  // could just mean that it had not looked at them yet.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(server_->permits_in_use(), 0u);
  auto ok = local_get(port_, "/health", 5000);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->status, 200);
}

// A listener on 127.0.0.1:port that holds it until closed.
class PortBlocker {
 public:
  explicit PortBlocker(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // ok_ is true only when both bind and listen succeed. A port that is merely reserved by a
    // failed attempt would not block the server, so tests assert ok() before relying on it.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortBlocker() { release(); }
  bool ok() const { return ok_; }
  // Can be called more than once: the descriptor is set to -1 after closing, so the destructor
  // does nothing when a test has already released the port.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool ok_ = false;
};

std::vector<std::string> server_events(const test::RecordingAppHandle& app) {
  std::vector<std::string> order;
  for (const auto& e : app.events()) {
    if (e.name.rfind("rozid://server-", 0) == 0) order.push_back(e.name + " " + e.payload);
  }
  return order;
}

TEST_F(HookServerTest, TakenPortMovesAfterTheRetriesAndIsSaved) {
  const uint16_t taken = free_port();
  PortBlocker blocker(taken);
  // free_port only tells that the port was free a moment ago. If something else took it in
  // between, the test stops here rather than measuring a different situation.
  ASSERT_TRUE(blocker.ok());

  const auto t0 = steady_clock::now();
  // start() waits for the server-ok event, which comes only after the retries on the taken port
  // have run out, so the default limit of five seconds would be too short.
  start(taken, std::chrono::seconds(12));
  const auto took = steady_clock::now() - t0;
  blocker.release();
  // The lower bound shows that the server kept trying the configured port for a while before it
  // moved; the upper bound keeps the search for a new port from dragging on.
  EXPECT_GE(took, milliseconds(5500));
  EXPECT_LT(took, milliseconds(9000));

  // The new port lies above the taken one by at most 19: for 40000 it must be one of 40001 to
  // 40019.
  EXPECT_GT(port_, taken);
  EXPECT_LE(port_, taken + 19);
  const std::vector<std::string> order = server_events(app_);
  ASSERT_EQ(order.size(), 3u);
  // Compares only the text up to the opening parenthesis; what follows it is left open.
  EXPECT_EQ(order[0].rfind("rozid://server-error \"포트 " + std::to_string(taken) + " 를 다른 프로그램이 쓰고 있어요(", 0), 0u)
      << order[0];
  EXPECT_EQ(order[1], "rozid://server-moved " + std::to_string(port_));
  EXPECT_EQ(order[2], "rozid://server-ok " + std::to_string(port_));
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    EXPECT_EQ(core_.settings.port, port_);
  }
  {
    std::lock_guard<std::mutex> lock(core_.server_error_mu);
    EXPECT_FALSE(core_.server_error.has_value());
  }
  // The port must be changed in the settings in memory and also in the file, which is read afresh
  // here, so that a later start uses the port that was moved to.
  EXPECT_EQ(load_config(dir_.path()).port, port_);
  auto ok = local_get(port_, "/health", 5000);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->body, "velmora ok");
}

// The taken port is said at once, not after six seconds of silence, and
// bound as soon as it is let go: no move, nothing saved.
TEST_F(HookServerTest, ATakenPortIsReportedAtOnceAndTakenWhenFreed) {
  const uint16_t taken = free_port();
  PortBlocker blocker(taken);
  ASSERT_TRUE(blocker.ok());
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.port = taken;
  }
  // Built by hand because start() asserts that server-ok arrives, and it cannot while the blocker
  // holds the port.
  server_ = std::make_unique<HookServer>(core_, app_, 2, &chats_);
  server_->start(taken);
  ASSERT_TRUE(eventually([&] { return !app_.events_named("rozid://server-error").empty(); }, milliseconds(300)));
  {
    std::lock_guard<std::mutex> lock(core_.server_error_mu);
    ASSERT_TRUE(core_.server_error.has_value());
    EXPECT_NE(core_.server_error->find(std::to_string(taken)), std::string::npos) << *core_.server_error;
  }
  // Long enough for attempts to fail, yet well short of the 5.5 seconds the test above allows as
  // the earliest move. Releasing much later could let the server move away, and port() would no
  // longer equal taken.
  std::this_thread::sleep_for(milliseconds(1200));
  blocker.release();
  ASSERT_TRUE(eventually([&] { return !app_.events_named("rozid://server-ok").empty(); }, milliseconds(1500)));
  EXPECT_EQ(server_->port(), taken);
  EXPECT_TRUE(app_.events_named("rozid://server-moved").empty());
  std::lock_guard<std::mutex> lock(core_.server_error_mu);
  EXPECT_FALSE(core_.server_error.has_value());
}

// When the installed hooks cannot follow to a free port nearby, the server
// stays with the configured port (settings untouched) and keeps trying it;
// retry_now() tries at once instead of after the two-second pause.
TEST_F(HookServerTest, AMoveTheHooksCannotFollowIsNotMadeAndTheConfiguredPortIsTriedOn) {
  const uint16_t taken = free_port();
  PortBlocker blocker(taken);
  ASSERT_TRUE(blocker.ok());
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.port = taken;
  }
  std::atomic<int> moves{0};
  // This mover replaces the real one and always fails, so the server finds a free port but may not
  // switch to it. It also checks that the move starts from the configured port.
  server_ = std::make_unique<HookServer>(core_, app_, 2, &chats_, &cost_, [&](uint16_t from, uint16_t to) {
    ++moves;
    EXPECT_EQ(from, taken);
    return Status::Err("settings.json: Read-only file system");
  });
  EXPECT_FALSE(server_->retry_now()) << "nothing waits yet";
  server_->start(taken);
  // Waits for the message about the hooks, which comes only once the retries are over; the earlier
  // error about the taken port does not satisfy the search. The lock is taken anew for each poll,
  // so the server can store its error between polls.
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> lock(core_.server_error_mu);
        return core_.server_error && core_.server_error->find("훅을 포트") != std::string::npos;
      },
      std::chrono::seconds(9)));
  EXPECT_EQ(moves.load(), 1);
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    EXPECT_EQ(core_.settings.port, taken);
  }
  EXPECT_EQ(load_config(dir_.path()).port, taken) << "the failed move was left saved";
  EXPECT_TRUE(app_.events_named("rozid://server-ok").empty());
  EXPECT_TRUE(app_.events_named("rozid://server-moved").empty());
  // The mover's own error text must reach the last event, so that the user is told why the move
  // failed.
  const std::string last_error = app_.events_named("rozid://server-error").back().payload;
  EXPECT_NE(last_error.find("Read-only file system"), std::string::npos) << last_error;

  blocker.release();
  // retry_now() returns false when nothing is waiting, as before start() above. It is polled
  // because the server may be between two pauses at the first call.
  ASSERT_TRUE(eventually([&] { return server_->retry_now(); }, milliseconds(500)));
  const auto asked = steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !app_.events_named("rozid://server-ok").empty(); }, milliseconds(3000)));
  // One second is half of the pause between attempts.
  EXPECT_LT(steady_clock::now() - asked, milliseconds(1000)) << "the retry waited out its pause";
  EXPECT_EQ(server_->port(), taken);
  auto ok = local_get(taken, "/health", 5000);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->body, "velmora ok");
}

TEST_F(HookServerTest, RetryWhileServingDoesNothing) {
  start();
  retry_server(core_, app_);
  std::this_thread::sleep_for(milliseconds(100));
  // start() has already waited for one server-ok, so a second one would mean that the retry
  // started the server again.
  EXPECT_EQ(app_.events_named("rozid://server-ok").size(), 1u);
  std::lock_guard<std::mutex> lock(core_.server_error_mu);
  EXPECT_FALSE(core_.server_error.has_value());
}

TEST_F(HookServerTest, HookEventIsAppliedAndAnsweredEmpty) {
  start();
  auto res = post(R"({"hook_event_name":"UserPromptSubmit","session_id":"s-ev","cwd":"/w/proj"})");
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  auto list = sessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "s-ev");
  EXPECT_EQ(list[0].status, AdventurerStatus::kQuesting);
  // The state event is looked for only after the tray worker has gone idle, because the HTTP reply
  // alone does not show that the event has been sent.
  ASSERT_TRUE(core_.tray_worker.wait_idle(std::chrono::seconds(5)));
  EXPECT_FALSE(app_.events_named("rozid://state").empty());
}

TEST_F(HookServerTest, StatuslineRouteAnswersEmpty) {
  start();
  // The second argument takes the agent's place in the path, giving /tessark/statusline@work/
  // followed by the token, so the same helper reaches this route.
  auto res = post(R"({"rate_limits":{}})", "statusline@work");
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_TRUE(sessions().empty());
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// True once the server closed `fd` (a read finds the end), within `limit`.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  // The deadline is fixed once and each poll gets only what is left of it, so a server that keeps
  // sending data cannot stretch the wait. A remainder under one millisecond rounds down to 0 and
  // counts as expired.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly end and a negative value an error such as a reset; both count as closed.
    // Data that arrives first is dropped and the loop goes on.
    if (n <= 0) return true;
  }
}

// A silent connection gives its descriptor back after a few seconds; one that
// has begun its request keeps the full read time and is served.
TEST_F(HookServerTest, SilentConnectionsCloseSoonButABegunRequestMayFinish) {
  start();
  RawConn silent_conn(port_), begun_conn(port_);
  const int silent = silent_conn.fd();
  const int begun = begun_conn.fd();
  ASSERT_GE(silent, 0);
  ASSERT_GE(begun, 0);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  // Sends just "GET /", enough to count as a begun request but not a complete request line.
  ASSERT_EQ(::send(begun, request.data(), 5, MSG_NOSIGNAL), 5);
  const auto t0 = std::chrono::steady_clock::now();
  // This wait also serves the other connection: by the time the silent one is closed, after 4 to 8
  // seconds, the begun one has outlived the limit for silence and must still accept the rest of
  // its request.
  EXPECT_TRUE(closed_by_server(silent, std::chrono::milliseconds(8000)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000));
  ASSERT_EQ(::send(begun, request.data() + 5, request.size() - 5, MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size() - 5));
  char buf[256] = {};
  pollfd p{begun, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  const ssize_t n = ::recv(begun, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 12);
  EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 200");
}

// Bytes a held caller sends are read and dropped; the hold stays until its
// decision, and the connection closes after the answer, since what followed
// the request cannot be read as one.
TEST_F(HookServerTest, AHeldCallerThatKeepsTalkingIsAnsweredThenClosed) {
  start();
  RawConn talker(port_);
  const int fd = talker.fd();
  ASSERT_GE(fd, 0);
  // Asks for keep-alive outright, so the close checked at the end happens in spite of the caller's
  // wish.
  const std::string req = raw_post(port_, hook_path(), bash_request("s-talk"), "Connection: keep-alive\r\n");
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Waiter ids count up from 1 in a fresh Core, so this hold is 1 and the flooding one below is 2.
  ASSERT_TRUE(eventually([&] { return has_waiter(1); }));
  const std::string noise(1000, 'z');
  ASSERT_EQ(::send(fd, noise.data(), noise.size(), MSG_NOSIGNAL), static_cast<ssize_t>(noise.size()));
  // Leaves time for the noise to be read, so the next check sees the hold after the bytes arrived
  // and not before.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(has_waiter(1));
  ASSERT_TRUE(decide(core_, app_, 1, DecisionKind::kAllow, "app").ok());
  std::string got;
  const auto end = steady_clock::now() + milliseconds(5000);
  bool closed = false;
  // Collects the answer until the server closes or five seconds pass. A poll that times out after
  // 200 ms only leads back to the deadline check, so a slow answer is not taken for a close.
  while (steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(got.find("\"behavior\":\"allow\""), std::string::npos) << got;
  EXPECT_TRUE(closed);

  // A caller that sends more than a hold will read is counted as gone.
  RawConn flood_conn(port_);
  const int flood = flood_conn.fd();
  const std::string req2 = raw_post(port_, hook_path(), bash_request("s-flood"));
  ASSERT_EQ(::send(flood, req2.data(), req2.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req2.size()));
  ASSERT_TRUE(eventually([&] { return has_waiter(2); }));
  // Goes 4096 bytes past the limit. No decision is made for this hold, so it can end only because
  // of the bytes sent.
  const std::string lots(kHeldPeerByteLimit + 4096, 'q');
  ASSERT_EQ(::send(flood, lots.data(), lots.size(), MSG_NOSIGNAL), static_cast<ssize_t>(lots.size()));
  EXPECT_TRUE(eventually([&] { return !has_waiter(2); }));
  EXPECT_TRUE(eventually([&] { return journal_size() == 2; }));
  // The allowed request was recorded first, so the last entry belongs to the flood; it ends with
  // the same result as a caller that hung up.
  EXPECT_EQ(journal().back().result.value_or(""), "closed");
}

}  // namespace
}  // namespace velmora::test
