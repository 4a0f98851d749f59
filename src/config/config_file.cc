#include "config/config_file.h"

#include <mutex>

#include "util/clock.h"
#include "util/fs.h"
#include "util/placeholders.h"
#include "util/random.h"
#include "util/base64.h"
#include "util/thread_annotations.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// The broken-file note: the copy's path, filled by load_config and emptied by
// the start-up notice.
std::mutex g_note_mu;
std::optional<std::string> g_broken_note GUARDED_BY(g_note_mu);

constexpr mode_t kSecretFileMode = 0600;

Settings fresh_defaults(const std::string& folder, bool save) {
  Settings s = default_settings();
  if (save) (void)save_config(folder, s);  // unsaved defaults still serve this run
  return s;
}

}  // namespace

Status save_config(const std::string& folder, const Settings& settings) {
  (void)ensure_dir(folder, 0700);  // a folder that is missing fails the write below
  const std::string path = join_path(folder, "config.json");
  return write_file_atomic(path, settings_to_json(settings), kSecretFileMode, path + ".tmp");
}

Settings load_config(const std::string& folder) {
  const std::string path = join_path(folder, "config.json");
  const ReadOutcome read = read_file(path);
  if (read.kind == ReadOutcome::kMissing) return fresh_defaults(folder, true);
  if (read.kind == ReadOutcome::kError) {
    // The file is there but we cannot read it (permissions, I/O error): run on
    // defaults in memory and leave the user's file alone.
    return fresh_defaults(folder, false);
  }

  const std::string& text = read.bytes;
  const bool utf8 = is_valid_utf8(text);
  Result<ParsedSettings> parsed = utf8 ? parse_settings_detailed(text)
                                       : Result<ParsedSettings>::Err("not valid UTF-8");
  const bool damaged = !parsed.ok() || parsed->settings.token.size() < 16;
  if (damaged) {
    if (utf8 && is_blank(text)) return fresh_defaults(folder, true);
    const std::string copy = path + ".broken-" + local_stamp_now();
    if (!write_file_atomic(copy, text, kSecretFileMode, copy + ".tmp").ok()) {
      // Without its copy the damaged file is the only trace of the user's
      // settings: run on defaults in memory and leave it where it is.
      return fresh_defaults(folder, false);
    }
    {
      std::lock_guard<std::mutex> lock(g_note_mu);
      g_broken_note = copy;
    }
    return fresh_defaults(folder, true);
  }

  Settings s = std::move(parsed->settings);
  if (!s.wait_v2) {
    s.wait_secs = 0;
    s.wait_v2 = true;
    (void)save_config(folder, s);  // the migrated record serves this run unsaved too
    return s;
  }
  if (s.team && (s.team->member_id.empty() || s.team->sign_seed.empty())) {
    if (s.team->member_id.empty()) s.team->member_id = s.member_id;
    if (s.team->sign_seed.empty()) s.team->sign_seed = base64_encode(random_bytes(32));
    (void)save_config(folder, s);  // the completed record serves this run unsaved too
    return s;
  }
  if (parsed->drew_identity) {
    // Identities drawn for missing keys must be on disk before anyone else
    // (the hook client) reads the file, or the two would disagree. A failed
    // save leaves nothing better to do than run on them.
    (void)save_config(folder, s);
  }
  return s;
}

std::optional<std::string> take_broken_config_note() {
  std::lock_guard<std::mutex> lock(g_note_mu);
  std::optional<std::string> out = std::move(g_broken_note);
  g_broken_note.reset();
  return out;
}

std::string broken_config_notice(const std::string& path) {
  return fill_placeholders(kBrokenConfigNotice, {path});
}

}  // namespace velmora
