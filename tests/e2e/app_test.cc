// The app started as a user starts it: one instance per user, the journal
// cleaned at start, the test socket answering the dispatcher's texts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "util/clock.h"

namespace velmora {
namespace {

// Starts the app as a process of its own and watches it from outside: through its printed lines,
// its test socket, its files and HTTP on the loopback address. Because the app works at its own
// pace, the helpers poll with a limit, and callers check what came back. Each test makes its own
// AppHarness; environment, journal contents, hook installation and a blocked port have to be in
// place before start(). One-time links are collected from the output by the helpers and spent
// through open_status.
bool wait_for_event(AppHarness& h, const std::string& name, int timeout_ms) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Json& e : h.events()) {
      if (e["event"] == name) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Every one-time link in `text`, in order.
std::vector<std::string> links_in(const std::string& text) {
  std::vector<std::string> out;
  // The search goes on one character past the last hit, so it moves forward and cannot find the
  // same link twice.
  for (std::size_t at = text.find("http://127.0.0.1:"); at != std::string::npos;
       at = text.find("http://127.0.0.1:", at + 1)) {
    // A link ends at the newline. If none follows, npos minus `at` is still larger than what is
    // left, and substr stops at the end of the text.
    const std::string link = text.substr(at, text.find('\n', at) - at);
    if (link.find("/__open?t=") != std::string::npos) out.push_back(link);
  }
  return out;
}

// Waits until the app has printed at least `n` links; what it printed.
std::vector<std::string> wait_for_links(AppHarness& h, std::size_t n) {
  std::vector<std::string> links;
  // At most 200 rounds of 25 ms, about 5 seconds. On timeout the shorter list is returned, so
  // callers must check its size.
  for (int i = 0; i < 200 && links.size() < n; ++i) {
    // The whole output is read anew and replaces the list, so `n` counts all links since the app
    // started, not just new ones.
    links = links_in(h.app_stdout());
    if (links.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return links;
}

// GET of a one-time link's path on the bridge: 303 the first time, 403 after.
int open_status(AppHarness& h, const std::string& link) {
  HttpRequest open;
  open.port = h.ui_port();
  // The path keeps its token. The link must contain "/__open", as those from links_in do;
  // otherwise substr would throw.
  open.path = link.substr(link.find("/__open"));
  open.deadline_ms = 5000;
  auto r = http_exchange(open);
  // -1 is no HTTP status, so a failed exchange cannot pass for a 303 or a 403.
  return r.ok() ? r->status : -1;
}

TEST(AppStart, SecondLaunchShowsTheFirstAndExits) {
  // On a desktop the second launch brings the window back and prints no link.
  AppHarness h;
  // Set before start(), since a process receives its environment when it is launched.
  h.set_env("VELMORA_HEADLESS", "");
  h.set_env("DISPLAY", ":velmora-test-no-such-display");
  ASSERT_TRUE(h.start());
  ASSERT_EQ(wait_for_links(h, 1).size(), 1u) << h.app_stdout();
  // Running the program without arguments is the second launch; its exit code and output are
  // separate from those of the first instance.
  const RunOutcome second = h.cli({});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(links_in(second.out).empty()) << second.out;
  EXPECT_TRUE(wait_for_event(h, "rozid://visible", 5000));
  bool shown = false;
  // wait_for_event compares only the name. This loop also asks for the payload true, so an event
  // reporting the window hidden does not count.
  for (const Json& e : h.events()) shown = shown || (e["event"] == "rozid://visible" && e["payload"] == true);
  EXPECT_TRUE(shown);
  // The first instance still answers and printed nothing new.
  EXPECT_TRUE(h.ipc().call("get_state").value("ok", false));
  EXPECT_EQ(links_in(h.app_stdout()).size(), 1u);
}

TEST(AppStart, SecondLaunchWithoutADisplayHandsOutAFreshLink) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  const std::vector<std::string> first = wait_for_links(h, 1);
  ASSERT_EQ(first.size(), 1u) << h.app_stdout();
  ASSERT_EQ(open_status(h, first[0]), 303);  // the user spent the first link

  // Two launches, to show that each one gets a link of its own. The running app's total is then 2
  // after the first and 3 after the second.
  for (std::size_t launch = 1; launch <= 2; ++launch) {
    const RunOutcome second = h.cli({});
    EXPECT_EQ(second.code, 0) << second.err;
    const std::vector<std::string> handed = links_in(second.out);
    ASSERT_EQ(handed.size(), 1u) << second.out;
    // The running app printed the same link, and it works once.
    const std::vector<std::string> printed = wait_for_links(h, 1 + launch);
    ASSERT_EQ(printed.size(), 1 + launch) << h.app_stdout();
    EXPECT_EQ(printed.back(), handed[0]);
    EXPECT_NE(handed[0], first[0]);
    // Opened twice on purpose: the first request spends the link, the second must be turned away.
    EXPECT_EQ(open_status(h, handed[0]), 303);
    EXPECT_EQ(open_status(h, handed[0]), 403);
  }
  // Handing out newer links must not bring the spent one back to life.
  EXPECT_EQ(open_status(h, first[0]), 403);
}

TEST(AppStart, JournalKeepsNinetyDaysAndDropsDamagedLines) {
  AppHarness h;
  const int64_t now = now_ms();
  // One day past the ninety. The product, 7,862,400,000 ms, does not fit in 32 bits, hence the LL.
  const int64_t old_ts = now - 91LL * 24 * 3600 * 1000;
  const std::string keep = R"({"ts":)" + std::to_string(now - 1000) +
                           R"(,"sid":"s1","name":"a","cwd":"/w","kind":"perm","tool":"Bash","key":"ls","result":"allow","via":"app","waitMs":5})";
  {
    // The inner block closes the stream, so the lines are in the file before the app starts. The
    // good line comes last, which shows that reading goes on past an expired and a damaged one.
    std::ofstream out(h.data_dir() + "/journal.jsonl");
    out << R"({"ts":)" << old_ts
        << R"(,"sid":"s0","name":"a","cwd":"/w","kind":"perm","tool":"Bash","key":"old","result":"deny","via":"app","waitMs":1})"
        << "\n"
        << "this line is damaged\n"
        << keep << "\n";
  }
  ASSERT_TRUE(h.start());
  // Read as soon as start() returns, so the cleaning has to be finished by then.
  const std::string after = slurp(h.data_dir() + "/journal.jsonl");
  EXPECT_EQ(after.find("\"old\""), std::string::npos) << after;
  EXPECT_EQ(after.find("damaged"), std::string::npos) << after;
  EXPECT_NE(after.find("\"key\":\"ls\""), std::string::npos) << after;
}

TEST(AppStart, DispatcherAnswersWithItsOwnTexts) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  // Command names are case sensitive: "Decide" is not "decide".
  Json r = h.ipc().call("Decide", {{"reqId", 1}, {"decision", "allow"}});
  EXPECT_EQ(r["error"], "Command Decide not found");
  EXPECT_EQ(r["kind"], "notFound");
  r = h.ipc().call("decide", {{"decision", "allow"}});
  EXPECT_EQ(r["error"], "invalid args `reqId` for command `decide`: command decide missing required key reqId");
  EXPECT_EQ(r["kind"], "invalid");
  // The arguments are complete, but a fresh app has no request 99 waiting. That is a conflict,
  // unlike the invalid call above.
  r = h.ipc().call("decide", {{"reqId", 99}, {"decision", "allow"}});
  // The default is true, so an answer without "ok" fails here instead of passing as a refusal.
  EXPECT_FALSE(r.value("ok", true));
  EXPECT_EQ(r["kind"], "conflict") << r.dump();
  // A session id with a slash in it is refused.
  r = h.ipc().call("get_transcript", {{"sessionId", "a/b"}});
  EXPECT_FALSE(r.value("ok", true)) << r.dump();
  r = h.ipc().call("recent_sessions");
  EXPECT_TRUE(r["result"].is_array()) << r.dump();
  // An argument the command does not know is ignored, and the state of a fresh app is an empty
  // list.
  r = h.ipc().call("get_state", {{"anything", 1}});
  EXPECT_EQ(r["result"], Json::parse(R"({"adventurers":[]})"));
}

TEST(AppStart, PrintsAOneTimeLinkThatOpensTheBridge) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  std::string out;
  for (int i = 0; i < 100 && out.find("/__open?t=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = h.app_stdout();
  }
  const auto at = out.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string link = out.substr(at, out.find('\n', at) - at);
  const std::string host = "127.0.0.1:" + std::to_string(h.ui_port());
  // rfind with position 0 matches only at the start, so the link must begin with exactly this
  // host, port and path.
  ASSERT_EQ(link.rfind("http://" + host + "/__open?t=", 0), 0u) << link;
  const std::string path = link.substr(std::string("http://").size() + host.size());

  HttpRequest open;
  open.port = h.ui_port();
  open.path = path;
  open.deadline_ms = 5000;
  auto opened = http_exchange(open);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->status, 303);
  const std::string cookie = opened->header("set-cookie").value_or("");
  ASSERT_FALSE(cookie.empty());
  // HttpOnly keeps the session cookie out of reach of scripts in the page.
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

  HttpRequest call;
  call.method = "POST";
  call.port = h.ui_port();
  call.path = "/api/invoke/get_state";
  // Only the name=value part up to the first semicolon is sent back; the attributes after it are
  // meant for the browser. Origin names the bridge itself, as a call from its own page would.
  call.headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Origin", "http://" + host},
                  {"Content-Type", "application/json"}};
  call.body = "{}";
  call.deadline_ms = 5000;
  auto r = http_exchange(call);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  // Parsed before comparing, so spacing and key order do not matter.
  EXPECT_EQ(Json::parse(r->body), Json::parse(R"({"ok":true,"result":{"adventurers":[]}})"));

