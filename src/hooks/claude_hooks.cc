/*
 * Puts the app's hooks and status line into a Claude folder's settings.json, finds them again and
 * takes them out, leaving entries of others in place. Ownership is read from the file itself:
 * is_own_hook_entry goes by the hook route or this executable's command, classify_statusline by
 * the command text. Functions that write take the SettingsFileLock first, read, change the
 * document in memory, back the file up and replace it in one atomic write. refresh_claude_folders
 * combines the state check, the hook rewrite and the status line refresh for a list of folders.
 */
#include "hooks/claude_hooks.h"

#include <utility>

#include "hooks/hook_context.h"
#include "config/agent_settings_file.h"
#include "platform/self_exe.h"
#include "util/fs.h"
#include "util/shell_quote.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr const char* kSettingsName = "settings.json";

std::string settings_path_of(const std::string& dir) { return join_path(dir, kSettingsName); }

// The path as it goes into a command: the file must stay valid UTF-8 JSON, so
// undecodable bytes become U+FFFD. Backslashes are kept: on this system they
// are ordinary file-name characters, and quoting makes them harmless.
std::string exe_text(const std::string& exe) { return utf8_lossy(exe); }

// The command forms earlier versions wrote: the path between double quotes.
std::string legacy_quoted(const std::string& exe) { return "\"" + exe_text(exe) + "\""; }

// A missing member or one that isn't a string gives false, so hand-written entries of another
// shape are passed over instead of throwing.
bool string_member_contains(const OJson& obj, const char* key, std::string_view needle) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() &&
         it->get_ref<const std::string&>().find(needle) != std::string::npos;
}

// Walks event, group and entry, skipping whatever has an unexpected shape, and stops at the first
// own entry. A single one is enough to count as installed, even when other events lack theirs.
bool hooks_hold_own_entry(const OJson& doc, const std::optional<std::string>& exe) {
  auto hooks = doc.find("hooks");
  if (hooks == doc.end() || !hooks->is_object()) return false;
  for (const auto& [event, groups] : hooks->items()) {
    if (!groups.is_array()) continue;
    for (const OJson& group : groups) {
      if (!group.is_object()) continue;
      auto list = group.find("hooks");
      if (list == group.end() || !list->is_array()) continue;
      for (const OJson& entry : *list) {
        if (is_own_hook_entry(entry, exe)) return true;
      }
    }
  }
  return false;
}

void strip_own_entries(OJson& hooks, const std::optional<std::string>& exe) {
  strip_hook_entries(hooks, [&](const OJson& entry) { return is_own_hook_entry(entry, exe); });
}

// Gives a command entry only when the row asks for one and the context is there; otherwise an HTTP
// entry. The HTTP form carries the URL with its token, the command form only a placeholder for it
// (see command_hook_url).
OJson make_entry(const ClaudeHookRow& row, const std::string& url,
                 const std::optional<HookCommandContext>& context) {
  OJson entry = OJson::object();
  if (row.signed_command && context) {
    entry["type"] = "command";
    entry["command"] = claude_hook_command(context->exe, url);
  } else {
    entry["type"] = "http";
    entry["url"] = url;
  }
  entry["timeout"] = row.timeout_secs;
  return entry;
}

// Creates the folder when missing; an existing folder keeps its mode.
Status ensure_folder(const std::string& dir) {
  if (is_dir(dir)) return Status::Ok();
  return ensure_dir(dir, 0755);
}

}  // namespace

// The rows go into the settings in this order. The 86,400 seconds of PermissionRequest are 60 more
// than the longest hold (kLongHoldSecs, 86,340), so the app's hold ends before the agent's own
// time-out; keep that gap when changing either number.
const std::array<ClaudeHookRow, 13>& claude_hook_table() {
  static const std::array<ClaudeHookRow, 13> kTable = {{
      {"SessionStart", false, 5, false},
      {"UserPromptSubmit", false, 5, false},
      {"PreToolUse", true, 5, false},
      {"PostToolUse", true, 5, false},
      {"PostToolUseFailure", true, 5, false},
      {"PermissionRequest", true, 86400, true},
      {"PermissionDenied", true, 5, false},
      {"Notification", false, 5, false},
      {"Stop", false, 5, false},
      {"StopFailure", false, 5, false},
      {"SubagentStart", false, 5, false},
      {"SubagentStop", false, 5, false},
      {"SessionEnd", false, 2, true},
  }};
  return kTable;
}

