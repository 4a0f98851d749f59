// Command results and arguments keep their key order on both roads into the
// running app, the UI bridge and the test socket: records go out with their
// keys in the order the UI reads them, and the answers of a question reach
// the agent's signed answer in the order the user's side wrote them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// OJson keeps keys in the order they were written, so this list shows the order in the reply's
// text; a sorted Json would hide it.
std::vector<std::string> keys_of(const OJson& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// The command roads of a running app, each taking the request's arguments as
// text and giving the whole reply as the app wrote it.
class Roads {
 public:
  // Only a reference is kept, so the harness must outlive this object.
  explicit Roads(AppHarness& h) : h_(h) {}

  // Follows the one-time link the app printed; the empty text when it took,
  // else what went wrong.
  std::string open_bridge() {
    std::string out;
    // Up to 200 tries 50 ms apart give the app about ten seconds to print its link. The output is
    // read anew in full each time.
    for (int i = 0; i < 200 && out.find("/__open?t=") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      out = h_.app_stdout();
    }
    const std::string head = "http://127.0.0.1:" + std::to_string(h_.ui_port());
    const auto at = out.find(head + "/__open?t=");
    // The loop accepts a link on any host and port; this search also demands the UI port the
    // harness expects.
    if (at == std::string::npos) return "no link for port " + std::to_string(h_.ui_port()) + " in: " + out;
    HttpRequest open;
    open.port = h_.ui_port();
    // The path runs from just after the host and port to the end of the line. With the link at 10,
    // a head of 21 characters and the newline at 60, this is substr(31, 29). Without a newline the
    // count becomes huge and substr stops at the end of the text.
    open.path = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
    open.deadline_ms = 5000;
    auto opened = http_exchange(open);
    if (!opened.ok()) return "opening " + open.path + ": " + opened.error();
    // Success is the redirect itself, status 303, because the cookie is read from that same
    // response.
    if (opened->status != 303) return "opening " + open.path + ": status " + std::to_string(opened->status) + " " + opened->body;
    const std::string cookie = opened->header("set-cookie").value_or("");
    // Only the name and value before the first semicolon go back to the server: "a=1; Path=/"
    // becomes "a=1". A header without attributes is kept whole.
    cookie_ = cookie.substr(0, cookie.find(';'));
    return cookie_.empty() ? "no cookie from " + open.path : "";
  }

  // Works only after open_bridge has succeeded, since the cookie it stores is sent with each call.
  std::string bridge(const std::string& name, const std::string& args) {
    HttpRequest call;
    call.method = "POST";
    call.port = h_.ui_port();
    call.path = "/api/invoke/" + name;
    // The session cookie and the origin are what a page loaded from the UI port would send.
    call.headers = {{"Cookie", cookie_},
                    {"Origin", "http://127.0.0.1:" + std::to_string(h_.ui_port())},
                    {"Content-Type", "application/json"}};
    // The arguments go out as the text given, because building a Json object from them would sort
    // their keys.
    call.body = args;
    call.deadline_ms = 10000;
    auto r = http_exchange(call);
    // A transport error comes back as plain text that is not JSON, so the caller's parse fails and
    // its message shows the reason.
    return r.ok() ? r->body : "bridge: " + r.error();
  }

  std::string socket(const std::string& name, const std::string& args) {
    // The request is put together as text for the same reason: "get_state" with "{}" becomes
    // {"cmd":"get_state","args":{}}. The arguments must therefore already be valid JSON.
    return h_.ipc().call_raw(R"({"cmd":")" + name + R"(","args":)" + args + "}");
  }

  using Road = std::string (Roads::*)(const std::string&, const std::string&);

 private:
  AppHarness& h_;
  // Empty until open_bridge has taken the link.
  std::string cookie_;
};

// The hook address contains this token. A config that is missing or not an object gives the empty
// text instead of an exception.
std::string config_token(AppHarness& h) {
  const Json cfg = Json::parse(slurp(h.data_dir() + "/config.json"), nullptr, false);
  return cfg.is_object() ? cfg.value("token", "") : "";
}

std::optional<uint64_t> wait_for_question(AppHarness& h, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const Json r = h.ipc().call("get_state");
    for (const Json& a : r["result"]["adventurers"]) {
      // Both checks are needed: a session without a question has no object here, and the id is
      // read as a number on the next line.
      if (a["question"].is_object() && a["question"]["reqId"].is_number()) {
        return a["question"]["reqId"].get<uint64_t>();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

// These lists are compared whole with the keys of a record, so a key that is added, dropped or
// moved in the app fails the test until the list is changed too.
const std::vector<std::string> kTranscriptKeys = {"messages", "truncated", "size", "unchanged"};
const std::vector<std::string> kRecentKeys = {"agent", "id",   "cwd",  "folder",  "title",
                                              "account", "first", "last", "prompts", "live"};
const std::vector<std::string> kCodexStatusKeys = {"found",   "installed", "current",   "trustRecorded",
                                                   "trusted", "total",     "hooksPath", "error"};
const std::vector<std::string> kAdventurerKeys = {
    "id",          "agent",      "account",   "machine",    "name",    "cwd",   "status",
    "tool",        "note",       "updated",   "pending",    "terminalWait", "terminalWhy", "costKrw",
    "contextPct",  "model",      "memMb",     "companions", "entry",   "hostId", "canType",
    "question",    "term",       "chat",      "goals",      "unseen"};

TEST(CommandKeyOrder, RecordsKeepTheirKeyOrderOnTheBridgeAndTheTestSocket) {
  AppHarness h;
  const std::string claude_id = "5f1c2d3e-0000-4000-8000-00000000abcd";
  // Both session files are written before the app starts, so they are already there when it first
  // looks for sessions.
  write_text(h.claude_dir() + "/projects/-work-proj/" + claude_id + ".jsonl",
             R"({"parentUuid":null,"type":"user","message":{"role":"user","content":"fix the build"},)"
             R"("timestamp":"2025-03-01T10:00:00.000Z","sessionId":")" + claude_id + R"(","cwd":"/work/proj"})"
             "\n");
  const std::string codex_id = "0197aa00-1111-7000-8000-0000000000cd";
  // The folder is today's date, as in 2025/06/02, although the records inside carry fixed older
  // times.
  write_text(h.codex_dir() + "/sessions/" + local_time_text(now_ms(), "%Y/%m/%d") + "/rollout-x-" + codex_id +
                 ".jsonl",
             R"({"timestamp":"2025-06-02T09:14:03.120Z","type":"session_meta","payload":{"id":")" + codex_id +
                 R"(","cwd":"/work/other"}})"
                 "\n"
                 R"({"timestamp":"2025-06-02T09:14:04.000Z","type":"response_item","payload":{"type":"message",)"
                 R"("role":"user","content":[{"type":"input_text","text":"rename the flag"}]}})"
                 "\n");
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  Roads roads(h);
  ASSERT_EQ(roads.open_bridge(), "");

  // One session in the list, so the snapshot has a record to look at.
  auto posted = local_post(h.port(), "/tessark/claude/" + config_token(h), {{"Content-Type", "application/json"}},
                           R"({"hook_event_name":"UserPromptSubmit","session_id":"s-order","cwd":"/work/proj"})",
                           5000);
  ASSERT_TRUE(posted.ok()) << posted.error();
  // The event must have been accepted before the snapshot is asked for, or the list of adventurers
  // could be empty.
  ASSERT_EQ(posted->status, 200);

  struct Row {
    const char* label;
    std::string command, args;
    // The records of the result whose keys are checked.
    std::function<std::vector<OJson>(const OJson&)> records;
    std::vector<std::string> keys;
  };
  // For results that are a single record; the lists have their own functions that split them into
  // records.
  const auto whole = [](const OJson& r) { return std::vector<OJson>{r}; };
  // The row without a function expects an error: its session id "a/b" contains a slash and matches
  // no session.
  const std::vector<Row> rows = {
      {"transcript", "get_transcript", R"({"sessionId":")" + claude_id + R"("})", whole, kTranscriptKeys},
      {"not-found error", "get_transcript", R"({"knownSize":null,"sessionId":"a/b"})", nullptr, {}},
      {"recent sessions", "recent_sessions", "{}",
       [](const OJson& r) { return std::vector<OJson>(r.begin(), r.end()); }, kRecentKeys},
      {"codex status", "codex_status", "{}", whole, kCodexStatusKeys},
      {"state snapshot", "get_state", "{}",
       [](const OJson& r) { return std::vector<OJson>(r["adventurers"].begin(), r["adventurers"].end()); },
       kAdventurerKeys},
  };
  // Pointers to members let the same rows run over both roads, so a difference between the two
  // shows up under the road's name.
  for (const auto& [road_name, road] :
       std::vector<std::pair<const char*, Roads::Road>>{{"bridge", &Roads::bridge}, {"test socket", &Roads::socket}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(road_name) + ": " + row.label);
      const std::string text = (roads.*road)(row.command, row.args);
      const OJson reply = OJson::parse(text, nullptr, false);
      ASSERT_TRUE(reply.is_object()) << text;
      // An empty std::function tests as false, which marks the row that expects an error.
      if (!row.records) {
        // An error answer: its text unchanged, on either road.
        EXPECT_EQ(reply.value("ok", true), false) << text;
        continue;
      }
      ASSERT_EQ(reply.value("ok", false), true) << text;
      const std::vector<OJson> records = row.records(reply["result"]);
      // Without this, an empty list would pass, because the loop below would have nothing to
      // compare.
      ASSERT_FALSE(records.empty()) << text;
      for (const OJson& rec : records) EXPECT_EQ(keys_of(rec), row.keys) << rec.dump();
    }
  }
  // The rollout was listed (Claude Code sessions come from the history index,
  // which this headless run has not built).
  const std::string recent = roads.socket("recent_sessions", "{}");
  // The id is searched for in the raw reply, so it does not matter which field holds it.
  EXPECT_NE(recent.find(codex_id), std::string::npos) << recent;
}

