// Codex's hooks.json as the Codex hook connection rewrites it: read, install
// the app's entries, report the status, remove them again. The user's own
// entries must come back unchanged.
#include <string>

#include "codex/codex_hooks.h"
#include "codex/codex_status.h"
#include "config/agent_settings_file.h"
#include "fuzz_support.h"
#include "util/fs.h"
#include "util/json.h"

using namespace velmora;

namespace {

constexpr char kExe[] = "/opt/velmora/velmora";

OJson users_part(OJson doc) {
  strip_codex_hooks(doc, std::string(kExe));
  if (auto it = doc.find("hooks"); it != doc.end() && it->is_object() && it->empty()) doc.erase(it);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string dir = fuzz::scratch_dir() + "/codex";
  fuzz::reset_dir(dir);
  const std::string path = codex_hooks_path(dir);
  FUZZ_CHECK(write_file_atomic(path, fuzz::as_text(data, size), 0600, path + ".tmp").ok());

  Result<OJson> original = read_hooks_json(path);
  if (!original.ok()) {
    FUZZ_CHECK(!write_codex_hooks(dir, kExe).ok());
    FUZZ_CHECK(read_file(path).bytes == fuzz::as_text(data, size));
    (void)read_codex_status(dir, std::string(kExe));
    return 0;
  }
  const OJson& hooks = original->contains("hooks") ? (*original)["hooks"] : OJson();
  bool usable = hooks.is_null() || hooks.is_object();
  if (hooks.is_object()) {
    // An event whose value is no list of groups is replaced by the install.
    for (const auto& [event, groups] : hooks.items()) usable = usable && groups.is_array();
  }

  FUZZ_CHECK(write_codex_hooks(dir, kExe).ok());
  (void)read_codex_status(dir, std::string(kExe));
  // A second install finds nothing to change.
  Result<BackupPath> again = write_codex_hooks(dir, kExe);
  FUZZ_CHECK(again.ok() && !again->has_value());

  FUZZ_CHECK(remove_codex_hooks(dir, std::string(kExe)).ok());
  Result<OJson> removed = read_hooks_json(path);
  FUZZ_CHECK(removed.ok());
  if (usable) FUZZ_CHECK(json_equal_unordered(users_part(*removed), users_part(std::move(*original))));
  return 0;
}