const char* statusline_owner_name(StatuslineOwner owner) {
  switch (owner) {
    case StatuslineOwner::None: return "None";
    case StatuslineOwner::Ours: return "Ours";
    case StatuslineOwner::Foreign: return "Foreign";
  }
  return "None";
}

// The words the JSON of both an account and the whole status carries, so they are part of what its
// reader relies on.
const char* statusline_owner_key(StatuslineOwner owner) {
  switch (owner) {
    case StatuslineOwner::None: return "none";
    case StatuslineOwner::Ours: return "ours";
    case StatuslineOwner::Foreign: return "foreign";
  }
  return "none";
}

OJson account_hook_state_to_json(const AccountHookState& s) {
  OJson out = OJson::object();
  out["label"] = s.label;
  out["dir"] = s.dir;
  out["auto"] = s.auto_found;
  out["installed"] = s.installed;
  out["statusline"] = statusline_owner_key(s.statusline);
  out["used"] = s.used;
  out["current"] = s.current;
  out["display"] = s.display;
  return out;
}

OJson hook_status_to_json(const HookStatus& s) {
  OJson out = OJson::object();
  out["installed"] = s.installed;
  out["settingsPath"] = s.settings_path;
  // An absent value is written as null, so the member is present either way.
  out["backupPath"] = s.backup_path ? OJson(*s.backup_path) : OJson(nullptr);
  out["port"] = s.port;
  out["error"] = s.error ? OJson(*s.error) : OJson(nullptr);
  out["statusline"] = statusline_owner_key(s.statusline);
  OJson accounts = OJson::array();
  for (const AccountHookState& a : s.accounts) accounts.push_back(account_hook_state_to_json(a));
  out["accounts"] = std::move(accounts);
  return out;
}

// The token must stay the last path segment, because command_hook_url replaces what follows the
// last slash. The label "work" gives the route "claude@work/" before the token, the default label
// plain "claude/".
std::string claude_hook_url(uint16_t port, const std::string& token, const std::string& label) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + kHookRoutePrefix;
  if (label == kDefaultClaudeLabel) return url + "claude/" + token;
  return url + "claude@" + label + "/" + token;
}

// Swaps the token for kTokenFromConfig, so the token itself doesn't appear in the command: a URL
// ending in "claude/abc" ends in "claude/" and the placeholder. A URL without a slash comes back
// unchanged.
std::string command_hook_url(const std::string& url) {
  const auto slash = url.rfind('/');
  if (slash == std::string::npos) return url;
  return url.substr(0, slash + 1) + kTokenFromConfig;
}

// is_own_hook_entry recognises this command by the quoted path followed directly by " --hook-sig
// ". If the order changes here, that test must change too, or commands already written are known
// only by their URL.
std::string claude_hook_command(const std::string& exe, const std::string& url) {
  return shell_quote(exe_text(exe)) + " --hook-sig " + kSignKeyFromConfig + " --hook-url " +
         command_hook_url(url);
}

// classify_statusline and refresh_statusline compare the whole text with this one, so any change
// here makes lines already written look out of date.
std::string statusline_command(const std::string& exe) {
  return shell_quote(exe_text(exe)) + " --statusline";
}

// Prefers the path from the hook context, the one make_entry writes into commands. When neither
// source has a path, own entries can be found only by the hook route.
std::optional<std::string> current_hook_exe() {
  if (auto context = hook_command_context()) return context->exe;
  Result<std::string> own = hook_executable_path();
  if (own.ok()) return own.value();
  return std::nullopt;
}

