// MCP server edits through the real `claude` (the pinned CLI of .peers/) in a
// private home: each scope's save lands in that scope's file with the
// definition as given, masked values keep the stored ones, a failed add puts
// the old entry back, removes take the scope's copies first, and every
// refusal comes before any copy or run; a one-second limit ends claude and
// the MCP server it started.
#include "workshop/mcp_edit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "workshop/claude_cli.h"
#include "workshop/listing.h"
#include "workshop/workshop_fixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own temporary home, Claude folder and project, then drives the
// real claude through save and remove. Tests check the outcome by reading the files back through
// stored, not by trusting the command's reply alone.
class McpEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string claude = peer_binary("claude");
    // A fatal failure here keeps the test body from running, so a missing CLI shows up as this
    // message and not as a row of confusing failures.
    ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: run scripts/peers.sh";
    fs::create_directories(tmp_.sub("bin"));
    fs::create_directories(tmp_.sub("home"));
    fs::create_directories(claude_);
    fs::create_directories(project_);
    fs::create_symlink(claude, tmp_.sub("bin/claude"));
    // The symlink's folder comes first, so a lookup of claude finds the pinned one before any copy
    // in the system folders. Those stay on the path because the test servers run as python3.
    env_.set("PATH", tmp_.sub("bin") + ":/usr/bin:/bin");
    env_.set("HOME", tmp_.sub("home"));
    env_.set("CLAUDE_CONFIG_DIR", claude_);
    env_.unset("TESSARK_CLAUDE_DIR");
    // Offline: no model, no updates, no telemetry.
    env_.set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
    env_.set("ANTHROPIC_API_KEY", "sk-test-dummy");
    env_.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    env_.set("DISABLE_AUTOUPDATER", "1");
    env_.set("DISABLE_TELEMETRY", "1");
  }

  // An empty root stands for project_, so a test that needs a truly empty root has to call
  // save_mcp_server itself.
  Result<std::string> save(const std::string& scope, const std::string& name, const OJson& config,
                           const std::string& root = "") {
    return save_mcp_server(w_.core, w_.timeline, scope, root.empty() ? project_ : root, name, config);
  }
  // Looks only under project_, whatever root the save used. The result is null when the scope
  // holds no such server.
  OJson stored(const std::string& scope, const std::string& name) const {
    return stored_mcp_entry(claude_ + "/.claude.json", scope, project_, name);
  }
  std::size_t copies() const {
    // With an error code the iterator over a missing folder is simply at its end, so the count is
    // 0 before the first backup instead of an exception.
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp_.sub("data/backups/mcp"), ec)) n += e.is_regular_file();
    return n;
  }
  static OJson stdio(const std::string& arg, OJson env = OJson::object()) {
    OJson c = OJson::object();
    c["command"] = "python3";
    c["args"] = OJson::array({arg});
    // An empty env is left out altogether, so the definition compared later has no member that the
    // caller did not ask for.
    if (!env.empty()) c["env"] = std::move(env);
    return c;
  }

  // Declaration order matters: claude_, project_ and w_ are built from tmp_, which therefore comes
  // first and is destroyed last.
  TempDir tmp_;
  EnvGuard env_{"PATH", "HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR", "ANTHROPIC_BASE_URL", "ANTHROPIC_API_KEY",
                "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_AUTOUPDATER", "DISABLE_TELEMETRY"};
  const std::string claude_ = tmp_.sub("claude");
  const std::string project_ = tmp_.sub("work/shop");
  // The one session works in project_, which makes it a known project folder. Another folder under
  // work/ is unknown even when it exists on disk.
  test::WorkshopCore w_{tmp_.sub("data"), claude_, {project_}};
};

