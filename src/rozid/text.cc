/*
 * Shortens agent texts for display, reads the time stamps of record lines and recognises user
 * texts that an agent injected itself. Text that is cut or checked for a prefix first passes
 * through one UTF-8 repair step, since the character walks rely on valid sequences. Time parsing
 * moves a single index through small readers that report failure, and then turns the calendar date
 * into a day count. Nothing is kept between calls, and bad time input yields 0 rather than an
 * error.
 */
#include "rozid/text.h"

#include <array>
#include <initializer_list>

#include "util/utf8.h"

namespace velmora {
namespace {

// Agent texts come from parsed JSON and are valid UTF-8; anything else is
// repaired first so that counting characters never walks off a sequence.
std::string_view valid_view(std::string_view text, std::string& storage) {
  // The result points into the caller's text or into `storage`, so both must outlive it; callers
  // therefore declare `storage` beside the view.
  if (is_valid_utf8(text)) return text;
  storage = utf8_lossy(text);
  return storage;
}

std::string_view skip_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Decoding advances `next`, not `i`, so `i` still stands at the start of the first character
    // that is not a space.
    std::size_t next = i;
    if (!is_unicode_space(utf8_next(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// Reads exactly `n` decimal digits at text[i], advancing i.
bool read_digits(std::string_view text, std::size_t& i, std::size_t n, int& out) {
  // A failed read leaves both `i` and `out` untouched; they are set only after all `n` digits have
  // passed.
  if (i + n > text.size()) return false;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = text[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  i += n;
  return true;
}

bool read_char(std::string_view text, std::size_t& i, std::string_view allowed) {
  if (i >= text.size() || allowed.find(text[i]) == std::string_view::npos) return false;
  ++i;
  return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Indexes the table with `m - 1`, so `m` must already be 1 to 12; rfc3339_ms tests the month
// before it calls this.
int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int y, int m, int d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls at the end.
  y -= m <= 2;
  // Division truncates toward zero, so the shift by 399 makes a negative year round down: -1 gives
  // era -1 and year 399 within it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, era is 4, yoe 369, doy 306 and doe 135080; 584388 +
  // 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t limit) {
  std::string storage;
  text = valid_view(text, storage);
  const std::size_t length = utf8_length(text);
  if (length <= limit) return std::string(text);
  // The limit covers only the kept prefix; the notice comes on top. With 250 characters and a
  // limit of 240, it reports 10 more.
  std::string out(utf8_prefix(text, limit));
  out += "\n… (";
  out += std::to_string(length - limit);
  out += "자 더)";
  return out;
}

std::string one_line(std::string_view text, std::size_t limit) {
  std::string storage;
  text = valid_view(text, storage);
  std::string joined;
  joined.reserve(text.size());
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = utf8_next(text, i);
    if (is_unicode_space(cp)) {
      // A blank is only remembered here and written before the next visible character, so spaces
      // at either end vanish: "  a \n b " becomes "a b".
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined += ' ';
    pending_blank = false;
    joined.append(text.substr(start, i - start));
  }
  if (utf8_length(joined) <= limit) return joined;
  std::string out(utf8_prefix(joined, limit));
  out += "…";
  return out;
}

std::string summarize_tool_input(std::string_view tool_name, const OJson& input) {
  constexpr std::size_t kLimit = 240;
  const char* key = nullptr;
  const char* fallback_key = nullptr;
  if (tool_name == "Bash" || tool_name == "PowerShell") {
    key = "command";
  } else if (tool_name == "Read" || tool_name == "Write" || tool_name == "Edit" ||
             tool_name == "MultiEdit" || tool_name == "NotebookEdit") {
    key = "file_path";
    fallback_key = "notebook_path";
  } else if (tool_name == "Glob" || tool_name == "Grep") {
    key = "pattern";
  } else if (tool_name == "WebFetch") {
    key = "url";
  } else if (tool_name == "WebSearch") {
    key = "query";
  }
  if (key != nullptr && input.is_object()) {
    for (const char* k : {key, fallback_key}) {
      if (k == nullptr) continue;
      auto it = input.find(k);
      // A missing or non-string value moves on to the fallback key, and finally to the whole input
      // as JSON.
      if (it != input.end() && it->is_string()) return one_line(it->get_ref<const std::string&>(), kLimit);
    }
  }
  return one_line(dump_compact(input), kLimit);
}

uint64_t rfc3339_ms(std::string_view t) {
  std::size_t i = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(t, i, 4, year) || !read_char(t, i, "-") || !read_digits(t, i, 2, month) ||
      !read_char(t, i, "-") || !read_digits(t, i, 2, day) || !read_char(t, i, "Tt ") ||
      !read_digits(t, i, 2, hour) || !read_char(t, i, ":") || !read_digits(t, i, 2, minute) ||
      !read_char(t, i, ":") || !read_digits(t, i, 2, second)) {
    return 0;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return 0;
  }
  int64_t millis = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Digits past the third are dropped but still counted, so ".1239" gives 123; the padding
      // below turns ".5" into 500.
      if (digits < 3) millis = millis * 10 + (t[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return 0;
    for (std::size_t k = digits; k < 3; ++k) millis *= 10;
  }
  int64_t offset_min = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const int sign = t[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!read_digits(t, i, 2, oh) || !read_char(t, i, ":") || !read_digits(t, i, 2, om) || oh > 23 ||
        om > 59) {
      return 0;
    }
    // The sign covers hours and minutes together, so "-00:30" gives -30. Local time is ahead of
    // UTC for "+09:00", hence the 540 minutes are subtracted below.
    offset_min = sign * (oh * 60 + om);
  } else {
    return 0;
  }
  // Text left after the zone makes the whole time invalid.
  if (i != t.size()) return 0;
  // A leap second reads as the last second of its minute plus one; the epoch
  // count has no leap seconds, so it lands on the next minute's first second.
  const int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                       second - offset_min * 60;
  const int64_t ms = secs * 1000 + millis;
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t timestamp_ms(const OJson& line) {
  if (!line.is_object()) return 0;
  auto it = line.find("timestamp");
  if (it == line.end() || !it->is_string()) return 0;
  return rfc3339_ms(it->get_ref<const std::string&>());
}

bool is_claude_injected(std::string_view text) {
  std::string storage;
  // Only the start of the text counts, after leading space; a marker further in does not match.
  // Prefixes without a closing bracket accept whatever follows them.
  return starts_with_any(skip_leading_space(valid_view(text, storage)),
                         {"<command-", "<local-command", "<system-reminder", "Caveat:",
                          "<task-notification"});
}

bool is_codex_injected(std::string_view text) {
  std::string storage;
  return starts_with_any(skip_leading_space(valid_view(text, storage)),
                         {"<environment_context>", "<user_instructions>", "<permissions",
                          "# AGENTS.md", "<INSTRUCTIONS>", "<turn_aborted>", "<user_shell_command>"});
}

}  // namespace velmora
