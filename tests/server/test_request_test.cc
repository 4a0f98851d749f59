/*
 * Checks the connection test, which looks up the installed permission hook, sends a marked request
 * to the running server and reports the decision. write_hooks puts a settings file into the
 * fixture's private home folder, where test_request finds it. A matching hook makes test_request
 * block until decide is called, so that case runs it on a second thread; refused hooks return an
 * error directly. The tests without the fixture check how hook commands are taken apart and how
 * the client's arguments are built, and need no server.
 */
#include "server/test_request.h"

#include <gtest/gtest.h>

#include <future>

#include "gate/decisions.h"
#include "server/server_fixture.h"
#include "util/fs.h"

namespace velmora::test {
namespace {

class TestRequestTest : public ServerTest {
 protected:
  // Replaces the whole settings file. Our entry comes last, behind a bare string, an object
  // without hooks and a foreign command, so the lookup has to step over entries of unexpected
  // shape to reach it.
  void write_hooks(const std::string& url_or_command, bool command = false) {
    ASSERT_TRUE(ensure_dir(dir_.sub("home/.claude"), 0700).ok());
    OJson entry = command ? OJson{{"type", "command"}, {"command", url_or_command}}
                          : OJson{{"type", "http"}, {"url", url_or_command}};
    OJson doc = {{"hooks",
                  {{"PermissionRequest",
                    OJson::array({OJson("odd"), OJson{{"matcher", "*"}},
                                  OJson{{"hooks", OJson::array({OJson{{"type", "command"}, {"command", "foreign"}},
                                                                entry})}}})}}}};
    ASSERT_TRUE(write_file_atomic(dir_.sub("home/.claude/settings.json"), dump_pretty(doc), 0600).ok());
  }
  // Uses port_, so it gives a usable address only after start().
  std::string url(const std::string& token = kToken) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/tessark/claude/" + token;
  }
};

TEST_F(TestRequestTest, HttpHookIsHeldAndAnsweredThenTheTestSessionGoes) {
  start();
  // The tokenless form of a command's URL is known here too.
  uint64_t id = 1;
  for (const std::string& hook_url : {url(), url("@config")}) {
    SCOPED_TRACE(hook_url);
    write_hooks(hook_url);
    // test_request does not return before the decision, so it runs on another thread while this
    // one waits for the hold and decides it.
    auto f = std::async(std::launch::async, [&] { return test_request(core_, app_); });
    ASSERT_TRUE(eventually([&] { return has_waiter(id); }));
    {
      auto list = sessions();
      // In the second round this also shows that the session of the first test is gone.
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].id, kTestSessionId);
      ASSERT_EQ(list[0].pending.size(), 1u);
      EXPECT_EQ(list[0].pending[0].summary, "echo 벨모라 연결 시험");
    }
    ASSERT_TRUE(decide(core_, app_, id, DecisionKind::kDeny, "app").ok());
    auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "deny");
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(journal_size(), 0u);  // the test never reaches the journal
    // The server numbers the next hold one higher, so the second round waits for id 2.
    ++id;
  }
}

TEST_F(TestRequestTest, RefusalsAndForeignTargets) {
  start();
  struct Row {
    const char* label;
    std::string url;
    std::string expected;
  } rows[] = {
      {"stale token", url("00000000000000000000000000000000"), kMismatchMessage},
      {"another port", "http://127.0.0.1:" + std::to_string(port_ + 1) + "/tessark/claude/" + kToken,
       kMismatchMessage},
      {"another host", "http://example.com:" + std::to_string(port_) + "/tessark/claude/" + kToken,
       kMismatchMessage},
      {"lookalike prefix", "http://127.0.0.1:" + std::to_string(port_) + "0/tessark/claude/" + kToken,
       kMismatchMessage},
  };
  // Called on this thread with nobody to decide, so each row must be refused without being held.
  // In the lookalike row port 40000 becomes 400000: the text begins like our address, and only a
  // check that the port ends there tells them apart.
  for (const Row& row : rows) {
    write_hooks(row.url);
    auto r = test_request(core_, app_);
    ASSERT_FALSE(r.ok()) << row.label;
    EXPECT_EQ(r.error(), row.expected) << row.label;
  }
  EXPECT_TRUE(sessions().empty());
}