TEST_F(McpEdits, EachScopeWritesItsOwnFileWithTheDefinitionAsGiven) {
  OJson env = OJson::object();
  // ZED goes in before ALPHA on purpose: if anything on the way sorted the members, the text
  // comparison below would fail.
  env["ZED"] = "last-first";
  env["ALPHA"] = "1";
  const OJson config = stdio("server.py", env);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"user", "Added stdio MCP server u1 to user config"},
      {"local", "Added stdio MCP server l1 to local config"},
      {"project", "Added stdio MCP server p1 to project config"},
  };
  for (const auto& [scope, said] : rows) {
    SCOPED_TRACE(scope);
    // The first letter of the scope plus "1", so "local" gives l1, the name its expected reply in
    // rows contains.
    const std::string name = scope.substr(0, 1) + "1";
    const Result<std::string> r = save(scope, name, config);
    ASSERT_TRUE(r.ok()) << r.error();
    // Only the start of the reply is compared, so text that claude prints after it does not
    // matter.
    EXPECT_EQ(r->substr(0, said.size()), said);
    const OJson entry = stored(scope, name);
    EXPECT_EQ(dump_compact(entry), dump_compact(config)) << "members in the order sent";
  }
  const OJson user_file = read_json_object(claude_ + "/.claude.json");
  EXPECT_TRUE(user_file["mcpServers"].contains("u1"));
  EXPECT_FALSE(user_file["mcpServers"].contains("l1"));
  // Local and user servers share one file; the local one sits under the project's own entry, not
  // in the top-level mcpServers.
  EXPECT_TRUE(project_entry(user_file, project_)->at("mcpServers").contains("l1"));
  EXPECT_EQ(read_json_object(project_ + "/.mcp.json")["mcpServers"].size(), 1u);
  // With CLAUDE_CONFIG_DIR set, nothing may be written to the .claude.json beside the home's
  // default folder.
  EXPECT_FALSE(fs::exists(tmp_.sub("home/.claude.json")));

  // Removing the project server copies both files first.
  const std::size_t before = copies();
  const Result<std::string> removed = remove_mcp_server(w_.core, w_.timeline, "project", project_, "p1");
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_NE(removed->find("Removed MCP server p1"), std::string::npos) << *removed;
  EXPECT_EQ(copies(), before + 2);
  EXPECT_TRUE(stored("project", "p1").is_null());
}

TEST_F(McpEdits, MaskedValuesKeepWhatIsStored) {
  OJson env = OJson::object();
  env["TOKEN"] = "sk-live-secret";
  ASSERT_TRUE(save("local", "tok", stdio("v1.py", env)).ok());
  env["TOKEN"] = std::string(kMaskedValue);
  const Result<std::string> r = save("local", "tok", stdio("v2.py", env));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(stored("local", "tok")["env"]["TOKEN"], "sk-live-secret");
  // The changed argument shows that the second save really replaced the entry, so the kept token
  // is not just the first save left untouched.
  EXPECT_EQ(stored("local", "tok")["args"][0], "v2.py");

  // A masked value with nothing stored behind it is refused before anything changes.
  const std::size_t before = copies();
  // TOKEN still has a stored value but OTHER has none. One unknown mask refuses the whole save, so
  // v3.py must not arrive either.
  env["OTHER"] = std::string(kMaskedValue);
  EXPECT_EQ(save("local", "tok", stdio("v3.py", env)).error(), kMaskedUnknown);
  EXPECT_EQ(stored("local", "tok")["args"][0], "v2.py");
  EXPECT_EQ(copies(), before);
}

TEST_F(McpEdits, AFailedAddPutsTheOldEntryBack) {
  const OJson good = stdio("keep.py");
  ASSERT_TRUE(save("local", "keep", good).ok());
  OJson bad = OJson::object();
  // The empty command gets as far as claude, whose own refusal appears in the error together with
  // the note that the old entry was restored.
  bad["command"] = "";
  const Result<std::string> r = save("local", "keep", bad);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Command cannot be empty"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find(kRestoredNote), std::string::npos) << r.error();
  EXPECT_EQ(dump_compact(stored("local", "keep")), dump_compact(good));

  // A new server whose add fails leaves nothing to restore and nothing behind.
  const Result<std::string> fresh = save("user", "fresh", OJson("not an object"));
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().find(kRestoredNote), std::string::npos);
  EXPECT_TRUE(stored("user", "fresh").is_null());
}

