/*
 * Runs the claude tool to its end and turns the outcome into text or an error. check_mcp_server
 * validates the server name, picks the working folder and passes fixed arguments to
 * run_claude_cli, which finds the executable, describes the process, waits for it and judges its
 * exit. Each call starts a new process and shares nothing with the one before.
 */
#include "workshop/claude_cli.h"

#include <sys/wait.h>

#include <chrono>
#include <utility>

#include "proc/agent_cli.h"
#include "proc/agent_env.h"
#include "proc/run.h"
#include "proc/spawn.h"
#include "util/fs.h"
#include "util/utf8.h"
#include "workshop/roots.h"

namespace velmora {
namespace {

constexpr char kTimedOut[] = "초 안에 끝나지 않았어요";
constexpr std::size_t kFailureChars = 600;
constexpr std::size_t kMaxServerName = 64;
// Far enough to mean "never" without overflowing the clock's arithmetic.
constexpr uint64_t kLongestLimitSecs = 100ull * 365 * 24 * 3600;

// With nothing on standard output the text begins with the line feed: an error of "no" gives
// "\nno".
std::string run_text(const RunResult& o) {
  const std::string out = utf8_lossy(o.out);
  const std::string err = utf8_lossy(o.err);
  std::string text(trim_unicode(out));
  if (const std::string_view said = trim_unicode(err); !said.empty()) {
    text += '\n';
    text += said;
  }
  return text;
}

}  // namespace

Result<std::string> run_claude_cli(const std::vector<std::string>& args, const std::string& cwd,
                                   std::optional<std::string_view> input, uint64_t limit_secs) {
  const std::optional<std::string> exe = find_claude_cli();
  if (!exe) return Result<std::string>::Err(kNoClaudeCli);
  SpawnSpec spec;
  spec.argv.push_back(*exe);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = scrub_agent_env(current_environment());
  // An empty folder would mean the app's own.
  if (cwd.empty()) return Result<std::string>::Err(errno_text(ENOENT));
  spec.cwd = cwd;
  spec.out = Stdio::pipe();
  spec.err = Stdio::pipe();
  spec.group = ProcessGroup::kOwnGroup;
  // Only the wait uses the capped value; the timeout sentence names the limit the caller gave.
  const uint64_t secs = std::min(limit_secs, kLongestLimitSecs);
  const RunResult o = run_to_end(std::move(spec), input.value_or(std::string_view()), std::chrono::seconds(secs));
  switch (o.end) {
    case RunResult::End::kStartFailed:
    case RunResult::End::kWaitFailed:
      return Result<std::string>::Err(o.error);
    case RunResult::End::kTimedOut:
      return Result<std::string>::Err(std::to_string(limit_secs) + kTimedOut);
    case RunResult::End::kExited:
      break;
  }
  std::string text = run_text(o);
  // The exit code means something only after a normal exit, so a run ended by a signal counts as
  // failed whatever it printed.
  if (WIFEXITED(o.wstatus) && WEXITSTATUS(o.wstatus) == 0) return Result<std::string>::Ok(std::move(text));
  return Result<std::string>::Err(std::string(utf8_prefix(text, kFailureChars)));
}

bool is_mcp_server_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxServerName || name.front() == '-') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> check_mcp_server(Core& core, TimelineState& timeline, const std::string& root,
                                     const std::string& name) {
  VELMORA_ASSIGN_OR_RETURN(const std::string primary, primary_claude_dir(core));
  if (!is_mcp_server_name(name)) return Result<std::string>::Err(kBadServerName, ErrorKind::kInvalid);
  // Claude Code starts the servers a folder's own files name: only a folder
  // the workshop lists is worth that.
  const bool known = is_dir(root) && is_listed_root(known_project_dirs(core, timeline), root);
  // Both choices are existing strings, so this reference copies nothing and stays valid for the
  // call below.
  const std::string& cwd = known ? root : primary;
  // The "--" ends the options, so the name is read as an argument even apart from the rule against
  // a leading "-".
  return run_claude_cli({"mcp", "get", "--", name}, cwd, std::nullopt, kMcpCheckLimitSecs);
}

}  // namespace velmora
