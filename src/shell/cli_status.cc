#include "shell/cli_status.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "proc/agent_cli.h"
#include "util/fs.h"
#include "util/home_dir.h"
#include "util/utf8.h"

namespace velmora {
namespace {

OJson display_or_null(const std::optional<std::string>& path) {
  return path ? OJson(utf8_lossy(*path)) : OJson(nullptr);
}

}  // namespace

OJson cli_status() {
  const std::optional<std::string> home = home_dir();
  OJson codex_login = nullptr;
  if (home) {
    // Any kind of entry counts; it is neither opened nor read. CODEX_HOME is
    // not consulted, as the lookups do not consult it either.
    struct stat st{};
    codex_login = ::stat(join_path(*home, ".codex/auth.json").c_str(), &st) == 0;
  }
  std::optional<std::string> claude = find_claude_cli();
  if (!claude) claude = find_codex_cli("claude");
  OJson out = OJson::object();
  out["claude"] = display_or_null(claude);
  out["codex"] = display_or_null(find_codex_cli("codex"));
  out["home"] = home ? utf8_lossy(*home) : std::string();
  out["claudeLogin"] = nullptr;
  out["codexLogin"] = std::move(codex_login);
  return out;
}

}  // namespace velmora
