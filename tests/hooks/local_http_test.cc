/*
 * Runs the local HTTP client against a stub server and checks both ends of the exchange: the
 * response or error the client returns, and the request the stub recorded. Each client call takes
 * the port, the path and a limit in milliseconds. The last test opens no connection; it feeds text
 * to the URL parser, which yields a port and path or nothing.
 */
#include "hooks/local_http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/stub_http_server.h"

namespace velmora {
namespace {

TEST(HookClientHttp, ReadsStatusHeadersAndBodyInEveryFraming) {
  for (const bool chunked : {false, true}) {
    StubReply reply;
    reply.status = 404;
    reply.headers = {{"X-Mixed-Case", "  padded value "}, {"Set-Twice", "1"}, {"set-twice", "2"}};
    // 200,003 bytes, so the body is unlikely to arrive in one read; the distinct tail shows a body
    // cut short or joined in the wrong order.
    reply.body = std::string(200'000, 'z') + "end";
    reply.chunked = chunked;
    StubHttpServer server(reply);
    const Result<HttpResponse> r = local_get(server.port(), "/health", 5'000);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->header("x-mixed-case"), "padded value");
    EXPECT_EQ(r->header("X-MIXED-CASE"), "padded value");
    EXPECT_EQ(r->header("set-twice"), "1") << "first of repeated headers";
    EXPECT_FALSE(r->header("absent").has_value());
    EXPECT_EQ(r->body, reply.body) << (chunked ? "chunked" : "content-length");
    EXPECT_EQ(server.requests().at(0).method, "GET");
    EXPECT_EQ(server.requests().at(0).header("host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST(HookClientHttp, PostSendsBodyAndCallerHeaders) {
  StubHttpServer server(StubReply{});
  const std::string body(100'000, 'b');
  const Result<HttpResponse> r =
      local_post(server.port(), "/tessark/x/y", {{"content-type", "application/json"}}, body, 5'000);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  const StubRequest req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, body);
  EXPECT_EQ(req.header("content-length"), "100000");
  EXPECT_EQ(req.header("content-type"), "application/json");
}

TEST(HookClientHttp, DeadlineCoversTheWholeExchange) {
  StubReply slow;
  slow.delay_ms = 3'000;
  StubHttpServer server(slow);
  const auto start = std::chrono::steady_clock::now();
  // The limit is 200 ms against a stub delay of 3,000 ms. The 2,000 ms bound below leaves room for
  // a slow machine yet still fails a client that sits out the delay.
  const Result<HttpResponse> r = local_get(server.port(), "/health", 200);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok());
  EXPECT_LT(waited, std::chrono::milliseconds(2'000)) << "gave up long after the deadline";
}

TEST(HookClientHttp, RefusedConnectionAndBadRequestsAreErrors) {
  EXPECT_FALSE(local_get(StubHttpServer::unused_port(), "/", 1'000).ok());
  StubHttpServer server(StubReply{});
  EXPECT_FALSE(local_get(server.port(), "no-slash", 1'000).ok());
  EXPECT_FALSE(local_get(server.port(), "/a b", 1'000).ok());
  EXPECT_FALSE(local_post(server.port(), "/", {{"x", "a\r\nInjected: 1"}}, "", 1'000).ok());
  EXPECT_FALSE(local_get(0, "/", 1'000).ok());
  // The malformed path and header calls above used this server's live port, so an empty record
  // shows they were refused before a request went out, not answered with an error.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HookClientHttp, LoopbackUrlTable) {
  // Port limits are tested on both sides: 65535 parses, 65536 and 0 do not. A missing path becomes
  // "/", also in front of a bare query, and a fragment is dropped. In the "80@" row the text
  // before the at sign is user information, so the real host is the name after it.
  const struct {
    const char* url;
    std::optional<LoopbackUrl> expected;
  } cases[] = {
      {"http://127.0.0.1:47821/tessark/claude/tok", LoopbackUrl{47821, "/tessark/claude/tok"}},
      {"http://127.0.0.1:1", LoopbackUrl{1, "/"}},
      {"http://127.0.0.1:8080?x=1", LoopbackUrl{8080, "/?x=1"}},
      {"http://127.0.0.1:8080/p#frag", LoopbackUrl{8080, "/p"}},
      {"http://127.0.0.1:65535/", LoopbackUrl{65535, "/"}},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.1:/x", std::nullopt},
      {"http://127.0.0.1:80@evil.example/", std::nullopt},
      {"http://127.0.0.1:80/a b", std::nullopt},
      {"http://localhost:80/", std::nullopt},
      {"https://127.0.0.1:80/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_loopback_url(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace velmora