TEST_F(TestRequestTest, NotConnectedWhenOnlyForeignHooks) {
  start();
  // This address has no /tessark/ part, so it counts as someone else's hook and gives "not
  // connected" instead of a mismatch.
  write_hooks("http://127.0.0.1:1/elsewhere");
  auto r = test_request(core_, app_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kNotConnectedMessage);
}

TEST(TestRequest, ClientArgumentsNeverCarryTheCurrentSecrets) {
  const std::string base = "http://127.0.0.1:1/tessark/claude/";
  const std::string tokenless = base + "@config";
  struct Row {
    const char* label;
    std::string command;
    std::string url;
    std::vector<std::string> args;
  } rows[] = {
      {"installed form passes as written", "'/v' --hook-sig @config --hook-url " + tokenless, tokenless,
       {"--hook-sig", "@config", "--hook-url", tokenless}},
      {"older form with the current key and token", "'/v' --hook-sig " + std::string(kSignKey) + " --hook-url " + base + kToken,
       base + kToken, {"--hook-sig", "@config", "--hook-url", tokenless}},
      {"stale key and token stay, to show the mismatch", "'/v' --hook-sig 0000000000000000 --hook-url " + base + "old",
       base + "old", {"--hook-sig", "0000000000000000", "--hook-url", base + "old"}},
      {"no key at all", "'/v' --hook-url " + base + kToken, base + kToken, {"--hook-sig", "", "--hook-url", tokenless}},
  };
  // A key or token equal to the current one is replaced by "@config", so base + kToken turns into
  // base + "@config". Values that match neither pass through unchanged, and a missing key becomes
  // an empty argument, which keeps the list at four entries.
  for (const Row& row : rows) {
    EXPECT_EQ(connection_test_client_args(row.command, row.url, kToken, kSignKey), row.args) << row.label;
  }
}

TEST(TestRequest, HookCommandParts) {
  EXPECT_EQ(hook_sig_of("'/x/velmora' --hook-sig @config --hook-url http://u"), "@config");
  // A flag followed only by spaces has no value and gives nothing, not an empty string. The next
  // row shows that "--hook" is not taken for the longer flag.
  EXPECT_EQ(hook_sig_of("velmora --hook-sig    "), std::nullopt);
  EXPECT_EQ(hook_sig_of("velmora --hook"), std::nullopt);
  EXPECT_EQ(hook_url_of(OJson{{"command", "v --hook-sig k --hook-url http://127.0.0.1:1/tessark/claude/t"}}),
            "http://127.0.0.1:1/tessark/claude/t");
  EXPECT_EQ(hook_url_of(OJson{{"url", "http://127.0.0.1:1/tessark/a/b"}}), "http://127.0.0.1:1/tessark/a/b");
  EXPECT_EQ(hook_url_of(OJson{{"url", "http://127.0.0.1:1/other"}}), std::nullopt);
  EXPECT_EQ(hook_command_of(OJson{{"url", "http://127.0.0.1:1/tessark/a/b"}}), std::nullopt);
  EXPECT_EQ(hook_url_of(OJson{{"command", "v --hook-sig @config --hook-url http://127.0.0.1:1/tessark/claude/@config"}}),
            "http://127.0.0.1:1/tessark/claude/@config");
  // Compares the exact text, so the order of the keys counts as well. The folder passed in gets a
  // subfolder appended, and the command is the one shown as the pending summary in the first test.
  EXPECT_EQ(connection_test_input("/d"),
            R"({"hook_event_name":"PermissionRequest","session_id":"sorvane-connection-test","cwd":"/d/연결 시험",)"
            R"("tool_name":"Bash","tool_input":{"command":"echo 벨모라 연결 시험","description":"연결 시험이에요 — 어느 쪽을 눌러도 아무것도 실행하지 않아요"},)"
            R"("permission_suggestions":[],"sorvane_test":true})");
}

}  // namespace
}  // namespace velmora::test
