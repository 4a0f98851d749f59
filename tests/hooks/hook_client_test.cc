/*
 * Exercises the hook client end to end: an event goes in on a file standing for stdin, a stub HTTP
 * server on loopback answers, and the captured output shows whether the answer was accepted. Two
 * entry points are driven, one given a key and URL directly, the other reading port, token and key
 * from config.json in a data folder. The stub signs each answer for the nonce of the request it
 * received, so tests can spoil one property at a time. A refusal shows as empty output, and the
 * stub's request log tells whether anything was sent at all.
 */
#include "hooks/hook_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/data_dir.h"
#include "config/settings.h"
#include "hooks/hook_context.h"
#include "hooks/signature.h"
#include "support/env_guard.h"
#include "support/stdio_capture.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace velmora {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kToken = "feedfacefeedfacefeedfacefeedface";
constexpr const char* kEvent = "{\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"Bash\"}";
constexpr const char* kAnswer =
    "{\"hookSpecificOutput\":{\"hookEventName\":\"PermissionRequest\",\"decision\":{\"behavior\":"
    "\"allow\"}}}";

using Tweak = std::function<void(StubReply&, const StubRequest&)>;

// A stub answer like the app's: `body` signed for the request's own nonce,
// then changed by `tweak`.
StubHttpServer::Handler signed_reply(const std::string& body, const std::string& key = kKey,
                                     Tweak tweak = {}) {
  // Captures by copy, because the handler runs later, when the string arguments, often
  // temporaries, are gone.
  return [=](const StubRequest& req) {
    StubReply r;
    r.body = body;
    // The signature must stay the second header: the tweaks below reach it as headers[1] or by
    // pop_back().
    r.headers = {{"content-type", "application/json"},
                 {kSignatureHeader, answer_signature(key, req.header(kNonceHeader), body)}};
    // The tweak runs after signing, so a changed status or framing still carries a signature that
    // matches the body, while a tweak of headers[1] spoils only the signature.
    if (tweak) tweak(r, req);
    return r;
  };
}

