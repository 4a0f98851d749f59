// Codex's config.toml, read (never written) for the trust records of the
// app's hooks: the status report and the trust check on any text.
#include <string>

#include "codex/codex_hooks.h"
#include "codex/codex_status.h"
#include "fuzz_support.h"
#include "util/fs.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string dir = fuzz::scratch_dir() + "/codex-config";
  fuzz::reset_dir(dir);
  const std::string hooks = codex_hooks_path(dir);
  for (const char* event : {"PermissionRequest", "PreToolUse", "Stop"}) {
    for (std::size_t group : {0, 1}) (void)codex_hook_trusted(text, hooks, event, group, 0);
  }
  FUZZ_CHECK(write_file_atomic(dir + "/config.toml", text, 0600, dir + "/config.toml.tmp").ok());
  FUZZ_CHECK(write_codex_hooks(dir, "/opt/velmora/velmora").ok());
  (void)read_codex_status(dir, std::string("/opt/velmora/velmora"));
  return 0;
}
