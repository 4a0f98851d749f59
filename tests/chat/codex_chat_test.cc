// The Codex chat's event loop and approvals: scripted app-server messages
// applied to a chat whose input is a pipe the test reads, the gate's held
// requests they make, and starts against a small fake app server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "chat/codex_chat.h"
#include "gate/decisions.h"
#include "proc/spawn.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// What a test's chat threads reach. Approvals start notification and answer
// threads that the app never joins (they live as long as it does), so these
// stay alive, reachable, until the test process ends.
struct ChatWorld {
  TempDir tmp;
  // Members are built in declaration order, so tmp has to stay above core, which takes its data
  // folder from it.
  Core core{tmp.sub("data"), Settings{}, JournalState{}};
  test::RecordingAppHandle app;
  Chats chats;
};

ChatWorld& new_world() {
  // The vector is allocated once and never deleted, so no destructor runs at exit under a thread
  // still using a world. The unique_ptr keeps each world at a fixed address while the vector
  // grows, so references handed out earlier stay valid.
  static auto* worlds = new std::vector<std::unique_ptr<ChatWorld>>();
  worlds->push_back(std::make_unique<ChatWorld>());
  return *worlds->back();
}

class CodexChatTest : public ::testing::Test {
 protected:
  ChatDeps deps() { return ChatDeps{core_, app_, chats_}; }

  // The test keeps the read end and the chat writes to the other, so whatever the chat would send
  // its agent can be read back. Close-on-exec keeps a child spawned later from holding the write
  // end open, which would hide the end of input from the reader. The entry has no process.
  void add_chat(uint32_t id, const std::string& sid) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    ChatEntry e;
    e.info.id = id;
    e.info.sid = sid;
    e.info.cwd = "/w/proj";
    e.info.agent = "codex";
    e.input = std::make_shared<PipeWriter>(fds[1]);
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[id] = std::move(e);
  }

  // Messages go straight to the handler for chat 1 on the test's own thread, so its direct state
  // changes are visible once this returns. Only answers to approvals may come later, from another
  // thread.
  void feed(const std::string& line, StartReplies* start = nullptr) {
    handle_codex_message(deps(), 1, OJson::parse(line), start);
  }

  // The next line written to the chat's input, waiting up to two seconds.
  Json next_written() {
    std::string line;
    char c;
    // Reading one byte at a time leaves a following line in the pipe for the next call. A timeout
    // or a closed pipe gives a null value, so the caller's comparison fails instead of hanging.
    while (line.empty() || line.back() != '\n') {
      pollfd p{read_fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return Json();
      if (::read(read_fd_, &c, 1) != 1) return Json();
      line += c;
    }
    return Json::parse(line);
  }

  // Nothing arrives within 50 ms, or the input was closed with nothing in it.
  bool nothing_written() {
    pollfd p{read_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) == 0) return true;
    char c;
    // Poll also wakes for a closed write end, so a read of 0 bytes means closed and empty. A read
    // of 1 byte means something was written, and that byte is consumed.
    return ::read(read_fd_, &c, 1) == 0;
  }

  // Chat 1 has to exist, since the optional is dereferenced unchecked.
  ChatInfo info() { return *chat_info(chats_, 1); }

  std::size_t events_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : app_.events()) n += e.name == name;
    return n;
  }

  // The session record of `sid`, copied.
  std::optional<Adventurer> session(const std::string& sid) {
    // The copy is made under the lock so that tests can look at the record afterwards while other
    // threads go on changing the original.
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    for (const Adventurer& a : core_.sessions.list) {
      if (a.id == sid) return a;
    }
    return std::nullopt;
  }

  void TearDown() override {
    if (read_fd_ >= 0) ::close(read_fd_);
  }

  // These refer into a world that outlives the fixture, so threads left over from one test never
  // touch the next test's state.
  ChatWorld& world_ = new_world();
  TempDir& tmp_ = world_.tmp;
  Core& core_ = world_.core;
  test::RecordingAppHandle& app_ = world_.app;
  Chats& chats_ = world_.chats;
  int read_fd_ = -1;
};

