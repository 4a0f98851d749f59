/*
 * Builds a child's environment by copying the entries whose names pass the filter, in their old
 * order. What is dropped depends on the list as a whole, so it is read twice.
 */
#include "proc/agent_env.h"

#include <algorithm>

#include "util/utf8.h"

namespace velmora {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view name_of(std::string_view entry) {
  const auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

bool is_agent_env_var(std::string_view name) {
  const std::string n = upper(name);
  if (n == "CLAUDECODE" || n == "CLAUDE_PID") return true;
  for (std::string_view prefix : {"CLAUDE_CODE_", "CLAUDE_AGENT_SDK_", "CLAUDE_PREVIEW_"}) {
    // Any case matches: "claude_code_x" is compared as "CLAUDE_CODE_X" and hits the first prefix,
    // while "CLAUDE_CONFIG_DIR" hits none and stays.
    if (std::string_view(n).starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> scrub_agent_env(const std::vector<std::string>& env) {
  bool inside_claude = false;
  // A pass of its own, because ANTHROPIC_BASE_URL may stand before the marker that condemns it.
  for (const std::string& e : env) {
    const std::string_view n = name_of(e);
    if (n == "CLAUDECODE" || n == "CLAUDE_CODE_ENTRYPOINT") inside_claude = true;
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const std::string& e : env) {
    const std::string name = utf8_lossy(name_of(e));
    if (is_agent_env_var(name)) continue;
    if (inside_claude && (name == "ANTHROPIC_BASE_URL" || upper(name).starts_with("MCP_"))) continue;
    out.push_back(e);
  }
  return out;
}

void set_env_entry(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  // The "=" keeps setting FOO from also removing "FOOBAR=1"; duplicates of FOO all go, and the new
  // entry lands at the end.
  const std::string prefix = std::string(name) + "=";
  env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); }),
            env.end());
  env.push_back(prefix + std::string(value));
}

}  // namespace velmora