  // The link works once.
  auto again = http_exchange(open);
  // The refusal is a proper HTTP answer, so the exchange itself must still succeed.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, 403);
}

TEST(AppStart, TheStartLineSaysWhenTheHooksAreNotInstalled) {
  const std::string hint = "the Claude Code hooks are not installed";
  {
    // The inner block ends this harness and its app before the second one is made.
    AppHarness h;
    ASSERT_TRUE(h.start());
    std::string out;
    for (int i = 0; i < 200 && out.find("--install-hooks") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      out = h.app_stdout();
    }
    EXPECT_NE(out.find(hint), std::string::npos) << out;
    EXPECT_NE(out.find("velmora --install-hooks"), std::string::npos) << out;
  }
  AppHarness h;
  // Installed through the same harness and before start(), so the app already finds the hooks when
  // it writes its start lines.
  const RunOutcome installed = h.cli({"--install-hooks"});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  ASSERT_TRUE(h.start());
  // A missing line cannot be waited for. The test waits for the link and then for an answer from
  // the main loop, and only then looks for the hint.
  ASSERT_EQ(wait_for_links(h, 1).size(), 1u) << h.app_stdout();
  // get_state runs on the main loop, which starts only once the start lines are out.
  (void)h.ipc().call("get_state");
  EXPECT_EQ(h.app_stdout().find(hint), std::string::npos) << h.app_stdout();
}