TEST_F(CodexChatTest, NotificationsMoveTheChat) {
  add_chat(1, "thr");
  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    // The stale error and the waiting turn are there to be changed: turn/started has to clear the
    // one and count down the other.
    chats_.entries[1].info.busy = true;
    chats_.entries[1].info.queued = 1;
    chats_.entries[1].info.error = "old";
  }
  feed(R"({"method":"turn/started","params":{"turn":{"id":"t1"}}})");
  ChatInfo c = info();
  EXPECT_TRUE(c.busy);
  EXPECT_EQ(c.queued, 0u);
  EXPECT_EQ(c.turn_id, "t1");
  EXPECT_EQ(c.activity, "생각하는 중");
  EXPECT_FALSE(c.error.has_value());

  const std::string long_cmd(100, 'c');
  struct Row {
    std::string item;
    std::optional<std::string> activity;
  } rows[] = {
      {R"({"type":"reasoning"})", "생각하는 중"},
      {R"({"type":"webSearch"})", "웹 검색"},
      {R"({"type":"fileChange","id":"f1","changes":[{"path":"/a"},{"kind":"x"},{"path":"/b"}]})", "파일 수정"},
      {R"({"type":"mcpToolCall","tool":"lookup"})", "lookup"},
      {R"({"type":"mcpToolCall"})", "도구"},
      {R"({"type":"agentMessage"})", "답하는 중"},
      {R"({"type":"commandExecution","command":")" + long_cmd + "\"}", "명령 · " + long_cmd.substr(0, 40)},
      {R"({"type":"commandExecution"})", "명령 · "},
  };
  // Each listed kind sets the activity and sends exactly one change event. A command is cut to its
  // first 40 characters, and a tool call without a name falls back to a general word.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.item);
    const std::size_t before = events_named("chat://changed");
    feed(R"({"method":"item/started","params":{"item":)" + r.item + "}}");
    EXPECT_EQ(info().activity, r.activity);
    EXPECT_EQ(events_named("chat://changed"), before + 1);
  }
  // The entry without a path was skipped. The paths stay stored under the item's id after later
  // items start, because an approval request names only that id.
  EXPECT_EQ(info().file_changes.at("f1"), (std::vector<std::string>{"/a", "/b"}));

  // An unlisted kind moves only the time, with no event.
  const std::size_t before = app_.events().size();
  feed(R"({"method":"item/started","params":{"item":{"type":"plan"}}})");
  feed(R"({"method":"item/agentMessage/delta","params":{}})");
  EXPECT_EQ(app_.events().size(), before);
  EXPECT_EQ(info().activity, "명령 · ");

  // An error that will be retried shows as activity and leaves the error field alone. The next one
  // has no willRetry and is stored. Its null id does not turn it into a reply, since it still has
  // a method.
  feed(R"({"method":"error","params":{"willRetry":true,"error":{"message":"x"}}})");
  EXPECT_EQ(info().activity, "다시 연결하는 중");
  EXPECT_FALSE(info().error.has_value());
  feed(R"({"method":"error","id":null,"params":{"error":{"message":"stream broke"}}})");
  EXPECT_EQ(info().error, "stream broke");
  EXPECT_TRUE(info().busy) << "an error notification does not end the turn";

  // The turn failed without an error object, so the general text replaces "stream broke" from the
  // earlier notification.
  feed(R"({"method":"turn/completed","params":{"turn":{"status":"failed"}}})");
  c = info();
  EXPECT_FALSE(c.busy);
  EXPECT_FALSE(c.turn_id.has_value());
  EXPECT_FALSE(c.activity.has_value());
  EXPECT_EQ(c.error, "Codex 가 오류로 멈췄어요");
}

TEST_F(CodexChatTest, RepliesAndUnknownRequests) {
  add_chat(1, "thr");
  StartReplies start;
  feed(R"({"id":2,"result":{"thread":{"id":"x"}}})", &start);
  // The feed above delivered the reply on this same thread, so a wait of 0 is enough to find it.
  ASSERT_TRUE(start.wait(0).has_value()) << "ids 1 and 2 go to the opener";
  start.close();
  feed(R"({"id":2,"result":{}})", &start);  // after the opener gave up: dropped
  EXPECT_FALSE(start.wait(0).has_value());

  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[1].info.busy = true;
  }
  feed(R"({"id":5,"result":{}})");
  EXPECT_TRUE(info().busy) << "a plain turn reply changes nothing";
  const std::size_t changed = events_named("chat://changed");
  // An error reply ends the turn, unlike the plain result before it, and the 401 in its message
  // turns the text into the login hint.
  feed(R"({"id":4,"error":{"message":"401 Unauthorized"}})");
  EXPECT_EQ(info().error, "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)");
  EXPECT_FALSE(info().busy);
  EXPECT_EQ(events_named("chat://changed"), changed) << "only the list is sent";

  // A request with an unsupported method is answered with the JSON-RPC code for method not found,
  // as the agent would otherwise wait for a reply. The id goes back as the string it came as, and
  // the chat's error names the method so the user learns what was passed over.
  feed(R"({"jsonrpc":"2.0","id":"srv-7","method":"account/chatgptAuthTokens/refresh","params":{}})");
  const Json reply = next_written();
  EXPECT_EQ(reply, (Json{{"jsonrpc", "2.0"}, {"id", "srv-7"},
                         {"error", {{"code", -32601}, {"message", "Velmora 대화창에서는 아직 이 요청에 답할 수 없어요"}}}}));
  EXPECT_EQ(info().error,
            "Codex 가 이 대화창이 아직 못 받는 것을 물어 넘겼어요(account/chatgptAuthTokens/refresh) — 앱 안 터미널에서 "
            "이어 하면 직접 답할 수 있어요");
}