TEST(CommandKeyOrder, AnswersReachTheSignedAnswerInTheCallersOrder) {
  AppHarness h;
  // Installing first also puts the signing key into the config, where the hook client looks it up
  // through @config.
  const RunOutcome install = h.cli({"--install-hooks"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  Roads roads(h);
  ASSERT_EQ(roads.open_bridge(), "");
  // The token is read once the app is up, and the same address serves both passes.
  const std::string url = "http://127.0.0.1:" + std::to_string(h.port()) + "/tessark/claude/" + config_token(h);

  // Keys neither sorted nor reverse-sorted, with a key that nlohmann's sorted
  // map would move to the front.
  const std::string answers = R"({"Which file?":"b.txt","Also delete?":"no","Zone?":"eu"})";
  for (const auto& [road_name, road] :
       std::vector<std::pair<const char*, Roads::Road>>{{"bridge", &Roads::bridge}, {"test socket", &Roads::socket}}) {
    SCOPED_TRACE(road_name);
    const std::string event =
        R"({"hook_event_name":"PermissionRequest","session_id":"s-ask","cwd":"/work/proj","tool_name":"AskUserQuestion",)"
        R"("tool_input":{"questions":[{"question":"Which file?","header":"File","multiSelect":false,)"
        R"("options":[{"label":"a.txt","description":"a"},{"label":"b.txt","description":"b"}]}]}})";
    // The hook client verifies the signature and prints only an answer it trusts.
    auto agent = std::async(std::launch::async,
                            [&] { return h.cli({"--hook-sig", "@config", "--hook-url", url}, event); });
    // The hook client blocks until its question is answered, which is why it runs on another
    // thread while this one looks for the question and answers it.
    const auto req = wait_for_question(h, 15000);
    ASSERT_TRUE(req.has_value()) << slurp(h.root() + "/app.err");
    // The answers are pasted in as text, so the order under test is exactly the one written above.
    const std::string reply =
        (roads.*road)("answer_question", R"({"reqId":)" + std::to_string(*req) + R"(,"answers":)" + answers + "}");
    // Comparing two OJson objects takes key order into account, so "ok" must also come before
    // "result".
    EXPECT_EQ(OJson::parse(reply, nullptr, false), OJson::parse(R"({"ok":true,"result":null})")) << reply;
    // Waits for the hook client to end; its output is complete only then.
    const RunOutcome out = agent.get();
    EXPECT_EQ(out.code, 0) << out.err;
    // The answers are looked for as one unbroken piece of text. Sorted keys would put "Also
    // delete?" before "Which file?" and the search would fail, while a comparison of sorted
    // objects would not notice.
    EXPECT_NE(out.out.find(R"("answers":)" + answers), std::string::npos) << out.out;
  }
}

}  // namespace
}  // namespace velmora
