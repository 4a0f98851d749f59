// What a permission card shows about a tool request and what the gate infers
// from it: the session a hook event belongs to (made on first sight), tool
// display names, risk labels, the always-allow wording, earlier decisions and
// labelled details. Pure functions except `upsert_hook_session`; the hook
// handler, held requests, the session watcher and chats call them with the
// locks they need already held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/adventurer.h"
#include "core/core.h"
#include "util/json.h"

namespace velmora {

// Bounds on the texts of a hook event that are kept in a session record. The
// hook route takes bodies of up to 2 MiB from anyone holding the token, and
// every record is copied and sent to the UI on each event: an id or name of a
// megabyte would make every later event cost that much.
inline constexpr std::size_t kMaxHookNameBytes = 256;     // ids, types, tool names, labels
inline constexpr std::size_t kMaxHookFolderBytes = 4096;  // a folder path (PATH_MAX)

// Account label of a hook route without "@account".
inline constexpr const char kDefaultAccount[] = "기본";
// Display name of a session whose folder has no last component.
inline constexpr const char kUnnamedSession[] = "모험가";

// Risk labels, in the order they can be produced.
inline constexpr const char kRiskPackages[] = "패키지 설치·실행";
inline constexpr const char kRiskNetwork[] = "인터넷 접속";
inline constexpr const char kRiskDelete[] = "파일 삭제";
inline constexpr const char kRiskPush[] = "원격 저장소에 올림";
inline constexpr const char kRiskIrreversible[] = "되돌리기 어려움";
inline constexpr const char kRiskAdmin[] = "관리자 권한";
inline constexpr const char kRiskWrite[] = "파일 쓰기";
inline constexpr const char kRiskOutside[] = "프로젝트 밖 파일";
inline constexpr const char kRiskEdit[] = "파일 수정";
inline constexpr const char kRiskMcp[] = "외부 도구(MCP)";

// The agent kind and the account of a route's agent label ("claude@work" ->
// "claude", "work"); the account is "기본" when none follows an "@".
std::pair<std::string, std::string> split_agent_label(std::string_view label);

// The last component of a folder path (either separator), or "모험가".
std::string folder_label(std::string_view folder);

// The index of the record with id `sid`, created at the end of the list when
// missing (unique name from the folder, status entering, times `now_ms`).
// A known record gains a folder once and learns a non-default account. The
// account and the name are cut to kMaxHookNameBytes.
// Requires: sessions lock held.
std::size_t upsert_hook_session(Sessions& sessions, std::string_view agent_label,
                                std::string_view sid, std::string_view cwd, uint64_t now_ms);

// "server·tool" for an MCP tool name ("mcp__server__tool"); other names unchanged.
std::string tool_display_name(std::string_view tool_name);

// The path with "\" turned into "/" and its "." and ".." segments and repeated
// separators collapsed lexically; a trailing "/" is kept.
std::string collapse_path(std::string_view path);

// The risk labels of a tool call in a session's folder, each at most once.
std::vector<std::string> risk_labels(std::string_view tool_name, const OJson& input,
                                     std::string_view folder);

// True when any label is a serious one (all but writing, editing and MCP).
bool has_serious_risk(const std::vector<std::string>& labels);

// The wording of the destination of a permission suggestion ("" when unknown).
std::string suggestion_destination(std::string_view destination);

// The always-allow wording of the agent's permission suggestions, one line of
// at most 120 characters; none when the value offers nothing usable.
std::optional<std::string> describe_suggestions(const OJson& suggestions);

// Earlier decisions on the same request: allowances ("allow", "always") and
// denials ("deny") among the journal's "decision" entries.
struct PastDecisions {
  uint32_t allows = 0;
  uint32_t denies = 0;
  bool operator==(const PastDecisions&) const = default;
};

namespace labels_internal {
inline bool field_is(const std::string& field, std::string_view want) { return field == want; }
inline bool field_is(const std::optional<std::string>& field, std::string_view want) {
  return field && *field == want;
}
template <typename E>
void count_one(const E& e, std::string_view tool, std::string_view key, PastDecisions& out) {
  if (!field_is(e.kind, "decision") || !field_is(e.tool, tool) || !field_is(e.key, key)) return;
  if (field_is(e.result, "deny")) {
    ++out.denies;
  } else if (field_is(e.result, "allow") || field_is(e.result, "always")) {
    ++out.allows;
  }
}
}  // namespace labels_internal

// Counts earlier decisions over journal entries that have the members `kind`,
// `tool`, `key` and `result` (texts or optional texts). `redacted_key` is the
// request's summary already passed through the journal's `redact_secrets`,
// since the journal stores its keys redacted. Requires: journal lock held.
template <typename Entry>
PastDecisions count_past_decisions(const std::vector<Entry>& entries, std::string_view tool,
                                   std::string_view redacted_key) {
  PastDecisions out;
  for (const auto& e : entries) labels_internal::count_one(e, tool, redacted_key, out);
  return out;
}

// The same over journal entries held as JSON objects ("kind", "tool", "key",
// "result"); entries of another shape count nothing.
PastDecisions count_past_decisions(const std::vector<OJson>& entries, std::string_view tool,
                                   std::string_view redacted_key);

// Appends {label, text, code} when the text is present, cut to `max_chars`
// characters with "\n… ({n}자 더 있음)" when longer.
void push_detail(std::vector<DetailItem>& list, std::string_view label,
                 const std::optional<std::string>& text, bool code, std::size_t max_chars);

// The labelled parts of a tool input for the permission card.
std::vector<DetailItem> summarize_request(std::string_view tool_name, const OJson& input);

}  // namespace velmora
