// The app's one outward HTTP client against loopback stand-ins: bodies for
// every method, the reply's status and headers, the plain-http rule,
// redirects, caps, TLS verification and the connect-to seam.
#include "service/https.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.h"
#include "support/stub_http_server.h"
#include "support/tls_front.h"
#include "util/read_padding.h"

namespace velmora {
namespace {

// Starts most plain-http tests here. The loopback flag has to be set because https_call answers
// kPlainHttp without it, even for 127.0.0.1. The five-second limit keeps a hung stub from stalling
// the run. Tests adjust the returned copy, for example lowering max_bytes or timeout_s, before the
// call.
HttpsRequest plain_to(const StubHttpServer& server, const std::string& path, const std::string& method = "GET") {
  HttpsRequest r;
  r.method = method;
  r.url = server.url(path);
  r.allow_loopback_http = true;
  r.timeout_s = 5;
  return r;
}

TEST(HttpsCall, EveryMethodCarriesItsBody) {
  // Echoing method and body turns the reply into proof of what arrived. PUT alone gets 201, so a
  // client that reported a fixed 200 would fail.
  StubHttpServer server([](const StubRequest& r) {
    StubReply reply;
    reply.status = r.method == "PUT" ? 201 : 200;
    reply.body = r.method + " " + r.body;
    return reply;
  });
  // GET, DELETE and POST appear with an empty body and DELETE also with a full one, since a client
  // tends to treat these cases separately. The 200000-byte PATCH checks that a long body arrives
  // whole.
  const struct {
    const char* method;
    std::string body;
  } rows[] = {{"GET", ""},    {"POST", R"({"a":1})"}, {"PUT", R"({"iv":"x","blob":"y"})"},
              {"DELETE", ""}, {"DELETE", "gone"},     {"PATCH", std::string(200000, 'p')},
              {"POST", ""}};
  for (const auto& row : rows) {
    HttpsRequest req = plain_to(server, "/v1/rooms/r", row.method);
    req.body = row.body;
    req.headers = {{"content-type", "application/json"}, {"x-room-token", "t0ken"}};
    const HttpsReply reply = https_call(req);
    // Fatal, because the status and body checks below mean nothing once the transport has failed.
    ASSERT_TRUE(reply.transport_ok()) << row.method << ": " << reply.detail;
    EXPECT_EQ(reply.status, std::string(row.method) == "PUT" ? 201 : 200);
    EXPECT_EQ(reply.body, std::string(row.method) + " " + row.body) << row.method;
  }
  const std::vector<StubRequest> seen = server.requests();
  // Seven rows must give exactly seven requests, so a silent retry would show up here. It is fatal
  // because the loop below indexes rows by the position in seen.
  ASSERT_EQ(seen.size(), std::size(rows));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, rows[i].method);
    EXPECT_EQ(seen[i].body, rows[i].body) << rows[i].method;
    EXPECT_EQ(seen[i].header("x-room-token"), "t0ken");
    EXPECT_EQ(seen[i].header("content-type"), "application/json");
    EXPECT_EQ(seen[i].header("user-agent"), app_user_agent());
    EXPECT_EQ(seen[i].header("expect"), "") << "no 100-continue wait";
  }
  // A body without a named type goes out without curl's form type.
  HttpsRequest untyped = plain_to(server, "/x", "POST");
  untyped.body = "raw";
  ASSERT_TRUE(https_call(untyped).transport_ok());
  EXPECT_EQ(server.requests().back().header("content-type"), "");
}

