/*
 * Turns a checked request into runs of the `claude` tool. Saving and removing share a path: find
 * the primary folder, check name and scope, settle the working folder, copy the config files, then
 * run the tool there. A replacement is a remove followed by an add, so it is not atomic, and
 * saving wraps extra steps around it. The stored entry has to be read before the remove, because
 * it supplies the values behind the mask and is what gets added back if the add fails.
 */
#include "workshop/mcp_edit.h"

#include <optional>
#include <vector>

#include "core/core.h"
#include "util/fs.h"
#include "workshop/backups.h"
#include "workshop/claude_cli.h"
#include "workshop/listing.h"
#include "workshop/roots.h"

namespace velmora {
namespace {

// Exact, case-sensitive match: "User" and "" both fail. Both edits check this before `scope`
// reaches a path or an argument list.
bool is_scope(const std::string& scope) { return scope == "user" || scope == "local" || scope == "project"; }

// The result points into `holder` and is valid no longer than it. A discarded value from a failed
// read is not an object, so it gives null too.
const OJson* servers_of(const OJson& holder) {
  if (!holder.is_object()) return nullptr;
  const auto it = holder.find("mcpServers");
  return it != holder.end() && it->is_object() ? &*it : nullptr;
}

// The working folder of a scope: the primary Claude folder for "user", else
// `root`, which must be a folder the workshop lists.
Result<std::string> working_folder(Core& core, TimelineState& timeline, const std::string& primary,
                                   const std::string& scope, const std::string& root, bool must_exist) {
  if (scope == "user") return Result<std::string>::Ok(primary);
  // known_project_dirs leaves out missing folders as well, so this check decides the message: a
  // save reports the folder as missing, a remove as unknown.
  if (must_exist && !is_dir(root)) return Result<std::string>::Err(kMcpFolderMissing, ErrorKind::kInvalid);
  if (!is_listed_root(known_project_dirs(core, timeline), root)) {
    return Result<std::string>::Err(kMcpRootUnknown, ErrorKind::kInvalid);
  }
  return Result<std::string>::Ok(root);
}

void back_up(Core& core, const std::string& claude_json, const std::string& scope, const std::string& cwd) {
  // The copies are the way back; a failed one never stops the edit.
  (void)backup_config_file(core.data_dir, "mcp", claude_json);
  // "user" and "local" entries both live in `claude_json`, so this second file matters for
  // "project" alone.
  if (scope == "project") (void)backup_config_file(core.data_dir, "mcp", join_path(cwd, ".mcp.json"));
}

std::vector<std::string> remove_args(const std::string& scope, const std::string& name) {
  // "--" ends the options: whatever the name is, it stays a name.
  return {"mcp", "remove", "--scope", scope, "--", name};
}

// The final "-" takes the place of the JSON, which keeps env and header values out of the argument
// list.
std::vector<std::string> add_args(const std::string& scope, const std::string& name) {
  return {"mcp", "add-json", "--scope", scope, "--", name, "-"};
}

// Works in place and stops at the first masked value it cannot resolve, leaving `config` half
// changed; the caller then drops that copy. With env {"A": mask, "B": "x"} and an old env {"A":
// "k"}, the result is {"A": "k", "B": "x"}.
bool unmask_members(OJson& config, const OJson& old_entry, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_object()) return true;
  for (auto& [member, value] : it->items()) {
    if (!value.is_string() || value.get_ref<const std::string&>() != kMaskedValue) continue;
    // A new server has a null old entry, so a masked value in it fails here instead of being
    // stored as the mask text.
    const auto old_group = old_entry.is_object() ? old_entry.find(key) : old_entry.end();
    if (old_group == old_entry.end() || !old_group->is_object()) return false;
    const auto old_value = old_group->find(member);
    if (old_value == old_group->end()) return false;
    value = *old_value;
  }
  return true;
}

}  // namespace