TEST_F(McpEdits, RefusalsComeBeforeAnyCopyOrRun) {
  ASSERT_TRUE(save("user", "seed", stdio("seed.py")).ok());  // so .claude.json exists to be copied
  const std::size_t before = copies();
  fs::create_directories(tmp_.sub("work/stranger"));
  struct Row {
    const char* what;
    Result<std::string> got;
    const char* want;
  };
  // The calls run while this array is built, top to bottom, so they have finished before the loop
  // and the count of copies below.
  const Row rows[] = {
      {"a leading hyphen", save("user", "-h", stdio("x")), kBadMcpName},
      {"a dot", save("user", "a.b", stdio("x")), kBadMcpName},
      {"a Hangul name", save("user", "서버", stdio("x")), kBadMcpName},
      {"65 characters", save("user", std::string(65, 'a'), stdio("x")), kBadMcpName},
      {"a scope in capitals", save("Local", "ok", stdio("x")), kBadMcpScope},
      {"a missing root", save("local", "ok", stdio("x"), tmp_.sub("work/gone")), kMcpFolderMissing},
      {"a root outside the listing", save("project", "ok", stdio("x"), tmp_.sub("work/stranger")), kMcpRootUnknown},
      {"remove: a leading hyphen", remove_mcp_server(w_.core, w_.timeline, "user", "", "-x"), kBadMcpNameOrScope},
      {"remove: another scope", remove_mcp_server(w_.core, w_.timeline, "dynamic", project_, "ok"), kBadMcpNameOrScope},
      {"remove: a root outside the listing",
       remove_mcp_server(w_.core, w_.timeline, "local", tmp_.sub("work/stranger"), "ok"), kMcpRootUnknown},
  };
  // A call that wrongly succeeds is reported as "changed", which avoids asking a successful result
  // for its error.
  for (const Row& row : rows) EXPECT_EQ(row.got.ok() ? "changed" : row.got.error(), row.want) << row.what;
  EXPECT_EQ(copies(), before);
  // Upper case and "_" are names too.
  EXPECT_TRUE(save("user", "Up_per", stdio("x")).ok());
}

// The processes that carry `mark` in their environment and still run.
std::vector<pid_t> running_with(const std::string& mark) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    // Only folders with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(e.path().string() + "/stat").bytes;
    // The command name stands in parentheses and may itself contain ")", so the last one counts.
    // In "42 (a) b) S 1" it is at index 8 and the state S at 10; the first ")" would give "b".
    const auto close = stat.rfind(')');
    // An empty read, as from a process that has just gone, has no ")" and is skipped. State Z has
    // already ended and only waits to be reaped.
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    // The kernel shows the environment a process was started with, so this test, which sets the
    // mark while running, does not find itself, but the children that inherit it are found.
    if (read_file(e.path().string() + "/environ").bytes.find(mark) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(McpEdits, AOneSecondLimitEndsClaudeAndTheServerItStarted) {
  // claude mcp get starts the silent server and waits for an answer that never comes.
  const std::string servers = std::string(VELMORA_SOURCE_DIR) + "/tests/support/mcp_servers.py";
  const std::string pid_file = tmp_.sub("silent.pid");
  OJson silent = OJson::object();
  silent["command"] = "python3";
  silent["args"] = OJson::array({servers, "silent", pid_file});
  ASSERT_TRUE(save("local", "silent", silent).ok());
  // The temporary path makes the mark unique to this test, so other runs on the same machine are
  // not counted.
  const std::string mark = "VELMORA_RUN_MARK=" + tmp_.path();
  // Set only after the save, so the processes of that save do not carry the mark.
  env_.set("VELMORA_RUN_MARK", tmp_.path());
  // On a busy machine claude may not reach the server within the second: try again.
  for (int attempt = 0; attempt < 3 && !fs::exists(pid_file); ++attempt) {
    const auto began = std::chrono::steady_clock::now();
    // Runs in project_ because the server was saved in local scope for that folder. The final 1 is
    // the limit in seconds.
    const Result<std::string> r = run_claude_cli({"mcp", "get", "--", "silent"}, project_, std::nullopt, 1);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r.ok());
    // The message says that the command did not finish within 1 second.
    EXPECT_EQ(r.error(), "1초 안에 끝나지 않았어요");
    // Leaves 1.5 seconds beyond the limit for ending the processes, yet fails if the call goes on
    // waiting for the silent server.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
  }
  ASSERT_TRUE(fs::exists(pid_file)) << "claude never started the server";
  // Ended processes can take a moment to disappear, so this polls for up to 50 times 20 ms, about
  // a second, and stops early once none is left.
  for (int i = 0; i < 50 && !running_with(mark).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(running_with(mark), std::vector<pid_t>{}) << "claude or the server it started still runs";
}

}  // namespace
}  // namespace velmora