// The route test needs no executable and ignores port and token, so entries from another port or
// from before the app moved are still found and replaced.
bool is_own_hook_entry(const OJson& entry, const std::optional<std::string>& exe) {
  if (!entry.is_object()) return false;
  if (string_member_contains(entry, "url", kHookRoutePrefix)) return true;
  if (string_member_contains(entry, "command", kHookRoutePrefix)) return true;
  if (!exe) return false;
  // A signed hook command of this very executable is ours whatever URL it
  // carries (an edited or truncated URL must not leave a stray copy behind).
  auto command = entry.find("command");
  if (command == entry.end() || !command->is_string()) return false;
  const std::string& text = command->get_ref<const std::string&>();
  // Both ways of quoting are tried, so that a command in the older form is replaced and doesn't
  // stay beside the new one.
  for (const std::string& head : {shell_quote(exe_text(*exe)), legacy_quoted(*exe)}) {
    // rfind from position 0 is a prefix test: the path has to open the command, not merely occur
    // in it.
    if (text.rfind(head + " --hook-sig ", 0) == 0) return true;
  }
  return false;
}

// A missing or blank file reads as an empty object, so a first install starts from nothing. Any
// other failure is an error, and the writers stop on it; taking it for empty would replace the
// user's settings with ours alone.
Result<OJson> read_settings_json(const std::string& path) {
  const ReadOutcome read = read_file(path);
  if (read.kind == ReadOutcome::kMissing) return Result<OJson>::Ok(OJson::object());
  if (read.kind == ReadOutcome::kError) return Result<OJson>::Err(read.error);
  // The encoding is checked before the text is looked at as characters; invalid bytes are left for
  // the parser to report.
  if (is_valid_utf8(read.bytes) && is_blank(read.bytes)) return Result<OJson>::Ok(OJson::object());
  OJson doc;
  try {
    doc = OJson::parse(read.bytes);
  } catch (const OJson::exception& e) {
    return Result<OJson>::Err(std::string(kSettingsUnreadablePrefix) + e.what());
  }
  // Valid JSON that is an array or a single value is refused, since members can't be added to it.
  if (!doc.is_object()) return Result<OJson>::Err(kSettingsNotObjectMessage);
  return Result<OJson>::Ok(std::move(doc));
}

// Adds to the count it is given, so a caller can run it over the groups of one event after another
// and get the sum.
std::size_t count_own_hooks(std::size_t count, const OJson& groups) {
  if (!groups.is_array()) return count;
  const std::optional<std::string> exe = current_hook_exe();
  for (const OJson& group : groups) {
    if (!group.is_object()) continue;
    auto list = group.find("hooks");
    if (list == group.end() || !list->is_array()) continue;
    for (const OJson& entry : *list) {
      if (is_own_hook_entry(entry, exe)) ++count;
    }
  }
  return count;
}

// Foreign is the careful answer: whatever is present but not recognised counts as someone else's
// and is not overwritten. Only a missing or null line, or a document that is no object, counts as
// None.
StatuslineOwner classify_statusline(const OJson& doc, const std::optional<std::string>& exe) {
  if (!doc.is_object()) return StatuslineOwner::None;
  auto line = doc.find("statusLine");
  if (line == doc.end() || line->is_null()) return StatuslineOwner::None;
  if (!line->is_object()) return StatuslineOwner::Foreign;
  auto command = line->find("command");
  if (command == line->end() || !command->is_string()) return StatuslineOwner::Foreign;
  const std::string& text = command->get_ref<const std::string&>();
  // The command this executable writes (and wrote before paths were quoted)
  // is ours even when the install path names none of the product's words.
  if (exe && (text == statusline_command(*exe) || text == legacy_quoted(*exe) + " --statusline")) {
    return StatuslineOwner::Ours;
  }
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Fallback for a line written by an executable at another path: it needs both the flag and one
  // of the three words, in any ASCII case. The flag alone isn't enough, as another program may use
  // the same one.
  if (lower.find("--statusline") == std::string::npos) return StatuslineOwner::Foreign;
  for (const char* word : {"velmora", "sorvane", "tessark"}) {
    if (lower.find(word) != std::string::npos) return StatuslineOwner::Ours;
  }
  return StatuslineOwner::Foreign;
}

StatuslineOwner classify_statusline(const OJson& doc) {
  return classify_statusline(doc, current_hook_exe());
}