TEST(HttpsCall, ReportsTheFinalStatusAndHeaders) {
  // Any path other than /moved and /gone gets the 201, including /push and the /there that the
  // redirect points to. A followed redirect would therefore be answered, and would show in the
  // request count.
  StubHttpServer server([](const StubRequest& r) {
    StubReply reply;
    if (r.path == "/moved") {
      reply.status = 302;
      reply.headers = {{"Location", "/there"}, {"X-Step", "first"}};
    } else if (r.path == "/gone") {
      reply.status = 410;
      reply.body = R"({"error":"expired"})";
    } else {
      reply.status = 201;
      // The TTL field is sent in upper case with spaces around its value. The test looks it up as
      // "ttl" and expects "60", which pins both lower-case lookup and trimming.
      reply.headers = {{"Location", "https://push.example/m/1"}, {"X-Step", "second"}, {"TTL", " 60 "}};
    }
    return reply;
  });
  const HttpsReply created = https_call(plain_to(server, "/push", "POST"));
  ASSERT_TRUE(created.transport_ok()) << created.detail;
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.header("location"), "https://push.example/m/1");
  EXPECT_EQ(created.header("ttl"), "60");
  EXPECT_EQ(created.header("x-absent"), "");

  // An HTTP error is still a complete reply: the 410 and its JSON body reach the caller just as a
  // success would.
  const HttpsReply gone = https_call(plain_to(server, "/gone"));
  EXPECT_EQ(gone.status, 410);
  EXPECT_EQ(gone.body, R"({"error":"expired"})");

  // Redirects are not followed unless asked: the caller sees the 302 itself.
  const HttpsReply moved = https_call(plain_to(server, "/moved"));
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("x-step"), "first");
  // The three are /push, /gone and /moved. A fourth would mean that the client had gone on to
  // /there.
  EXPECT_EQ(server.requests().size(), 3u);
  // Asked, a redirect must stay on TLS: this one leads to plain http.
  HttpsRequest follow = plain_to(server, "/moved");
  follow.follow_redirects = true;
  const HttpsReply refused = https_call(follow);
  EXPECT_FALSE(refused.transport_ok());
  // The 302 did arrive on this call, but its fields must not remain in a reply that ended as a
  // failure. The count below rises by one, from 3 to 4: /moved was asked again and /there was not.
  EXPECT_TRUE(refused.headers.empty());
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpsCall, FollowsRedirectsOnTlsWhenAskedAndKeepsTheLastHeaders) {
  StubHttpServer backend([](const StubRequest& r) {
    StubReply reply;
    if (r.path == "/old") {
      reply.status = 301;
      // A relative Location is resolved against the address just asked, so /new stays on the
      // front's https address and satisfies the TLS-only rule for redirects.
      reply.headers = {{"Location", "/new"}, {"X-Step", "first"}};
    } else {
      reply.headers = {{"X-Step", "second"}};
      reply.body = "here";
    }
    return reply;
  });
  test::TlsFront front(backend);
  ASSERT_EQ(front.error(), "");
  EnvGuard env{"VELMORA_CA_FILE"};
  // Has to be set before the call: the front's certificate verifies against this CA file and would
  // be refused without it.
  env.set("VELMORA_CA_FILE", front.ca_file());
  HttpsRequest req;
  req.url = front.url("/old");
  req.follow_redirects = true;
  const HttpsReply reply = https_call(req);
  ASSERT_TRUE(reply.transport_ok()) << reply.detail;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "here");
  EXPECT_EQ(reply.header("x-step"), "second");
  EXPECT_EQ(reply.header("location"), "") << "the redirect's own fields are dropped";
  // Counts the raw list because a lookup by name yields one value and would hide a leftover
  // "first" from the 301. The stored names are compared in lower case.
  EXPECT_EQ(
      std::count_if(reply.headers.begin(), reply.headers.end(), [](const auto& kv) { return kv.first == "x-step"; }),
      1);
}

TEST(HttpsCall, TlsIsAlwaysVerified) {
  StubHttpServer backend(StubReply{200, {}, "ok"});
  test::TlsFront front(backend);
  ASSERT_EQ(front.error(), "");
  EnvGuard env{"VELMORA_CA_FILE"};
  HttpsRequest req;
  // One request object serves both calls and only VELMORA_CA_FILE changes between them, so the
  // different outcomes can come from nothing but the trusted CA.
  req.url = front.url("/");
  env.set("VELMORA_CA_FILE", "");
  const HttpsReply untrusted = https_call(req);
  // A failed certificate check is reported as a connect fault, the same value that a refused port
  // gives.
  EXPECT_EQ(untrusted.fault, TransportFault::kConnect);
  env.set("VELMORA_CA_FILE", front.ca_file());
  const HttpsReply trusted = https_call(req);
  ASSERT_TRUE(trusted.transport_ok()) << trusted.detail;
  EXPECT_EQ(trusted.body, "ok");
  // The certificate names 127.0.0.1 and localhost, not another host name.
  req.url = "https://127.0.0.2:" + std::to_string(front.port()) + "/";
  EXPECT_FALSE(https_call(req).transport_ok());
  // Three calls, one request: the two that failed verification ended before any HTTP was sent to
  // the backend.
  EXPECT_EQ(backend.requests().size(), 1u);
}

