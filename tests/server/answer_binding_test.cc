// Signed answers are bound to the request that asked: the server signs the
// hook client's nonce with the body, and a client prints only an answer
// signed for its own nonce, so an allow captured once is worth nothing to a
// process that later squats the port.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "config/settings.h"
#include "hooks/hook_client.h"
#include "hooks/signature.h"
#include "gate/decisions.h"
#include "server/server_fixture.h"
#include "support/stdio_capture.h"
#include "support/stub_http_server.h"
#include "util/fs.h"

namespace velmora::test {
namespace {

constexpr char kAllow[] =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";

class AnswerBindingTest : public ServerTest {
 protected:
  // Posts `body` with `headers`, waits for hold `id`, allows it and returns
  // the reply.
  Result<HttpResponse> allowed(const std::string& body, uint64_t id, HttpHeaders headers) {
    headers.emplace_back("content-type", "application/json");
    auto f = std::async(std::launch::async, [&, headers] {
      return local_post(port_, hook_path(), headers, body, 20'000);
    });
    EXPECT_TRUE(eventually([&] { return has_waiter(id); })) << "request " << id << " never held";
    EXPECT_TRUE(decide(core_, app_, id, DecisionKind::kAllow, "app").ok());
    return f.get();
  }
};

TEST_F(AnswerBindingTest, ServerSignsTheNonceWithTheBodyAndNothingWithoutOne) {
  start();
  const std::string nonce_a(32, 'a'), nonce_b = "0123456789abcdef0123456789abcdef";
  struct Row {
    const char* label;
    HttpHeaders headers;
    std::optional<std::string> signed_for;  // the nonce the signature must cover
  } rows[] = {
      {"a fresh nonce", {{"x-sorvane-nonce", nonce_a}}, nonce_a},
      {"another nonce, same body", {{"X-Sorvane-Nonce", nonce_b}}, nonce_b},
      {"the longest nonce", {{"x-sorvane-nonce", std::string(128, 'f')}}, std::string(128, 'f')},
      {"no nonce: an agent's own HTTP hook", {}, std::nullopt},
      {"upper-case hex", {{"x-sorvane-nonce", std::string(32, 'A')}}, std::nullopt},
      {"too short", {{"x-sorvane-nonce", std::string(31, 'a')}}, std::nullopt},
      {"too long", {{"x-sorvane-nonce", std::string(129, 'a')}}, std::nullopt},
      {"not hex", {{"x-sorvane-nonce", std::string(31, 'a') + "g"}}, std::nullopt},
      {"two nonces", {{"x-sorvane-nonce", nonce_a}, {"x-sorvane-nonce", nonce_b}}, std::nullopt},
  };
  uint64_t id = 1;
  std::set<std::string> signatures;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto res = allowed(bash_request("s-bind"), id++, row.headers);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    // The agent reads the decision from the body either way.
    EXPECT_EQ(res->body, kAllow);
    EXPECT_EQ(res->header("content-type").value_or(""), "application/json");
    const std::optional<std::string> sig = res->header(kSignatureHeader);
    if (!row.signed_for) {
      EXPECT_FALSE(sig.has_value()) << "a signature over the body alone can be replayed anywhere";
      continue;
    }
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(*sig, answer_signature(kSignKey, *row.signed_for, res->body));
    EXPECT_NE(*sig, hmac_sha256_hex(kSignKey, res->body));
    signatures.insert(*sig);
  }
  EXPECT_EQ(signatures.size(), 3u) << "the same allow must be signed apart for every nonce";
}

TEST_F(AnswerBindingTest, CapturedAllowReplayedBySquatterPrintsNothing) {
  start();
  // Someone with the token posts a harmless request of their own, gets it
  // allowed and keeps the signed answer, with and without a nonce of theirs.
  std::vector<Result<HttpResponse>> captured;
  captured.push_back(allowed(bash_request("s-thief", "ls"), 1, {{"x-sorvane-nonce", std::string(32, '7')}}));
  captured.push_back(allowed(bash_request("s-thief", "ls"), 2, {}));
  for (const auto& c : captured) {
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_EQ(c->body, kAllow);
  }
  server_.reset();  // the app stops; a squatter answers in its place

  TempDir home;
  const std::string victim = bash_request("s-victim", "rm -rf ~/work");
  const auto run_both_clients = [&](uint16_t port) {
    Settings s;
    s.port = port;
    s.token = kToken;
    s.sign_key = kSignKey;
    EXPECT_TRUE(write_file_atomic(join_path(home.path(), "config.json"), settings_to_json(s), 0600).ok());
    std::string printed;
    {
      InputFile in(victim);
      OutputCapture out;
      hook_sig_client(kSignKey, "http://127.0.0.1:" + std::to_string(port) + hook_path(), in.get(), out.get());
      printed += out.text();
    }
    {
      InputFile in(victim);
      OutputCapture out;
      hook_client(home.path(), "codex", in.get(), out.get());
      printed += out.text();
    }
    return printed;
  };

  for (const auto& c : captured) {
    StubReply replay;
    replay.body = c->body;
    replay.headers = {{"content-type", "application/json"}};
    if (auto sig = c->header(kSignatureHeader)) replay.headers.emplace_back(kSignatureHeader, *sig);
    StubHttpServer squatter(replay);
    EXPECT_EQ(run_both_clients(squatter.port()), "") << "replayed answer was printed";
    EXPECT_EQ(squatter.requests().size(), 2u);
  }

  // The same stand-in signing for each request's own nonce is believed: the
  // binding, not some other check, is what refused the replays.
  StubHttpServer honest([](const StubRequest& req) {
    StubReply r;
    r.body = kAllow;
    r.headers = {{kSignatureHeader, answer_signature(kSignKey, req.header(kNonceHeader), kAllow)}};
    return r;
  });
  EXPECT_EQ(run_both_clients(honest.port()), std::string(kAllow) + kAllow);
}

}  // namespace
}  // namespace velmora::test