namespace {

// set_statusline with the owner already decided by the caller.
Result<OJson> set_statusline_as(OJson doc, const std::string& command, StatuslineOwner owner) {
  if (owner == StatuslineOwner::Foreign) return Result<OJson>::Err(kForeignStatuslineMessage);
  // Still needed after the owner check, because classify_statusline answers None for a document
  // that is no object.
  if (!doc.is_object()) return Result<OJson>::Err(kStatuslineDocNotObjectMessage);
  OJson entry = OJson::object();
  entry["type"] = "command";
  entry["command"] = command;
  entry["padding"] = 0;
  // Replaces the whole member, so extra fields of an earlier line of ours are not carried over.
  doc["statusLine"] = std::move(entry);
  return Result<OJson>::Ok(std::move(doc));
}

}  // namespace

Result<OJson> set_statusline(OJson doc, const std::string& command) {
  // Judged in a statement of its own: as an argument beside std::move(doc) it might be evaluated
  // after the document had been moved from.
  const StatuslineOwner owner = classify_statusline(doc);
  return set_statusline_as(std::move(doc), command, owner);
}

void strip_own_claude_hooks(OJson& hooks) {
  if (!hooks.is_object()) return;
  strip_own_entries(hooks, current_hook_exe());
}

// Takes the own entries out and then adds a fresh set, so running it twice leaves one set and not
// two. Groups of others stay, and ours go to the end of each event's list.
OJson build_claude_hooks(OJson doc, const std::string& url) {
  const std::optional<HookCommandContext> context = hook_command_context();
  OJson& hooks = doc["hooks"];
  // A "hooks" member that is missing or of another type becomes an empty object; the same happens
  // below for an event whose value is no array.
  if (!hooks.is_object()) hooks = OJson::object();
  strip_own_entries(hooks, context ? std::optional<std::string>(context->exe) : current_hook_exe());
  for (const ClaudeHookRow& row : claude_hook_table()) {
    // Without the context the permission hook could only be an unsigned HTTP
    // hook, whose answer nothing verifies; the agent then asks in its terminal.
    if (row.signed_command && !context && std::string_view(row.event) == "PermissionRequest") continue;
    OJson group = OJson::object();
    if (row.matcher) group["matcher"] = "*";
    group["hooks"] = OJson::array({make_entry(row, url, context)});
    OJson& groups = hooks[row.event];
    if (!groups.is_array()) groups = OJson::array();
    groups.push_back(std::move(group));
  }
  return doc;
}

Result<HookWriteResult> write_claude_hooks(const std::string& dir, const std::string& url) {
  using R = Result<HookWriteResult>;
  const std::string path = settings_path_of(dir);
  // Held from the read to the write, so that no other holder of the lock can change the file in
  // between and have its change overwritten.
  SettingsFileLock lock(path);
  Result<OJson> doc = read_settings_json(path);
  if (!doc.ok()) return R::Err(doc.error());
  // Comes after the read, so a settings file that can't be used doesn't lead to any change on
  // disk.
  if (Status made = ensure_folder(dir); !made.ok()) return R::Err(made.error());
  Result<std::optional<std::string>> backup = backup_settings(path);
  // Without a backup nothing is written; the old file stays as it was.
  if (!backup.ok()) return R::Err(backup.error());
  HookWriteResult result;
  result.backup = backup.value();
  // The same condition under which build_claude_hooks skips the PermissionRequest row, reported so
  // that the caller can tell the user.
  result.permission_left_out = !hook_command_context().has_value();
  const OJson built = build_claude_hooks(std::move(doc).value(), url);
  if (Status written = write_json_atomic(path, built); !written.ok()) return R::Err(written.error());
  return R::Ok(std::move(result));
}