TEST(HttpsCall, PlainHttpOnlyToThisMachineAndOnlyWhenAsked) {
  StubHttpServer server(StubReply{200, {}, "ok"});
  HttpsRequest req = plain_to(server, "/");
  // The address is loopback, yet without the flag it is refused. Both conditions must hold.
  req.allow_loopback_http = false;
  EXPECT_EQ(https_call(req).fault, TransportFault::kPlainHttp);
  req.allow_loopback_http = true;
  // This host name merely begins with 127.0.0.1. A bare prefix comparison would let it through and
  // send plain http to another machine.
  req.url = "http://127.0.0.1.nip.example:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(https_call(req).fault, TransportFault::kPlainHttp);
  req.url = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_EQ(https_call(req).fault, TransportFault::kPlainHttp) << "the rule's scheme is lower case";
  req.url = "http://localhost:" + std::to_string(server.port()) + "/";
  EXPECT_TRUE(https_call(req).transport_ok());
  EXPECT_EQ(server.requests().size(), 1u) << "a refused address is never asked";
}

TEST(HttpsCall, LimitsAndMalformedRequests) {
  StubHttpServer server([](const StubRequest& r) {
    StubReply reply;
    // /big and /big-unsized send the same 5000 bytes, the second without a length. A cap that
    // trusted the announced size would miss the second, so received bytes have to be counted too.
    if (r.path == "/big") reply.body = std::string(5000, 'b');
    if (r.path == "/big-unsized") {
      reply.body = std::string(5000, 'b');
      reply.no_length = true;
    }
    if (r.path == "/slow") reply.delay_ms = 2500;
    // The value alone fills kMaxReplyHeaderBytes, so together with its name and the status line
    // the header block is certain to pass the limit.
    if (r.path == "/headers") reply.headers = {{"X-Fill", std::string(kMaxReplyHeaderBytes, 'h')}};
    return reply;
  });
  for (const char* path : {"/big", "/big-unsized"}) {
    HttpsRequest req = plain_to(server, path);
    // 5000 bytes against 4096. The message names the limit of this request, not the size of the
    // reply.
    req.max_bytes = 4096;
    const HttpsReply reply = https_call(req);
    EXPECT_EQ(reply.fault, TransportFault::kTooLarge) << path;
    EXPECT_EQ(reply.detail, "the reply is larger than 4096 bytes") << path;
  }
  EXPECT_EQ(https_call(plain_to(server, "/headers")).fault, TransportFault::kTooLarge);
  HttpsRequest slow = plain_to(server, "/slow");
  // The stub waits 2500 ms and the client gives up after 1000 ms, leaving a wide margin on a busy
  // machine. The connection was made by then, so connected is true, unlike the refused port at the
  // end of this test.
  slow.timeout_s = 1;
  const HttpsReply late = https_call(slow);
  EXPECT_EQ(late.fault, TransportFault::kTimeout);
  EXPECT_TRUE(late.connected);

  // Taken before the malformed requests and compared after them, to show that none of the three
  // reached the server.
  const std::size_t asked = server.requests().size();
  HttpsRequest bad = plain_to(server, "/");
  // A CR LF inside a value would end this header line and begin a second one of the value's
  // choosing, so the whole request is refused. The next case has a space in the header name.
  bad.headers = {{"x-token", "a\r\nx-evil: 1"}};
  EXPECT_EQ(https_call(bad).fault, TransportFault::kBadAddress);
  bad.headers = {{"x token", "a"}};
  EXPECT_EQ(https_call(bad).fault, TransportFault::kBadAddress);
  // Cleared so that the method is the one malformed part left and must cause the refusal by
  // itself.
  bad.headers = {};
  bad.method = "GET /x HTTP/1.1\r\n";
  EXPECT_EQ(https_call(bad).fault, TransportFault::kBadAddress);
  EXPECT_EQ(server.requests().size(), asked);

  HttpsRequest nowhere;
  // With no listener on the port the connection is refused at once: a connect fault, and connected
  // stays false.
  nowhere.url = "http://127.0.0.1:" + std::to_string(StubHttpServer::unused_port()) + "/";
  nowhere.allow_loopback_http = true;
  const HttpsReply refused = https_call(nowhere);
  EXPECT_EQ(refused.fault, TransportFault::kConnect);
  EXPECT_FALSE(refused.connected);
}

