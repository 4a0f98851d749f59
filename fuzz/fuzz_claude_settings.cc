// Claude Code's settings.json as the hook installation rewrites it: read,
// install the app's hooks and status line, remove them again. Whatever the
// user had must come back unchanged but for the app's own entries.
#include <string>

#include "config/agent_settings_file.h"
#include "fuzz_support.h"
#include "hooks/claude_hooks.h"
#include "hooks/hook_context.h"
#include "util/fs.h"
#include "util/json.h"

using namespace velmora;

namespace {

constexpr char kExe[] = "/opt/velmora/velmora";
constexpr char kUrl[] = "http://127.0.0.1:47821/tessark/claude/0123456789abcdef0123456789abcdef";

// The document as the user left it, without anything the app calls its own.
OJson users_part(OJson doc) {
  if (auto it = doc.find("hooks"); it != doc.end()) {
    strip_own_claude_hooks(*it);
    if (it->is_object() && it->empty()) doc.erase("hooks");
  }
  if (classify_statusline(doc, std::string(kExe)) == StatuslineOwner::Ours) doc.erase("statusLine");
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  set_hook_command_context(kExe, "fedcba9876543210fedcba9876543210");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string dir = fuzz::scratch_dir() + "/claude";
  fuzz::reset_dir(dir);
  const std::string path = dir + "/settings.json";
  FUZZ_CHECK(write_file_atomic(path, fuzz::as_text(data, size), 0600, path + ".tmp").ok());

  Result<OJson> original = read_settings_json(path);
  if (!original.ok()) {
    // An unreadable file is refused and left exactly as it was.
    FUZZ_CHECK(!write_claude_hooks(dir, kUrl).ok());
    FUZZ_CHECK(read_file(path).bytes == fuzz::as_text(data, size));
    return 0;
  }
  const bool hooks_usable = !original->contains("hooks") || (*original)["hooks"].is_object();

  Result<HookWriteResult> wrote = write_claude_hooks(dir, kUrl);
  FUZZ_CHECK(wrote.ok());
  FUZZ_CHECK(!hooks_need_rewrite(dir, kUrl));
  Result<OJson> installed = read_settings_json(path);
  FUZZ_CHECK(installed.ok());
  (void)install_statusline_entry(dir, kExe);  // refused when the user has a status line of their own
  FUZZ_CHECK(claude_hooks_state(ClaudeDir{"기본", dir}).installed);

  FUZZ_CHECK(remove_claude_hooks(dir, true).ok());
  Result<OJson> removed = read_settings_json(path);
  FUZZ_CHECK(removed.ok());
  if (hooks_usable) FUZZ_CHECK(json_equal_unordered(users_part(*removed), users_part(std::move(*original))));
  return 0;
}