// Runs the signed client against `url` with `input` on its stdin.
std::string run_sig(const std::string& key, const std::string& url, const std::string& input = kEvent) {
  InputFile in(input);
  OutputCapture out;
  hook_sig_client(key, url, in.get(), out.get());
  return out.text();
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and the
// calling test carries on without a usable config.
void write_config(const std::string& data_dir, uint16_t port, const std::string& sign_key,
                  uint64_t wait_secs = 0) {
  Settings s;
  s.port = port;
  s.token = kToken;
  s.sign_key = sign_key;
  s.wait_secs = wait_secs;
  ASSERT_TRUE(ensure_dir(data_dir, 0700).ok());
  // The file holds the same token and key that the tests compare against, so a route built from it
  // must end in kToken.
  ASSERT_TRUE(write_file_atomic(join_path(data_dir, "config.json"), settings_to_json(s), 0600).ok());
}

struct ReplyCase {
  const char* label;
  StubHttpServer::Handler reply;
  // Exact expected output, byte for byte; an empty string means the reply must be refused.
  std::string printed;
};

// Each case differs from the accepted reply in one respect, so a failing label names the rule that
// broke. The empty and white-space bodies carry correct signatures, which shows that a valid
// signature alone is not enough to get a body printed.
TEST(HookClient, SignedClientPrintsOnlyAValidLowerCaseSignedBody) {
  const std::string padded = "  \n" + std::string(kAnswer) + "\n\t ";
  const auto upper = [](StubReply& r, const StubRequest&) {
    for (char& c : r.headers[1].second) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  const auto missing = [](StubReply& r, const StubRequest&) { r.headers.pop_back(); };
  const auto header_case = [](StubReply& r, const StubRequest&) { r.headers[1].first = "X-Sorvane-Sig"; };
  // Builds a tweak for a given code; the table uses it on both sides of the limit, with 399
  // accepted and 403 refused.
  const auto status = [](int code) { return [code](StubReply& r, const StubRequest&) { r.status = code; }; };
  const auto chunked = [](StubReply& r, const StubRequest&) { r.chunked = true; };
  const auto until_close = [](StubReply& r, const StubRequest&) { r.no_length = true; };
  const auto dropped = [](StubReply& r, const StubRequest&) { r.close_without_reply = true; };
  // Correct key and body but no nonce in the signed data. Accepting this would let one answer
  // serve for any request.
  const auto body_only = [](StubReply& r, const StubRequest&) { r.headers[1].second = hmac_sha256_hex(kKey, r.body); };
  // The nonce is freshly made and well formed, so the refusal can come only from its not being the
  // one this request sent.
  const auto other_nonce = [](StubReply& r, const StubRequest&) {
    r.headers[1].second = answer_signature(kKey, new_request_nonce(), r.body);
  };
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this body fails as text although its
  // signature is right.
  const std::string not_text = "{\"a\":\"\xff\xfe\"}";

  const std::vector<ReplyCase> cases = {
      {"valid signature: body printed", signed_reply(kAnswer), kAnswer},
      {"surrounding white space is printed as received, no line feed added", signed_reply(padded), padded},
      {"header name in any case", signed_reply(kAnswer, kKey, header_case), kAnswer},
      {"chunked body is signed over its decoded bytes", signed_reply(kAnswer, kKey, chunked), kAnswer},
      {"body delimited by the connection's end", signed_reply(kAnswer, kKey, until_close), kAnswer},
      {"status below 400 is not an error", signed_reply(kAnswer, kKey, status(399)), kAnswer},
      {"upper-case hex signature", signed_reply(kAnswer, kKey, upper), ""},
      {"signature header missing", signed_reply(kAnswer, kKey, missing), ""},
      {"signed with another key", signed_reply(kAnswer, "another-key-456789abcdef"), ""},
      {"signed over the body alone", signed_reply(kAnswer, kKey, body_only), ""},
      {"signed for another request's nonce", signed_reply(kAnswer, kKey, other_nonce), ""},
      {"empty body, correctly signed", signed_reply(""), ""},
      {"white-space body, correctly signed", signed_reply(" \r\n\t"), ""},
      {"status 403", signed_reply(kAnswer, kKey, status(403)), ""},
      {"status 500", signed_reply(kAnswer, kKey, status(500)), ""},
      {"body that is not UTF-8", signed_reply(not_text), ""},
      {"connection closed without a reply", signed_reply(kAnswer, kKey, dropped), ""},
  };
  for (const ReplyCase& c : cases) {
    // A new stub per case starts the request log at zero. The count of one below then also shows
    // that a refused or dropped reply is not retried.
    StubHttpServer server(c.reply);
    EXPECT_EQ(run_sig(kKey, server.url("/tessark/claude/" + std::string(kToken))), c.printed) << c.label;
    EXPECT_EQ(server.requests().size(), 1u) << c.label;
  }
}

// Sends two requests through the direct client and one through the config-based client, so both
// entry points are held to the same nonce rule. Each answer must also be printed, which ties the
// recorded nonce to the one the client checks against.
TEST(HookClient, EveryRequestCarriesAFreshNonce) {
  TempDir tmp;
  StubHttpServer server(signed_reply(kAnswer));
  write_config(tmp.path(), server.port(), kKey);
  EXPECT_EQ(run_sig(kKey, server.url("/tessark/claude/" + std::string(kToken))), kAnswer);
  EXPECT_EQ(run_sig(kKey, server.url("/tessark/claude/" + std::string(kToken))), kAnswer);
  InputFile in(kEvent);
  OutputCapture out;
  hook_client(tmp.path(), "codex", in.get(), out.get());
  EXPECT_EQ(out.text(), kAnswer);
  const std::vector<StubRequest> reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // A set drops duplicates, so three requests with one repeated nonce would leave a size of 2.
  std::set<std::string> seen;
  for (const StubRequest& r : reqs) {
    const std::string nonce = r.header(kNonceHeader);
    EXPECT_EQ(nonce.size(), 32u) << nonce;
    EXPECT_TRUE(is_valid_nonce(nonce)) << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 3u) << "a nonce was reused";
}

TEST(HookClient, SignedClientPostsStdinAsJsonToTheGivenPath) {
  StubHttpServer server(signed_reply(kAnswer));
  const std::string path = "/tessark/claude@work/" + std::string(kToken);
  EXPECT_EQ(run_sig(kKey, server.url(path)), kAnswer);
  ASSERT_EQ(server.requests().size(), 1u);
  const StubRequest req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, path);
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, kEvent);

  // Input that is not UTF-8 is sent as an empty body.
  run_sig(kKey, server.url(path), "{\"x\":\"\xc3\x28\"}");
  // In the input above, 0xc3 opens a two-byte sequence but 0x28 cannot continue it. The request
  // still goes out, so the count rises to 2 and only the body is emptied.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].body, "");
}

