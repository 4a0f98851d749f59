/*
 * Connects and disconnects the app's Codex hooks and reports their state. Each command edits the
 * hook file first, applies the caller's effects only if that succeeded, then reads the status back
 * from disk. The short overloads supply the real Codex folder and executable path. A refresh that
 * changes an existing hook file sets an in-memory flag, and later status calls ask for trust again
 * until that flag is cleared.
 */
#include "codex/codex_connection.h"

#include <atomic>

#include "codex/codex_hooks.h"
#include "config/claude_dirs.h"
#include "platform/self_exe.h"

namespace velmora {
namespace {

std::atomic<bool> g_codex_trust_pending{false};

// Drops the reason for a missing path: status and disconnect can work without it, while connect
// takes the Result so it can report the error.
std::optional<std::string> optional_exe(const Result<std::string>& exe) {
  return exe ? std::optional<std::string>(exe.value()) : std::nullopt;
}

}  // namespace

bool codex_trust_pending() { return g_codex_trust_pending.load(); }

void set_codex_trust_pending() { g_codex_trust_pending.exchange(true); }

// The exchange reads and clears in one step, so of several simultaneous callers only one gets
// true.
bool clear_codex_trust_pending() { return g_codex_trust_pending.exchange(false); }

CodexStatus codex_status(const std::optional<std::string>& codex_dir, const std::optional<std::string>& exe) {
  if (!codex_dir) {
    CodexStatus status;
    status.error = kCodexNoHome;
    return status;
  }
  CodexStatus status = read_codex_status(*codex_dir, exe);
  // The status reader checks only that a trust record exists, and records from before a rewrite
  // still do, so the flag overrides its answer. A read error is not overwritten here, because it
  // leaves installed false.
  if (status.installed && codex_trust_pending()) {
    status.trust_recorded = false;
    status.error = kCodexTrustAgain;
  }
  return status;
}

Result<CodexStatus> codex_connect(const std::optional<std::string>& codex_dir,
                                  const Result<std::string>& exe, const CodexConnectionEffects& effects) {
  // hook_executable_path already refuses a transient location (an unpacked
  // AppImage, a temporary mount): hooks pointing there would break soon.
  if (!exe) return Result<CodexStatus>::Err(exe.error());
  if (!codex_dir) return Result<CodexStatus>::Err(kCodexNoHome);
  Result<BackupPath> written = write_codex_hooks(*codex_dir, exe.value());
  if (!written) return Result<CodexStatus>::Err(written.error());
  // No backup means there is no path to note. An empty std::function would throw when called,
  // hence the check of each effect.
  if (written.value() && effects.store_note) effects.store_note(*written.value());
  if (effects.set_codex_wanted) effects.set_codex_wanted(true);
  return Result<CodexStatus>::Ok(read_codex_status(*codex_dir, exe.value()));
}

Result<CodexStatus> codex_disconnect(const std::optional<std::string>& codex_dir,
                                     const std::optional<std::string>& exe,
                                     const CodexConnectionEffects& effects) {
  if (!codex_dir) return Result<CodexStatus>::Err(kCodexNoHome);
  Result<BackupPath> removed = remove_codex_hooks(*codex_dir, exe);
  if (!removed) return Result<CodexStatus>::Err(removed.error());
  if (effects.set_codex_wanted) effects.set_codex_wanted(false);
  return Result<CodexStatus>::Ok(read_codex_status(*codex_dir, exe));
}

CodexStatus codex_status() { return codex_status(codex_home(), optional_exe(hook_executable_path())); }

Result<CodexStatus> codex_connect(const CodexConnectionEffects& effects) {
  return codex_connect(codex_home(), hook_executable_path(), effects);
}

Result<CodexStatus> codex_disconnect(const CodexConnectionEffects& effects) {
  return codex_disconnect(codex_home(), optional_exe(hook_executable_path()), effects);
}

void refresh_codex_hooks(bool codex_wanted, const std::optional<std::string>& codex_dir,
                         const std::optional<std::string>& exe) {
  if (!codex_wanted || !codex_dir || !exe || !codex_found(*codex_dir)) return;
  Result<BackupPath> written = write_codex_hooks(*codex_dir, *exe);
  // A backup path comes back only when an existing file was changed. An unchanged or newly created
  // file sets no reminder, and neither does a failure.
  if (written && written.value()) set_codex_trust_pending();
}

}  // namespace velmora