TEST(HttpsCall, ConnectToSendsANamedHostToAStandInHere) {
  // Replies with the Host header it received, so the body tells which name the client asked for,
  // whatever address it connected to.
  StubHttpServer backend([](const StubRequest& r) { return StubReply{201, {}, r.header("host")}; });
  // The certificate has to cover this name too. Connect-to changes where the socket goes, while
  // verification still uses the host in the URL.
  test::TlsFront front(backend, {"push.velmora.test"});
  ASSERT_EQ(front.error(), "");
  EnvGuard env{"VELMORA_CA_FILE", "VELMORA_CONNECT_TO"};
  env.set("VELMORA_CA_FILE", front.ca_file());
  HttpsRequest req;
  req.method = "POST";
  req.url = "https://push.velmora.test/send/abc";
  req.body = "x";
  req.timeout_s = 5;

  // Off unless set: the name does not resolve.
  env.set("VELMORA_CONNECT_TO", "");
  EXPECT_FALSE(https_call(req).transport_ok());

  // Entries are separated by commas, each holding the host and port asked for and then the address
  // and port to use. The first is for another host and must be passed over. Port 443 matches
  // because the URL names no port.
  env.set("VELMORA_CONNECT_TO",
          "other.test:443:127.0.0.1:1,push.velmora.test:443:127.0.0.1:" + std::to_string(front.port()));
  const HttpsReply reply = https_call(req);
  ASSERT_TRUE(reply.transport_ok()) << reply.detail;
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "push.velmora.test") << "the request still names the host it was meant for";

  // An entry that leads away from this machine is ignored.
  env.set("VELMORA_CONNECT_TO", "push.velmora.test:443:192.0.2.1:" + std::to_string(front.port()));
  EXPECT_FALSE(https_call(req).transport_ok());
  EXPECT_EQ(backend.requests().size(), 1u);
}

// A thread's calls to one server share a connection, which no child may
// inherit; another thread has its own; a connection the server dropped after
// its reply is opened anew; and nothing of one call (method, body, headers)
// goes out with the next.
TEST(HttpsCall, KeepsItsConnectionBetweenCallsOfOneThread) {
  // Atomic because the test changes it while the stub's handler reads it on a server thread.
  std::atomic<bool> drop{false};
  StubHttpServer server(
      [&drop](const StubRequest& r) {
        StubReply reply;
        reply.body = r.method + " " + r.body;
        reply.drop_after_reply = drop.load();
        return reply;
      },
      /*concurrent=*/true, /*keep_alive=*/true);
  HttpsRequest put = plain_to(server, "/a", "PUT");
  put.body = "first";
  put.headers = {{"x-only-once", "1"}};
  const HttpsReply first = https_call(put);
  ASSERT_TRUE(first.transport_ok()) << first.detail;
  EXPECT_EQ(first.body, "PUT first");
  EXPECT_GE(room_after(first.body), kReadPadding);  // read in place by the JSON readers

  // Held open now: a socket to the server, closed on exec like every other.
  bool kept = false;
  // Goes through every open descriptor of this process. getpeername fails for plain files and
  // unconnected sockets, and the family check drops other socket types, which leaves the IPv4
  // connections.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    // The port is stored in network byte order, hence ntohs. A match on any one descriptor is
    // enough.
    kept = kept || ntohs(peer.sin_port) == server.port();
  }
  EXPECT_TRUE(kept);

  EXPECT_EQ(https_call(plain_to(server, "/b")).body, "GET ");
  // Joined at once, so /c is recorded third and the indexes below stay fixed.
  std::thread([&server] { EXPECT_TRUE(https_call(plain_to(server, "/c")).transport_ok()); }).join();
  // Applies to /d alone: its reply arrives complete and the server then closes the connection. The
  // call to /e finds the kept connection dead and must still succeed.
  drop = true;
  EXPECT_TRUE(https_call(plain_to(server, "/d")).transport_ok());
  drop = false;
  const HttpsReply after = https_call(plain_to(server, "/e"));
  ASSERT_TRUE(after.transport_ok()) << after.detail;
  EXPECT_EQ(after.body, "GET ");

  const std::vector<StubRequest> seen = server.requests();
  // Indexes 0 to 4 are /a to /e in call order. Fatal, since the checks below read each position.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("x-only-once"), "");
  EXPECT_NE(seen[2].connection, seen[0].connection) << "another thread, another connection";
  // The first thread comes back to its own connection, although another thread called the same
  // server in between.
  EXPECT_EQ(seen[3].connection, seen[0].connection);
  EXPECT_NE(seen[4].connection, seen[3].connection) << "the dropped connection is not used again";
}

TEST(LoopbackHttpRule, Table) {
  const struct {
    const char* url;
    bool ok;
  } rows[] = {
      {"http://127.0.0.1", true},
      {"http://localhost", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:9/v6/latest/USD", true},
      {"http://127.0.0.1:80?x=1", true},
      {"http://localhost#frag", true},
      {"http://127.0.0.1:65535/", true},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:123456", false},
      {"http://127.0.0.1:80x", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost@evil.example", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://localhost.example", false},
      {"http://127.0.0.2", false},
      {"http://[::1]:80", false},
      {"HTTP://localhost", false},
      {"https://127.0.0.1", false},
      {"http:/127.0.0.1", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_loopback_http_url(r.url), r.ok) << r.url;
}

}  // namespace
}  // namespace velmora