TEST_F(CodexChatTest, InterruptExcusesOneFailedTurnAndEmptySidSendsNothing) {
  add_chat(1, "thr");
  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[1].info.interrupt_requested = true;
  }
  // The first failure uses up the interrupt flag, so the second, with the flag now cleared, is
  // recorded.
  feed(R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"cut"}}}})");
  EXPECT_FALSE(info().error.has_value());
  EXPECT_FALSE(info().interrupt_requested);
  feed(R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"real"}}}})");
  EXPECT_EQ(info().error, "real");

  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[1].info.sid.clear();
  }
  const std::size_t before = app_.events().size();
  // Without a session id the chat's state still moves, here to busy, but no event goes out.
  feed(R"({"method":"turn/started","params":{}})");
  EXPECT_TRUE(info().busy);
  EXPECT_EQ(app_.events().size(), before);
}

// The login hint depends on the number 401, found in the message or nested as httpStatusCode. The
// word "unauthorized" alone passes through unchanged, and an error without a message, or one that
// is no object, gets the general text.
TEST(CodexErrorText, Cases) {
  struct Row {
    const char* error;
    const char* text;
  } rows[] = {
      {R"({"message":"boom"})", "boom"},
      {R"({"message":"HTTP 401"})", "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)"},
      {R"({"message":"x","codexErrorInfo":{"responseStreamDisconnected":{"httpStatusCode":401}}})",
       "Codex 로그인이 필요해요(로그인이 풀렸거나 처음이에요)"},
      {R"({"message":"unauthorized"})", "unauthorized"},
      {R"({})", "Codex 가 오류로 멈췄어요"},
      {R"("text")", "Codex 가 오류로 멈췄어요"},
  };
  for (const Row& r : rows) EXPECT_EQ(codex_error_text(OJson::parse(r.error)), r.text) << r.error;
}

TEST_F(CodexChatTest, ApprovalsAreHeldAndAnswered) {
  add_chat(1, "thr");
  // The change is announced first because the approval in the third row carries only itemId f1;
  // its paths come from what this message stored.
  feed(R"({"method":"item/started","params":{"item":{"type":"fileChange","id":"f1","changes":[{"path":"/w/proj/a.txt"},{"path":"/w/proj/b.txt"}]}}})");
  // The ids cover 0, which must not be taken for a missing id, 1, which the start handshake uses
  // for a reply, and a string. The method marks all three as requests. Each decision has its own
  // word in the answer.
  struct Row {
    const char* request;
    DecisionKind kind;
    const char* word;
  } rows[] = {
      {R"({"id":0,"method":"item/commandExecution/requestApproval","params":{"threadId":"thr","command":"rm -rf build","reason":"clean"}})",
       DecisionKind::kAllow, "accept"},
      {R"({"id":1,"method":"item/commandExecution/requestApproval","params":{"command":"ls"}})", DecisionKind::kAlways,
       "acceptForSession"},
      {R"({"id":"two","method":"item/fileChange/requestApproval","params":{"itemId":"f1"}})", DecisionKind::kDeny,
       "decline"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    feed(r.request);
    const std::optional<Adventurer> s = session("thr");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status, AdventurerStatus::kAwaiting);
    // Every row is decided before the next one is fed, so exactly one request is waiting each
    // time.
    ASSERT_EQ(s->pending.size(), 1u);
    const PendingRequest& p = s->pending[0];
    EXPECT_EQ(info().held_request_ids.back(), p.req_id);
    // The decision goes in through the gate, as from the app, and the answer comes out on the
    // chat's pipe. It may be written by another thread, which is why the read below waits.
    ASSERT_TRUE(decide(core_, app_, p.req_id, r.kind, "app").ok());
    const Json reply = next_written();
    EXPECT_EQ(reply["jsonrpc"], "2.0");
    EXPECT_EQ(reply["id"], Json::parse(r.request)["id"]);
    EXPECT_EQ(reply["result"], (Json{{"decision", r.word}}));
  }
  // What the UI showed of them: the command with its risk labels, the file change by its first path.
  std::lock_guard<std::mutex> lock(core_.journal_mu);
  ASSERT_GE(core_.journal.entries.size(), 3u);
  EXPECT_EQ(core_.journal.entries[0].tool, "Bash");
  EXPECT_EQ(core_.journal.entries[2].tool, "Edit");
}

