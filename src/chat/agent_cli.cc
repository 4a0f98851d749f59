#include "chat/agent_cli.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace velmora {
namespace {

bool is_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// PATH first, then the usual install folders under the home folder.
std::optional<std::string> locate(const std::string& name, const char* home_dir_a, const char* home_dir_b) {
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      const std::string candidate = dir.empty() ? name : dir + "/" + name;
      if (is_file(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    for (const char* sub : {home_dir_a, home_dir_b}) {
      const std::string candidate = std::string(home) + "/" + sub + "/" + name;
      if (is_file(candidate)) return candidate;
    }
  }
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    const std::string candidate = std::string(dir) + "/" + name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> chat_claude_cli() { return locate("claude", ".local/bin", ".claude/local"); }
std::optional<std::string> chat_codex_cli() { return locate("codex", ".local/bin", ".codex/bin"); }

}  // namespace velmora
