/*
 * Reads a status-line document into a StatuslineRecord, in which anything missing or of the wrong
 * type is simply absent, and formats that record as one line of text. In command mode the input is
 * parsed first, then its raw text is posted to the app if the settings allow, and last the line is
 * written. The post's result is ignored, so the line appears whether or not the app answers.
 */
#include "cost/statusline.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "config/claude_dirs.h"
#include "config/data_dir.h"
#include "hooks/hook_client.h"
#include "hooks/local_http.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/stream_text.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr const char* kProductPiece = "벨모라";
constexpr const char* kSeparator = " · ";
constexpr const char* kResetSoon = "곧";
constexpr const char* kDefaultAccount = "기본";
constexpr int64_t kForwardLimitMs = 300;
constexpr std::size_t kMinTokenChars = 16;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kMinuteMs = 60'000;
// "resets_at" values up to this are seconds; larger ones are already ms.
constexpr double kSecondsCeiling = 1e11;

// The value at a path of object keys, or null when any step is missing.
const Json* at(const Json& doc, std::initializer_list<const char*> keys) {
  // The result points into doc, so it is valid only as long as doc is.
  const Json* node = &doc;
  for (const char* key : keys) {
    if (!node->is_object()) return nullptr;
    const auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

std::optional<double> number_at(const Json& doc, std::initializer_list<const char*> keys) {
  const Json* v = at(doc, keys);
  // A JSON null or a number written as a string counts as missing.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> string_at(const Json& doc, std::initializer_list<const char*> keys) {
  const Json* v = at(doc, keys);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

uint64_t clamp_to_u64(double v) {
  if (!(v > 0)) return 0;  // negatives and NaN
  // The constant is 2^64, the first double too large for the type; casting it or anything above
  // would be undefined.
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

std::optional<UsageWindow> window_at(const Json& doc, const char* name) {
  const Json* w = at(doc, {"rate_limits", name});
  if (w == nullptr || !w->is_object()) return std::nullopt;
  const std::optional<double> used = number_at(*w, {"used_percentage"});
  // The share is what makes a window: without it the window is dropped, even if a reset time is
  // given.
  if (!used) return std::nullopt;
  UsageWindow out;
  out.used_percentage = *used;
  if (const std::optional<double> resets = number_at(*w, {"resets_at"})) {
    // For example, 1,750,000,000 is taken as seconds and becomes 1,750,000,000,000, while
    // 1,750,000,000,000 is kept as it is.
    out.resets_at_ms = clamp_to_u64(*resets <= kSecondsCeiling ? *resets * 1000.0 : *resets);
  }
  return out;
}

// A share with no decimals, ties to the even neighbour (printf's rounding).
std::string percent(double v) {
  // Room for the longest finite double, 309 digits, with sign and percent sign.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f%%", v);
  return buf;
}

// The environment variable as text: none when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

StatuslineRecord read_statusline(const Json& doc) {
  StatuslineRecord r;
  r.five_hour = window_at(doc, "five_hour");
  r.seven_day = window_at(doc, "seven_day");
  r.spend_used_percentage = number_at(doc, {"rate_limits", "spend_limit", "used_percentage"});
  r.spend_used_usd = number_at(doc, {"rate_limits", "spend_limit", "used_usd"});
  r.spend_limit_usd = number_at(doc, {"rate_limits", "spend_limit", "limit_usd"});
  r.now_ms = now_ms();
  r.model = string_at(doc, {"model", "display_name"});
  r.cwd = string_at(doc, {"cwd"});
  // The workspace folder is only a fallback for a missing top-level "cwd".
  if (!r.cwd) r.cwd = string_at(doc, {"workspace", "current_dir"});
  r.session_id = string_at(doc, {"session_id"});
  r.context_used_percentage = number_at(doc, {"context_window", "used_percentage"});
  return r;
}

std::string statusline_reset_text(uint64_t reset_ms, int64_t now) {
  // The wider type holds the difference of any unsigned reset time and signed clock value without
  // wrapping. An unreported reset (0) gives a negative result at any present-day time, and so the
  // "soon" text.
  const __int128 remaining = static_cast<__int128>(reset_ms) - now;
  if (remaining <= 0) return kResetSoon;
  // Whole days, rounded down: 47 hours left shows as 1 day.
  if (remaining >= kDayMs) return std::to_string(static_cast<uint64_t>(remaining / kDayMs)) + "일";
  const int64_t left = static_cast<int64_t>(remaining);
  char buf[32];
  // Below one day, hours and padded minutes: 5,400,000 ms gives "1:30", and less than a minute
  // gives "0:00".
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(left / kHourMs),
                static_cast<long long>((left / kMinuteMs) % 60));
  return buf;
}

std::string format_statusline(const StatuslineRecord& r, int64_t now) {
  std::string line = kProductPiece;
  const auto add = [&line](const std::string& piece) {
    line += kSeparator;
    line += piece;
  };
  // Only this window shows its time to recovery. Absent parts add no separator, so an empty record
  // prints just the product piece.
  if (r.five_hour) {
    add("5시간 " + percent(r.five_hour->used_percentage) + " (" +
        statusline_reset_text(r.five_hour->resets_at_ms, now) + " 뒤 회복)");
  }
  if (r.seven_day) add("주간 " + percent(r.seven_day->used_percentage));
  if (r.spend_used_percentage) add("지출 한도 " + percent(*r.spend_used_percentage));
  if (r.context_used_percentage) add("컨텍스트 " + percent(*r.context_used_percentage));
  line += '\n';
  return line;
}

std::string statusline_agent() {
  // A variable that is set but empty still counts as given here; the home folder is used only when
  // it is unset or not valid UTF-8.
  std::optional<std::string> default_dir = env_text("TESSARK_CLAUDE_DIR");
  if (!default_dir) {
    if (const std::optional<std::string> home = home_dir()) default_dir = join_path(*home, ".claude");
  }
  const std::optional<std::string> config_dir = env_text("CLAUDE_CONFIG_DIR");
  std::string label = kDefaultAccount;
  if (default_dir && config_dir && !config_dir->empty()) {
    label = claude_account_label(*config_dir, default_dir);
  }
  // The default account goes without a suffix, and the receiving side fills in the default name
  // when no account is given.
  return label == kDefaultAccount ? "statusline" : "statusline@" + label;
}

void statusline_command(const std::string& data_dir, std::FILE* in, std::FILE* out) {
  std::string input = read_stream_text(in);
  Json doc = parse_json_or_discarded(input);
  // Unparsable input becomes null, which yields a record with no fields, so a line is still
  // printed.
  if (doc.is_discarded()) doc = nullptr;

  // The forward feeds the app's limits view; the line never waits on it for
  // longer than the limit, and a stopped app refuses at once.
  if (const std::optional<Settings> settings = read_settings_file(data_dir);
      settings && utf8_length(settings->token) >= kMinTokenChars) {
    // The token is part of the request path, so without settings or with a token under 16
    // characters nothing is sent.
    const std::string path = "/tessark/" + statusline_agent() + "/" + settings->token;
    (void)local_post(settings->port, path, {{"content-type", "application/json"}}, std::move(input),
                     kForwardLimitMs);
  }

  // Read after the forward, so the time stamp, and the time left computed from it, include any
  // wait there.
  const StatuslineRecord record = read_statusline(doc);
  write_stream(out, format_statusline(record, record.now_ms));
}

int run_statusline_mode() {
  // With the signal ignored, writing to a pipe or socket the other end has closed returns an error
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  statusline_command(resolve_data_dir(), stdin, stdout);
  return 0;
}

}  // namespace velmora
