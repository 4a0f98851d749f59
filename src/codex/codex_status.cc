/*
 * Works out the state of the Codex connection from two files: hooks.json shows which own entries
 * are present, and config.toml shows which of them have a trust record. The link between them is
 * an entry's position, since a record's key ends in the event name in snake case, the group index
 * and the handler index. If config.toml does not parse, a plain text search stands in for the
 * table lookup. Nothing is written here.
 */
#include "codex/codex_status.h"

#include <filesystem>
#include <toml++/toml.h>

#include "codex/codex_hooks.h"
#include "util/fs.h"

namespace velmora {
namespace {

struct OwnHook {
  std::string event;
  std::size_t group = 0;
  std::size_t handler = 0;
};

// The first own entry of `event`, by its position in the file.
std::optional<OwnHook> first_own_hook(const OJson& root, const char* event,
                                      const std::optional<std::string>& exe) {
  if (!root.contains("hooks") || !root["hooks"].is_object()) return std::nullopt;
  const OJson& hooks = root["hooks"];
  const auto groups = hooks.find(event);
  if (groups == hooks.end() || !groups->is_array()) return std::nullopt;
  // The indexes count every group and handler, including the user's and malformed ones that are
  // skipped, because the trust key uses the position in the whole array.
  for (std::size_t i = 0; i < groups->size(); ++i) {
    const OJson& group = (*groups)[i];
    if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
    const OJson& entries = group["hooks"];
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (is_own_codex_command(entries[j], exe)) return OwnHook{event, i, j};
    }
  }
  return std::nullopt;
}

std::string comparable_path(const std::string& path) {
  std::error_code ec;
  // Resolves symbolic links as far as the path exists, so two spellings of one file compare equal.
  // On an error the path is used as given.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.lexically_normal().string();
}

// The plain-text reading of a trust record, for a config.toml the TOML parser
// refuses: the quoted key's tail, then "trusted_hash" before the next table.
bool trusted_by_text(std::string_view text, const std::string& tail) {
  // The closing quote is part of the search, so a tail of "stop:0:1" does not match a key ending
  // in "stop:0:10".
  const std::string key = "hooks.json:" + tail + "\"";
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) return false;
    const std::size_t start = at + key.size();
    const std::size_t next_table = text.find("\n[", start);
    const std::string_view record =
        text.substr(start, next_table == std::string_view::npos ? std::string_view::npos : next_table - start);
    if (record.find("trusted_hash") != std::string_view::npos) return true;
    // A key without a hash does not settle it; the search goes on behind it, so from grows each
    // round and the loop ends.
    from = start;
  }
}

}  // namespace

OJson codex_status_json(const CodexStatus& status) {
  OJson out = OJson::object();
  out["found"] = status.found;
  out["installed"] = status.installed;
  out["current"] = status.current;
  out["trustRecorded"] = status.trust_recorded;
  out["trusted"] = status.trusted;
  out["total"] = status.total;
  out["hooksPath"] = status.hooks_path;
  out["error"] = status.error ? OJson(*status.error) : OJson(nullptr);
  return out;
}

// "PreToolUse" becomes "pre_tool_use". Each capital after the first character gets its own
// underscore.
std::string codex_snake_case(std::string_view event) {
  std::string out;
  for (std::size_t i = 0; i < event.size(); ++i) {
    const char c = event[i];
    if (c >= 'A' && c <= 'Z') {
      if (i != 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// `doc` is the parsed config.toml, or null when the parser refused it and
// only the plain-text reading is left.
bool trusted_in(const toml::table* doc, std::string_view config_toml, const std::string& hooks_path,
                std::string_view event, std::size_t group, std::size_t handler) {
  const std::string tail =
      codex_snake_case(event) + ":" + std::to_string(group) + ":" + std::to_string(handler);
  if (doc == nullptr) return trusted_by_text(config_toml, tail);
  // A missing "hooks" or "state" gives an empty view rather than an error, so as_table returns
  // null.
  const toml::table* state = (*doc)["hooks"]["state"].as_table();
  if (state == nullptr) return false;
  // Codex keys its records by the absolute path of the hooks file, so a record
  // of another hooks.json (a project's) never counts for this one.
  const std::string wanted = comparable_path(hooks_path);
  const std::string suffix = ":" + tail;
  for (const auto& [key, node] : *state) {
    const std::string_view name = key.str();
    // The size test keeps the subtraction from wrapping around and demands a non-empty path before
    // the suffix.
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
    const std::string path(name.substr(0, name.size() - suffix.size()));
    // The plain comparison comes first, so the file system is consulted only when the spellings
    // differ.
    if (path != hooks_path && comparable_path(path) != wanted) continue;
    const toml::table* record = node.as_table();
    if (record != nullptr && record->contains("trusted_hash")) return true;
  }
  return false;
}

std::optional<toml::table> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace

bool codex_hook_trusted(std::string_view config_toml, const std::string& hooks_path,
                        std::string_view event, std::size_t group, std::size_t handler) {
  const std::optional<toml::table> doc = parse_toml(config_toml);
  return trusted_in(doc ? &*doc : nullptr, config_toml, hooks_path, event, group, handler);
}

CodexStatus read_codex_status(const std::string& codex_dir, const std::optional<std::string>& exe) {
  CodexStatus status;
  status.hooks_path = codex_hooks_path(codex_dir);
  status.found = codex_found(codex_dir);
  Result<OJson> read = read_hooks_json(status.hooks_path);
  // An unreadable hooks.json leaves installed false and the counts at zero; only the path, found
  // and the error are filled in.
  if (!read) {
    status.error = read.error();
    return status;
  }
  const OJson& root = read.value();

  // Installed is judged by the PermissionRequest entry alone; own entries of other events only
  // enter the counts below.
  if (auto own = first_own_hook(root, "PermissionRequest", exe)) {
    const OJson& command = root["hooks"]["PermissionRequest"][own->group]["hooks"][own->handler]["command"];
    if (command.is_string()) {
      status.installed = true;
      // An entry in an older quoting form is still recognised as own, but only the exact command
      // written today counts as current. Without exe, current is not set here.
      if (exe) status.current = command.get_ref<const std::string&>() == codex_hook_command(*exe);
    }
  }

  ReadOutcome config = read_file(join_path(codex_dir, "config.toml"));
  // A missing or unreadable config.toml is treated as empty text, which parses to an empty table
  // and so yields no trusted entries.
  const std::string config_text = config.kind == ReadOutcome::kOk ? config.bytes : std::string();
  const std::optional<toml::table> doc = parse_toml(config_text);
  for (const CodexHookRow& row : kCodexHookTable) {
    const auto own = first_own_hook(root, row.event, exe);
    if (!own) continue;
    // Counts events with an own entry, not entries: two own entries in one event add one, and only
    // the first is checked for trust.
    ++status.total;
    if (trusted_in(doc ? &*doc : nullptr, config_text, status.hooks_path, own->event, own->group,
                   own->handler)) {
      ++status.trusted;
    }
  }
  // Without the test for zero, a file with no own entries would count as fully trusted, since 0
  // equals 0. With 9 found and 8 trusted the result is false.
  status.trust_recorded = status.total > 0 && status.trusted == status.total;
  return status;
}

}  // namespace velmora