TEST_F(CodexChatTest, ApprovalDetailsOfAFileChange) {
  add_chat(1, "thr");
  feed(R"({"id":9,"method":"item/fileChange/requestApproval","params":{"itemId":"never-announced"}})");
  std::optional<Adventurer> s = session("thr");
  ASSERT_TRUE(s && s->pending.size() == 1);
  // No item with this id was announced, so the path is a placeholder and the list is empty; the
  // request is still held for a decision rather than dropped.
  EXPECT_EQ(s->pending[0].input, (OJson{{"file_path", "(파일)"}, {"paths", OJson::array()}, {"description", ""}}));
  EXPECT_EQ(s->cwd, "/w/proj") << "the chat's folder when the request names none";
  EXPECT_FALSE(s->pending[0].risks.empty() && s->pending[0].summary.empty());
}

TEST_F(CodexChatTest, TurnEndClosesWaitingApprovalsAndALateDecisionIsRefused) {
  add_chat(1, "thr");
  feed(R"({"method":"turn/started","params":{"turn":{"id":"t"}}})");
  feed(R"({"id":3,"method":"item/commandExecution/requestApproval","params":{"command":"make"}})");
  // The request id has to be taken now, as the end of the turn empties the pending list.
  const uint64_t req = session("thr")->pending.at(0).req_id;
  feed(R"({"method":"turn/completed","params":{"turn":{"status":"completed"}}})");
  // The agent still runs, so a waiting request is declined rather than left open. Reading the
  // answer first also means that the closing is under way before the lists are checked.
  EXPECT_EQ(next_written()["result"], (Json{{"decision", "decline"}}));
  EXPECT_TRUE(session("thr")->pending.empty());
  EXPECT_TRUE(info().held_request_ids.empty());
  {
    std::lock_guard<std::mutex> lock(core_.journal_mu);
    ASSERT_EQ(core_.journal.entries.size(), 1u);
    EXPECT_EQ(core_.journal.entries[0].result, "closed");
    EXPECT_EQ(core_.journal.entries[0].via, "terminal");
  }
  // The turn's end has already settled this request, so a late allow is refused and sends no
  // second answer after the decline.
  EXPECT_EQ(decide(core_, app_, req, DecisionKind::kAllow, "app").error(), kRequestAlreadyOver);
  EXPECT_TRUE(nothing_written());
}