// All of these must be turned down before any connection is made. In the user info case the real
// host is example.com, since everything before the @ is user name and password; a plain prefix
// comparison would miss that. The 15-byte key falls just short of the accepted length, and the
// flag taken as key is shorter still.
TEST(HookClient, SignedClientContactsOnlyLoopbackUrlsWithAUsableKey) {
  StubHttpServer server(signed_reply(kAnswer));
  const std::string port = std::to_string(server.port());
  struct Refused {
    const char* label;
    std::string key;
    std::string url;
  };
  const std::vector<Refused> cases = {
      {"localhost instead of 127.0.0.1", kKey, "http://localhost:" + port + "/tessark/claude/t"},
      {"https scheme", kKey, "https://127.0.0.1:" + port + "/tessark/claude/t"},
      {"upper-case scheme", kKey, "HTTP://127.0.0.1:" + port + "/tessark/claude/t"},
      {"another host sharing the prefix", kKey, "http://127.0.0.1.example.com:" + port + "/x"},
      {"user info after the prefix", kKey, "http://127.0.0.1:" + port + "@example.com/x"},
      {"empty url", kKey, ""},
      {"prefix alone", kKey, "http://127.0.0.1:"},
      {"15-byte key", "0123456789abcde", server.url("/tessark/claude/t")},
      {"the flag taken as key", "--hook-url", server.url("/tessark/claude/t")},
      {"line break in the path", kKey, server.url("/x\r\nX-Injected: 1")},
  };
  for (const Refused& c : cases) {
    EXPECT_EQ(run_sig(c.key, c.url), "") << c.label;
  }
  // Empty output alone would not prove this, because a refused answer also prints nothing; the log
  // shows that no request reached the stub.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HookClient, SignedClientPrintsNothingWhenTheAppIsDown) {
  const uint16_t port = StubHttpServer::unused_port();
  EXPECT_EQ(run_sig(kKey, "http://127.0.0.1:" + std::to_string(port) + "/tessark/claude/t"), "");
}

