// The user's Codex connection: the UI commands codex_status, codex_connect and
// codex_disconnect, the refresh step that keeps a wanted connection current,
// and the process-wide flag that Codex must be asked to trust the hooks again.
// The commands run on the dispatching thread; they take no lock of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "codex/codex_status.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kCodexNoHome = "홈 폴더를 찾을 수 없어요";
inline constexpr const char* kCodexTrustAgain =
    "벨모라가 Codex 연결을 새로 썼어요 — Codex 에서 /hooks 로 '모두 신뢰'를 한 번 더 해 주세요(그 뒤 Codex "
    "소식이 오면 이 말이 사라져요)";

// True while the app has rewritten commands Codex trusted and no Codex hook
// event has arrived since. Atomic; any thread.
bool codex_trust_pending();

// Marks the rewrite (the refresh, after write_codex_hooks made a backup).
void set_codex_trust_pending();

// Clears the mark (a Codex hook event arrived); returns whether it was set.
bool clear_codex_trust_pending();

// What the commands change outside the files; the wiring in the running app
// supplies them (Core's codex_note under its lock; codexWanted under the
// settings lock followed by save_config). Never called with each other's lock.
struct CodexConnectionEffects {
  std::function<void(const std::string& backup_path)> store_note;
  std::function<void(bool wanted)> set_codex_wanted;
};

// The status for the UI; never fails (problems travel in "error"). `codex_dir`
// is codex_home(), `exe` this executable's path when known.
CodexStatus codex_status(const std::optional<std::string>& codex_dir, const std::optional<std::string>& exe);

// Writes the app's entries, records the backup note, turns codexWanted on and
// answers the fresh status, or the user's sentence when nothing was changed.
Result<CodexStatus> codex_connect(const std::optional<std::string>& codex_dir,
                                  const Result<std::string>& exe, const CodexConnectionEffects& effects);

// Removes the app's entries, turns codexWanted off and answers the fresh
// status; on an error codexWanted keeps its value.
Result<CodexStatus> codex_disconnect(const std::optional<std::string>& codex_dir,
                                     const std::optional<std::string>& exe,
                                     const CodexConnectionEffects& effects);

// The three commands with codex_home() and own_executable_path().
CodexStatus codex_status();
Result<CodexStatus> codex_connect(const CodexConnectionEffects& effects);
Result<CodexStatus> codex_disconnect(const CodexConnectionEffects& effects);

// The Codex step of the hook refresh: when the connection is wanted, the folder
// and `exe` are known and Codex is found, rewrites the entries and marks the
// trust reminder when an existing file changed. Failures are ignored. No lock.
void refresh_codex_hooks(bool codex_wanted, const std::optional<std::string>& codex_dir,
                         const std::optional<std::string>& exe);

}  // namespace velmora
