// Claude Code's status-line document: the reading of its usage windows and
// context share (also used by the app's limits view), and the `--statusline`
// mode that forwards the document to the running app and prints one line.
// Called by run_cli and by the hook request handler's status-line route.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "util/json.h"

namespace velmora {

// One usage window (five-hour or weekly).
struct UsageWindow {
  double used_percentage = 0.0;
  uint64_t resets_at_ms = 0;  // ms since the Unix epoch; 0 when the document gave none
  bool operator==(const UsageWindow&) const = default;
};

// The fields of one status-line document that the app uses.
struct StatuslineRecord {
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> seven_day;
  std::optional<double> spend_used_percentage;
  std::optional<double> spend_used_usd;
  std::optional<double> spend_limit_usd;
  int64_t now_ms = 0;  // when the document was read
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::optional<std::string> session_id;
  std::optional<double> context_used_percentage;
  bool operator==(const StatuslineRecord&) const = default;
};

// The record of a parsed document (any JSON value; null for unparsable
// input), stamped with the process clock's now_ms(). Never fails.
StatuslineRecord read_statusline(const Json& doc);

// The time left until `reset_ms` as the line writes it: "곧", "{}일" or "{}:{:02}".
std::string statusline_reset_text(uint64_t reset_ms, int64_t now_ms);

// The printed line, line feed included: "벨모라" and the present windows,
// spend-limit and context shares joined with " · ".
std::string format_statusline(const StatuslineRecord& record, int64_t now_ms);

// The route's agent for this process's folder: "statusline", or
// "statusline@{label}" when CLAUDE_CONFIG_DIR names another account's folder.
std::string statusline_agent();

// `--statusline`: reads the document from `in`, forwards it to the app named
// by config.json in `data_dir` (0.3 s at most, result ignored) and writes the
// line to `out`.
void statusline_command(const std::string& data_dir, std::FILE* in, std::FILE* out);

// The `--statusline` mode on the process's stdin and stdout; returns 0.
int run_statusline_mode();

}  // namespace velmora