// Returns an empty value with no backup and no write when the file holds nothing of ours. The
// status line goes only when `statusline` asks for it and the line is ours.
Result<std::optional<std::string>> remove_claude_hooks(const std::string& dir, bool statusline) {
  using R = Result<std::optional<std::string>>;
  const std::string path = settings_path_of(dir);
  SettingsFileLock lock(path);
  Result<OJson> read = read_settings_json(path);
  if (!read.ok()) return R::Err(read.error());
  OJson doc = std::move(read).value();
  const std::optional<std::string> exe = current_hook_exe();
  const bool drop_line = statusline && classify_statusline(doc, exe) == StatuslineOwner::Ours;
  if (!hooks_hold_own_entry(doc, exe) && !drop_line) return R::Ok(std::nullopt);
  Result<std::optional<std::string>> backup = backup_settings(path);
  if (!backup.ok()) return backup;
  if (auto hooks = doc.find("hooks"); hooks != doc.end() && hooks->is_object()) {
    strip_own_entries(*hooks, exe);
    // Removes the "hooks" member only when no event is left in it, so no empty object of ours
    // stays behind. `hooks` points into doc and must not be used after this.
    if (hooks->empty()) json_swap_remove(doc, "hooks");
  }
  // Asked again on the changed document, just before the member is removed.
  if (drop_line && classify_statusline(doc, exe) == StatuslineOwner::Ours) {
    json_swap_remove(doc, "statusLine");
  }
  if (Status written = write_json_atomic(path, doc); !written.ok()) return R::Err(written.error());
  return backup;
}

Result<std::optional<std::string>> install_statusline_entry(const std::string& dir,
                                                            const std::string& exe) {
  using R = Result<std::optional<std::string>>;
  const std::string path = settings_path_of(dir);
  SettingsFileLock lock(path);
  Result<OJson> read = read_settings_json(path);
  if (!read.ok()) return R::Err(read.error());
  // Ownership is judged against the executable being installed: its own
  // earlier line is replaced even when the path names none of our words.
  const StatuslineOwner owner = classify_statusline(read.value(), exe);
  Result<OJson> doc = set_statusline_as(std::move(read).value(), statusline_command(exe), owner);
  // A foreign line ends the install here, before a folder or a backup is made.
  if (!doc.ok()) return R::Err(doc.error());
  if (Status made = ensure_folder(dir); !made.ok()) return R::Err(made.error());
  Result<std::optional<std::string>> backup = backup_settings(path);
  if (!backup.ok()) return backup;
  if (Status written = write_json_atomic(path, doc.value()); !written.ok()) {
    return R::Err(written.error());
  }
  return backup;
}

// Asks whether hooks already installed differ from what would be written now, for example after a
// change of port. A file that can't be read or has no own entry gives false: the first must not be
// touched, the second is for the caller's wish to install. Takes no lock, as write_claude_hooks
// reads the file again under its own.
bool hooks_need_rewrite(const std::string& dir, const std::string& url) {
  Result<OJson> doc = read_settings_json(settings_path_of(dir));
  if (!doc.ok()) return false;
  if (!hooks_hold_own_entry(doc.value(), current_hook_exe())) return false;
  // Built from a copy by the same function that writes, so a change to the table or the commands
  // is noticed here without further code.
  const OJson rebuilt = build_claude_hooks(doc.value(), url);
  return !json_equal_unordered(rebuilt["hooks"], doc.value()["hooks"]);
}

AccountHookState claude_hooks_state(const ClaudeDir& dir) {
  AccountHookState state;
  state.label = dir.label;
  state.dir = dir.dir;
  state.auto_found = dir.auto_found;
  state.display = dir.display;
  state.current = true;
  Result<OJson> doc = read_settings_json(settings_path_of(dir.dir));
  // An unreadable file leaves `installed` and `statusline` at their defaults instead of failing
  // the whole state.
  if (doc.ok()) {
    const std::optional<std::string> exe = current_hook_exe();
    state.installed = hooks_hold_own_entry(doc.value(), exe);
    state.statusline = classify_statusline(doc.value(), exe);
  }
  // Any one of the three traces is enough to call the folder used; none of them depends on the
  // settings file.
  state.used = is_dir(join_path(dir.dir, "projects")) || is_dir(join_path(dir.dir, "sessions")) ||
               exists(join_path(dir.dir, ".credentials.json"));
  return state;
}