OJson stored_mcp_entry(const std::string& claude_json, const std::string& scope, const std::string& root,
                       const std::string& name) {
  const OJson* servers = nullptr;
  // Declared outside the branches because `servers` points into it until the return.
  OJson file;
  if (scope == "project") {
    file = read_json_object(join_path(root, ".mcp.json"));
    servers = servers_of(file);
  } else {
    file = read_json_object(claude_json);
    if (scope == "user") {
      servers = servers_of(file);
    } else if (const OJson* project = project_entry(file, root)) {
      servers = servers_of(*project);
    }
  }
  if (servers == nullptr) return nullptr;
  const auto it = servers->find(name);
  return it == servers->end() ? OJson(nullptr) : *it;
}

std::optional<OJson> unmask_mcp_config(const OJson& config, const OJson& old_entry) {
  OJson out = config;
  if (!out.is_object()) return out;
  if (!unmask_members(out, old_entry, "env") || !unmask_members(out, old_entry, "headers")) return std::nullopt;
  return out;
}

Result<std::string> save_mcp_server(Core& core, TimelineState& timeline, const std::string& scope,
                                    const std::string& root, const std::string& name, const OJson& config) {
  VELMORA_ASSIGN_OR_RETURN(const std::string primary, primary_claude_dir(core));
  if (!is_mcp_server_name(name)) return Result<std::string>::Err(kBadMcpName, ErrorKind::kInvalid);
  if (!is_scope(scope)) return Result<std::string>::Err(kBadMcpScope, ErrorKind::kInvalid);
  VELMORA_ASSIGN_OR_RETURN(const std::string cwd, working_folder(core, timeline, primary, scope, root, true));
  // working_folder hands back the primary folder unchecked, so a save tests it here.
  if (scope == "user" && !is_dir(cwd)) return Result<std::string>::Err(kMcpFolderMissing, ErrorKind::kInvalid);
  const std::string claude_json = claude_json_path(primary);
  const OJson old_entry = stored_mcp_entry(claude_json, scope, cwd, name);
  const std::optional<OJson> wanted = unmask_mcp_config(config, old_entry);
  if (!wanted) return Result<std::string>::Err(kMaskedUnknown, ErrorKind::kInvalid);

  back_up(core, claude_json, scope, cwd);
  // A server that is not there yet cannot be removed; the add decides.
  (void)run_claude_cli(remove_args(scope, name), cwd, std::nullopt, kMcpEditLimitSecs);
  Result<std::string> added =
      run_claude_cli(add_args(scope, name), cwd, dump_compact(*wanted), kMcpEditLimitSecs);
  if (added.ok() || old_entry.is_null()) return added;
  // The remove went through and the add did not: put the old entry back.
  if (!stored_mcp_entry(claude_json, scope, cwd, name).is_null()) return added;
  // Third run at most, so the limits add up to 3 × 40 = 120 seconds.
  const Result<std::string> restored =
      run_claude_cli(add_args(scope, name), cwd, dump_compact(old_entry), kMcpEditLimitSecs);
  std::string text = added.error();
  if (!text.empty()) text += '\n';
  text += restored.ok() ? kRestoredNote : kNotRestoredNote;
  // Stays an error, with the add's kind, even when the old entry is back: the requested change did
  // not happen.
  return Result<std::string>::Err(std::move(text), added.kind());
}

Result<std::string> remove_mcp_server(Core& core, TimelineState& timeline, const std::string& scope,
                                      const std::string& root, const std::string& name) {
  VELMORA_ASSIGN_OR_RETURN(const std::string primary, primary_claude_dir(core));
  if (!is_mcp_server_name(name) || !is_scope(scope)) {
    return Result<std::string>::Err(kBadMcpNameOrScope, ErrorKind::kInvalid);
  }
  VELMORA_ASSIGN_OR_RETURN(const std::string cwd, working_folder(core, timeline, primary, scope, root, false));
  back_up(core, claude_json_path(primary), scope, cwd);
  return run_claude_cli(remove_args(scope, name), cwd, std::nullopt, kMcpEditLimitSecs);
}

}  // namespace velmora