TEST_F(CodexChatTest, ProcessEndClosesEveryWaitingApproval) {
  add_chat(1, "thr");
  feed(R"({"id":3,"method":"item/commandExecution/requestApproval","params":{"command":"a"}})");
  feed(R"({"id":4,"method":"item/commandExecution/requestApproval","params":{"command":"b"}})");
  ASSERT_EQ(session("thr")->pending.size(), 2u);
  // A real child is needed because the call below waits for a process to end. This one exits by
  // itself at once, and the call returns only after the approvals are closed.
  SpawnSpec spec;
  spec.argv = {"/bin/true"};
  Result<SpawnedChild> child = spawn_process(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  wait_codex_exit(deps(), 1, "thr", child->process);
  EXPECT_TRUE(session("thr")->pending.empty());
  EXPECT_TRUE(info().exited.has_value());
  EXPECT_TRUE(nothing_written()) << "the process is gone: nobody to answer";
  std::lock_guard<std::mutex> lock(core_.journal_mu);
  ASSERT_EQ(core_.journal.entries.size(), 2u);
  for (const Entry& e : core_.journal.entries) EXPECT_EQ(e.result, "closed");
}

// A small fake `codex` on PATH: answers per its mode file, or never.
class FakeAppServerTest : public CodexChatTest {
 protected:
  // The script reads its mode from its working folder, so each chat's folder picks the behaviour.
  // It flushes every reply, since Python holds back output to a pipe and the opener would
  // otherwise see nothing. The silent mode never reads its input, and the empty mode answers the
  // thread request without a thread.
  void SetUp() override {
    bin_ = tmp_.sub("bin");
    std::filesystem::create_directories(bin_);
    cwd_ = tmp_.sub("w");
    std::filesystem::create_directories(cwd_);
    write_text(bin_ + "/codex", R"(#!/usr/bin/python3
import json, os, sys, time
mode = open(os.path.join(os.getcwd(), "mode")).read().strip()
if mode == "silent":
    time.sleep(600)
for line in sys.stdin:
    msg = json.loads(line)
    if msg.get("method") == "initialize":
        print(json.dumps({"id": msg["id"], "result": {"userAgent": "fake"}}), flush=True)
    elif msg.get("method") == "thread/start":
        result = {} if mode == "empty" else {"thread": {"id": "thr-9"}, "approvalPolicy": {"granular": True}}
        print(json.dumps({"id": msg["id"], "result": result}), flush=True)
)");
    ::chmod((bin_ + "/codex").c_str(), 0755);
    // The fake's folder comes first, so it is found before an installed codex.
    env_.set("PATH", bin_ + ":/usr/bin:/bin");
  }

  Result<ChatInfo> open(const std::string& mode) {
    // The mode must be on disk before the start, because the script reads it as its first step.
    write_text(cwd_ + "/mode", mode);
    return open_codex_chat(deps(), ChatOpenArgs{cwd_, {}, {}, {}, std::string("codex")}, false, CodexStartLimits{1, 2});
  }

  EnvGuard env_{"PATH"};
  std::string bin_, cwd_;
};

TEST_F(FakeAppServerTest, HandshakeStoresTheThreadAndPolicy) {
  const Result<ChatInfo> r = open("ok");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->sid, "thr-9");
  EXPECT_EQ(r->agent, "codex");
  EXPECT_EQ(r->account, "기본");
  // The policy is an object here, not a plain word, and has to be stored as it was received.
  EXPECT_EQ(info().approval_policy, (OJson{{"granular", true}}));
  // The handshake used ids 1 and 2, so the next request has to count on from 2.
  EXPECT_EQ(info().rpc_seq, 2u);
  // Ends it while the fixture lives: the exit waiter records the end.
  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    (void)chats_.entries[1].process->signal(SIGKILL);
  }
  // Polls for up to 50 * 100 ms, five seconds, because the end is recorded by another thread some
  // time after the kill.
  for (int i = 0; i < 50 && !info().exited; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(info().exited.has_value());
}

TEST_F(FakeAppServerTest, FailedStartsLeaveNoEntryAndNoZombie) {
  struct Row {
    const char* mode;
    std::string error;
  } rows[] = {
      {"silent", kCodexUnanswered},
      {"empty", "Codex 스레드를 열지 못했어요: 알 수 없는 답"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    const Result<ChatInfo> res = open(r.mode);
    EXPECT_EQ(res.error(), r.error);
    EXPECT_TRUE(list_chats(chats_).empty());
  }
  // Both children were killed and reaped: none of ours is left, not even a zombie.
  int status;
  // With WNOHANG, waitpid gives 0 for a child still running and a process id for a zombie; only -1
  // with ECHILD means no child is left. It looks at all children of the test process, so tests
  // that ran earlier must have reaped theirs too.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(CodexChatTest, ARunawayLineFailsTheChat) {
  add_chat(1, "thr");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto start = std::make_shared<StartReplies>();
  // The loop blocks on reading, so it runs on its own thread. It takes over the read end, while
  // the write end stays with the test; lines are limited to 1024 bytes here instead of the usual
  // size.
  std::thread loop(run_codex_chat, deps(), 1, UniqueFd(fds[0]), start, std::size_t{1024});
  // This valid line makes the chat busy, so the final check that it is not busy shows an effect of
  // the failure.
  const std::string fine = R"({"method":"turn/started","params":{}})" "\n";
  ASSERT_EQ(::write(fds[1], fine.data(), fine.size()), static_cast<ssize_t>(fine.size()));
  // 4096 bytes without a newline are four times the limit, so the loop has to give up without
  // waiting for the line to end.
  const std::string runaway(4096, 'x');
  (void)!::write(fds[1], runaway.data(), runaway.size());
  // The write end is still open at this point, so the loop can only have ended because of the long
  // line and not because its input ran out.
  loop.join();
  ::close(fds[1]);
  EXPECT_EQ(info().error, kCodexLineTooLong);
  EXPECT_FALSE(info().busy);
  // The failure also closes the chat's input, so later messages are refused with a clear error.
  EXPECT_EQ(write_chat_line(chats_, 1, "x").error(), kChatInputClosed);
}

}  // namespace
}  // namespace velmora
