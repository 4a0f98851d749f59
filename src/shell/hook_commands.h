// The hook panel's commands: which Claude folders get the app's hooks and
// status line, what the settings remember of the user's choice, the accounts
// the user adds or hides, and the HookStatus record every one of them answers
// so the panel redraws from each answer. Editing one settings file is
// hooks/claude_hooks; this module visits the folders and reports per folder.
// All run on the main loop; each Core lock is taken alone and briefly, and the
// agents' files are touched with no Core lock held.
#pragma once

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "hooks/claude_hooks.h"
#include "util/result.h"

namespace velmora {

inline constexpr char kNoFolderMessage[] = "폴더를 찾을 수 없어요";
inline constexpr char kNotClaudeFolderMessage[] =
    "Claude Code 설정 폴더가 아닌 것 같아요(settings.json·projects 가 없음)";
inline constexpr char kSomeNotInstalledPrefix[] = "일부 계정은 연결하지 못했어요 — ";
inline constexpr char kSomeNotRemovedPrefix[] = "일부 계정은 해제하지 못했어요 — ";

// The panel's record: the default folder's file and status line, the backup
// and server error cells, and one account per known folder with `current`
// telling whether its hooks match what an install would write now.
HookStatus collect_hook_status(Core& core);

// Sets hooksWanted and statuslineWanted where given and saves the settings
// (also when neither is given).
void set_wanted_flags(Core& core, std::optional<bool> hooks, std::optional<bool> statusline);

// Writes the hooks into every folder. Some folders failing: the status with
// its error naming them; all failing (nothing installed): their joined texts.
Result<HookStatus> install_hooks_command(Core& core);
// Removes the hooks from every folder; failures go into the status's error.
HookStatus remove_hooks_command(Core& core);
Result<HookStatus> install_statusline_command(Core& core);
HookStatus remove_statusline_command(Core& core);

// Adds a Claude folder the user names (trimmed), rewrites the hooks
// everywhere, wakes the cost worker and emits "rozid://prefs".
Result<HookStatus> add_account_command(Core& core, CostState& cost, AppHandle& app, const std::string& dir);
// Forgets an added folder, or hides a found one (never the default folder),
// and takes the app's hooks and status line out of its settings file.
HookStatus remove_account_command(Core& core, const std::string& dir);

}  // namespace velmora