TEST(HookClient, ConfigMarkerReadsTheSigningKeyFromTheDataFolder) {
  TempDir tmp;
  EnvGuard env({"XDG_DATA_HOME"});
  // Must come before the first resolve_data_dir(), which would otherwise point outside the
  // temporary folder.
  env.set("XDG_DATA_HOME", tmp.path());
  StubHttpServer server(signed_reply(kAnswer));
  const std::string url = server.url("/tessark/claude/" + std::string(kToken));

  // No config.json yet: nothing is sent, nothing is created.
  EXPECT_EQ(run_sig(kSignKeyFromConfig, url), "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(exists(resolve_data_dir()));

  write_config(resolve_data_dir(), server.port(), kKey);
  // Keeps the bytes from before the run, so the check after it shows that reading the key does not
  // rewrite the config.
  const ReadOutcome before = read_file(join_path(resolve_data_dir(), "config.json"));
  EXPECT_EQ(run_sig(kSignKeyFromConfig, url), kAnswer);
  EXPECT_EQ(read_file(join_path(resolve_data_dir(), "config.json")).bytes, before.bytes);

  // An answer signed with the marker text itself is refused.
  StubHttpServer marker_signed(signed_reply(kAnswer, kSignKeyFromConfig));
  // config.json still holds kKey here, so the answer is checked against that. If the marker were
  // used as a literal key, this answer would match and be printed.
  EXPECT_EQ(run_sig(kSignKeyFromConfig, marker_signed.url("/x")), "");

  // A literal key still works beside the marker.
  EXPECT_EQ(run_sig(kKey, url), kAnswer);
}

// The marker in the URL's last segment is replaced by the configured token before sending. This is
// independent of where the key comes from: even with a literal key, a missing config.json stops
// the request.
TEST(HookClient, TokenMarkerTakesTheTokenFromTheDataFolder) {
  TempDir tmp;
  EnvGuard env({"XDG_DATA_HOME"});
  env.set("XDG_DATA_HOME", tmp.path());
  StubHttpServer server(signed_reply(kAnswer));
  const std::string url = server.url("/tessark/claude@work/" + std::string(kTokenFromConfig));

  // Without config.json there is no token to send: nothing goes out.
  EXPECT_EQ(run_sig(kKey, url), "");
  EXPECT_TRUE(server.requests().empty());

  write_config(resolve_data_dir(), server.port(), kKey);
  for (const std::string& key : {std::string(kSignKeyFromConfig), std::string(kKey)}) {
    EXPECT_EQ(run_sig(key, url), kAnswer) << key;
    ASSERT_FALSE(server.requests().empty());
    // The log grows with each pass of the loop, so back() picks the request just made.
    EXPECT_EQ(server.requests().back().path, "/tessark/claude@work/" + std::string(kToken)) << key;
  }
  // Only the last segment is the token: a marker elsewhere stays as written.
  EXPECT_EQ(names_token_from_config("/tessark/@config/x"), false);
  EXPECT_EQ(names_token_from_config("/tessark/claude/@config"), true);
}

// A config that exists but cannot be parsed counts as no key at all: nothing is sent, and the
// broken file is left as it was instead of being replaced by defaults.
TEST(HookClient, ConfigMarkerWithAnUnparsableConfigSendsNothing) {
  TempDir tmp;
  EnvGuard env({"XDG_DATA_HOME"});
  env.set("XDG_DATA_HOME", tmp.path());
  ASSERT_TRUE(ensure_dir(resolve_data_dir(), 0700).ok());
  const std::string path = join_path(resolve_data_dir(), "config.json");
  ASSERT_TRUE(write_file_atomic(path, "{not json", 0600).ok());
  StubHttpServer server(signed_reply(kAnswer));
  EXPECT_EQ(run_sig(kSignKeyFromConfig, server.url("/x")), "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file(path).bytes, "{not json");
}

// Characters are filtered first and the length cut afterwards. With 30 slashes and 45 letters,
// cutting first would leave only 10 letters, while the expected label has 40. Dropping dots and
// slashes also keeps a label such as "../codex/x" within a single route segment.
TEST(HookClient, AgentLabelKeepsOnlyRouteSafeCharacters) {
  const struct {
    const char* label;
    std::string agent;
    std::string expected;
  } cases[] = {
      {"account suffix kept", "claude@work", "claude@work"},
      {"space and punctuation dropped", "claude work!", "claudework"},
      {"dash and underscore kept", "my-agent_2", "my-agent_2"},
      {"cut to 40 characters", std::string(50, 'a'), std::string(40, 'a')},
      {"cut counts kept characters only", std::string(30, '/') + std::string(45, 'b'), std::string(40, 'b')},
      {"Hangul only becomes empty", "클로드", ""},
      {"path separators dropped", "../codex/x", "codexx"},
  };
  for (const auto& c : cases) EXPECT_EQ(hook_agent_label(c.agent), c.expected) << c.label;
}

// The limit is the wait plus 5 seconds, but at least 10 seconds: 5 gives 10'000 and 6 gives
// 11'000. Waits above 86'340 are capped there, hence 86'345'000. Zero is a case of its own and
// gives a full day. The UINT64_MAX row guards the order of steps, since adding 5 before capping
// would wrap round to a tiny limit.
TEST(HookClient, TimeLimitOutlastsTheServersHold) {
  const struct {
    uint64_t wait_secs;
    int64_t limit_ms;
  } cases[] = {
      {0, 86'400'000}, {1, 10'000}, {3, 10'000}, {5, 10'000}, {6, 11'000},
      {60, 65'000}, {86'340, 86'345'000}, {100'000, 86'345'000}, {UINT64_MAX, 86'345'000},
  };
  for (const auto& c : cases) EXPECT_EQ(hook_time_limit_ms(c.wait_secs), c.limit_ms) << c.wait_secs;
}

TEST(HookClient, HookClientPostsToTheConfiguredRouteAndVerifiesWithSignKey) {
  TempDir tmp;
  StubHttpServer server(signed_reply(kAnswer));
  write_config(tmp.path(), server.port(), kKey, 60);

  InputFile in(kEvent);
  OutputCapture out;
  hook_client(tmp.path(), "codex", in.get(), out.get());
  EXPECT_EQ(out.text(), kAnswer);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/tessark/codex/" + std::string(kToken));
  EXPECT_EQ(server.requests()[0].body, kEvent);
  EXPECT_EQ(server.requests()[0].header("content-type"), "application/json");

  // A Hangul-only agent leaves an empty route segment.
  InputFile in2(kEvent);
  OutputCapture out2;
  hook_client(tmp.path(), "코덱스", in2.get(), out2.get());
  ASSERT_EQ(server.requests().size(), 2u);
  // The empty segment stays in the path as a double slash, and the request is still sent.
  EXPECT_EQ(server.requests()[1].path, "/tessark//" + std::string(kToken));
}

// Unlike the direct client, which sends nothing with a 15-byte key, this one still delivers the
// event and drops the answer. The stub signs with the same short key, so a key mismatch cannot be
// the reason for the empty output.
TEST(HookClient, HookClientWithAShortSignKeySendsButNeverPrints) {
  TempDir tmp;
  const std::string short_key = "0123456789abcde";
  StubHttpServer server(signed_reply(kAnswer, short_key));
  write_config(tmp.path(), server.port(), short_key);
  InputFile in(kEvent);
  OutputCapture out;
  hook_client(tmp.path(), "claude", in.get(), out.get());
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HookClient, HookClientWithoutConfigDoesNothing) {
  TempDir tmp;
  // The folder is named but not created, so the last check can show that the client does not make
  // it either.
  const std::string data_dir = tmp.sub("never-made");
  InputFile in(kEvent);
  OutputCapture out;
  hook_client(data_dir, "claude", in.get(), out.get());
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(exists(data_dir));
}

TEST(HookClient, HookClientPrintsNothingWhenTheAppIsDown) {
  TempDir tmp;
  // The config is complete here, so the empty output comes from the failed connection and not from
  // missing settings.
  write_config(tmp.path(), StubHttpServer::unused_port(), kKey);
  InputFile in(kEvent);
  OutputCapture out;
  hook_client(tmp.path(), "codex", in.get(), out.get());
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace velmora