HookStatus claude_hook_status(uint16_t port, std::optional<std::string> backup) {
  HookStatus status;
  status.port = port;
  status.backup_path = std::move(backup);
  const std::optional<std::string> dir = default_claude_dir();
  // Without a default folder the status carries only the port and the backup it was given.
  if (!dir) return status;
  status.settings_path = settings_path_of(*dir);
  Result<OJson> doc = read_settings_json(status.settings_path);
  if (doc.ok()) {
    const std::optional<std::string> exe = current_hook_exe();
    status.installed = hooks_hold_own_entry(doc.value(), exe);
    status.statusline = classify_statusline(doc.value(), exe);
  }
  return status;
}

Result<HookWriteResult> install_hooks_cli(uint16_t port, const std::string& token) {
  const std::optional<std::string> dir = default_claude_dir();
  if (!dir) return Result<HookWriteResult>::Err(kNoHomeMessage);
  // Writes only the default folder, with the default label, so the URL has the plain "claude/"
  // route.
  return write_claude_hooks(*dir, claude_hook_url(port, token, kDefaultClaudeLabel));
}

// Three cases: with no line, one is added if `wanted`; a foreign line is left alone; our own is
// brought up to date whatever `wanted` says, so that a moved executable doesn't leave a dead
// command behind.
void refresh_statusline(const std::string& dir, const std::string& exe, bool wanted) {
  const std::string path = settings_path_of(dir);
  SettingsFileLock lock(path);
  Result<OJson> read = read_settings_json(path);
  if (!read.ok()) return;
  OJson doc = std::move(read).value();
  const StatuslineOwner owner = classify_statusline(doc, exe);
  const std::string command = statusline_command(exe);
  if (owner == StatuslineOwner::None) {
    if (!wanted) return;
    Result<OJson> set = set_statusline_as(std::move(doc), command, owner);
    // Tested left to right, and the first failure ends it: the folder has to exist before the
    // backup, and here a failed backup stops the write.
    if (!set.ok() || !ensure_folder(dir).ok() || !backup_settings(path).ok()) return;
    (void)write_json_atomic(path, set.value());  // a refresh has no one to tell; the next one retries
    return;
  }
  if (owner != StatuslineOwner::Ours) return;
  const OJson& line = doc["statusLine"];
  // get_ref can't throw here, since Ours is given only to an object whose command is a string. An
  // equal command ends the refresh, which spares a backup and a write on each run.
  if (line["command"].get_ref<const std::string&>() == command) return;
  (void)backup_settings(path);  // an app that moved must not lose its status line over a backup
  json_swap_remove(doc, "statusLine");
  // The old line has just been taken out, so None is the true owner of the document passed on.
  Result<OJson> set = set_statusline_as(std::move(doc), command, StatuslineOwner::None);
  if (!set.ok()) return;
  (void)write_json_atomic(path, set.value());  // as above: the next refresh retries
}

RefreshOutcome refresh_claude_folders(const std::vector<ClaudeDir>& dirs, const RefreshWishes& wishes,
                                      const std::optional<std::string>& exe) {
  RefreshOutcome outcome;
  for (const ClaudeDir& dir : dirs) {
    const AccountHookState state = claude_hooks_state(dir);
    const std::string url = claude_hook_url(wishes.port, wishes.token, dir.label);
    // An installed folder is rewritten only when its hooks are out of date, whatever
    // `hooks_wanted` says; that wish decides only for folders without own hooks. An unreadable
    // file also counts as not installed, but write_claude_hooks then fails at its read and leaves
    // it as it is.
    const bool install = state.installed ? hooks_need_rewrite(dir.dir, url) : wishes.hooks_wanted;
    if (install) {
      Result<HookWriteResult> written = write_claude_hooks(dir.dir, url);
      // A failed folder is passed over so the others still get their turn. `last_backup` is that
      // of the last folder written, not a list of all.
      if (written.ok()) {
        outcome.rewrote_hooks = true;
        outcome.last_backup = written.value().backup;
      }
    }
    // Runs after write_claude_hooks has returned and released its lock, as it takes the lock on
    // the same file itself. Without an executable path the status lines are left alone.
    if (exe) refresh_statusline(dir.dir, *exe, wishes.statusline_wanted);
  }
  return outcome;
}

}  // namespace velmora
