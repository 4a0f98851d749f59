#include "journal/journal_load.h"

#include <optional>
#include <set>
#include <utility>

#include "journal/redact.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/utf8.h"

namespace velmora {
namespace {

std::optional<uint64_t> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;  // negative, fractional or not a number
}

// A required text; false when the value is anything else.
bool take_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// An optional text: null leaves it none; false for any other non-text.
bool take_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool take_optional_unsigned(const Json& v, std::optional<uint64_t>& out) {
  if (v.is_null()) return true;
  out = as_unsigned(v);
  return out.has_value();
}

// Field i of the record, in the order of the keys of the line form.
bool take_field(size_t i, const Json& v, Entry& e) {
  switch (i) {
    case 0: {
      auto ts = as_unsigned(v);
      if (!ts) return false;
      e.ts = *ts;
      return true;
    }
    case 1: return take_text(v, e.sid);
    case 2: return take_text(v, e.name);
    case 3: return take_text(v, e.cwd);
    case 4: return take_text(v, e.kind);
    case 5: return take_optional_text(v, e.tool);
    case 6: return take_optional_text(v, e.key);
    case 7: return take_optional_text(v, e.result);
    case 8: return take_optional_text(v, e.via);
    case 9: return take_optional_unsigned(v, e.wait_ms);
  }
  return false;
}

constexpr const char* kFieldKeys[] = {"ts",  "sid", "name",   "cwd", "kind",
                                      "tool", "key", "result", "via", "waitMs"};
constexpr size_t kRequiredFields = 5;
constexpr size_t kAllFields = 10;

// One line as an entry: a JSON object (other keys ignored) or an array of the
// values in key order. None when the line is anything else.
std::optional<Entry> parse_entry_line(std::string_view line) {
  // nlohmann keeps the last of two equal keys silently; such a line is
  // ambiguous, so it is refused instead.
  std::set<std::string> top_keys;
  bool duplicate = false;
  auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 &&
        !top_keys.insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  Json v = Json::parse(line.begin(), line.end(), watch_keys, /*allow_exceptions=*/false);
  if (v.is_discarded() || duplicate) return std::nullopt;

  Entry e;
  if (v.is_object()) {
    for (size_t i = 0; i < kAllFields; ++i) {
      auto it = v.find(kFieldKeys[i]);
      if (it == v.end()) {
        if (i < kRequiredFields) return std::nullopt;
        continue;
      }
      if (!take_field(i, *it, e)) return std::nullopt;
    }
    return e;
  }
  if (v.is_array()) {
    if (v.size() < kRequiredFields || v.size() > kAllFields) return std::nullopt;
    for (size_t i = 0; i < v.size(); ++i) {
      if (!take_field(i, v[i], e)) return std::nullopt;
    }
    return e;
  }
  return std::nullopt;
}

}  // namespace

uint64_t journal_cutoff(int64_t now_ms) {
  if (now_ms < 0 || static_cast<uint64_t>(now_ms) < kJournalKeepMs) return 0;
  return static_cast<uint64_t>(now_ms) - kJournalKeepMs;
}

std::vector<Entry> load_journal(std::string_view bytes, uint64_t cutoff) {
  std::vector<Entry> out;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string_view line =
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? bytes.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    // Each line is judged on its own: one damaged line (a torn write, a stray
    // byte) costs that line only, never the rest of the journal.
    if (!is_valid_utf8(line)) continue;
    std::optional<Entry> entry = parse_entry_line(line);
    if (!entry || entry->ts < cutoff) continue;
    if (entry->key) entry->key = redact_secrets(*entry->key);
    out.push_back(std::move(*entry));
  }
  return out;
}

DecisionJournal load_journal_file(const std::string& path, int64_t now_ms) {
  DecisionJournal journal;
  journal.path = path;
  journal.last_prune = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);

  ReadOutcome read = read_file(path);
  if (read.kind == ReadOutcome::kError) {
    // The file is there but its lines are not ours to see; rewriting from an
    // empty list would erase them. New entries are still appended to it.
    journal.may_rewrite = false;
    return journal;
  }
  if (read.kind == ReadOutcome::kOk) journal.entries = load_journal(read.bytes, journal_cutoff(now_ms));
  rewrite_decision_log(journal);
  return journal;
}

}  // namespace velmora