// A hook port another program holds is said at once, on the printed lines
// and in what the UI's banner reads, and taken as soon as it is let go.
TEST(AppStart, ATakenHookPortIsSaidAtOnceAndTakenOnceFree) {
  AppHarness h;
  // Close-on-exec, or the app would hold it too once started.
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(h.port());
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Bound and listening, the socket really holds the port, so the app's own attempt to listen
  // there fails.
  ASSERT_EQ(::listen(blocker, 1), 0);
  // A taken hook port must not keep the app from starting.
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  const std::string port = std::to_string(h.port());
  const auto printed = [&](const std::string& line) {
    // Up to 120 looks 25 ms apart, about 3 seconds, each over everything printed so far.
    for (int i = 0; i < 120; ++i) {
      if (h.app_stdout().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  // The Korean text says that another program is using the port. The match ends at the opening
  // parenthesis, so the detail inside it is left open.
  EXPECT_TRUE(printed("velmora: the hook server is not listening: 포트 " + port + " 를 다른 프로그램이 쓰고 있어요("))
      << h.app_stdout();
  const Json status = h.ipc().call("hook_status");
  // Asserted first, because get<std::string>() throws on a value that is not a string.
  ASSERT_TRUE(status["result"]["error"].is_string()) << status.dump();
  EXPECT_NE(status["result"]["error"].get<std::string>().find("포트 " + port), std::string::npos);

  ::close(blocker);
  // Nothing tells the app that the port is free; it has to try again by itself within the 3
  // seconds. The newline in the match makes sure the port number ends there.
  EXPECT_TRUE(printed("velmora: the hook server listens on 127.0.0.1:" + port + "\n")) << h.app_stdout();
  const auto health = local_get(h.port(), "/health", 2000);
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_EQ(health->body, "velmora ok");
  // The error goes back to null once the server listens, so a reader of the status no longer sees
  // the old message.
  EXPECT_TRUE(h.ipc().call("hook_status")["result"]["error"].is_null());
}

}  // namespace
}  // namespace velmora
