/*
 * Reads and writes the day records as JSON. Loading is strict about days, where one bad record
 * empties the whole result, and milder about sources, where a fault loses only the sources. Saving
 * builds the full text in memory and then replaces the file. read_day and write_day must use the
 * same key names, since a key the reader does not know is skipped without an error and its field
 * would come back as the default. write_day also feeds the UI's view, so a change to it shows in
 * both places.
 */
#include "timeline/diary_store.h"

#include <limits>
#include <optional>

#include "util/fs.h"

namespace velmora {
namespace {

constexpr uint64_t kStoreVersion = 1;

// An integer within [lo, hi]; fractions, exponents and other types are not.
bool integer_in(const Json& v, int64_t lo, uint64_t hi, int64_t& out) {
  // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so both
  // forms need a branch.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > hi || u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  const int64_t s = v.get<int64_t>();
  // The sign is tested before the cast, as a negative number turned unsigned becomes huge: −1
  // would read as 2^64 − 1 and fail any smaller `hi`.
  if (s < lo || (s >= 0 && static_cast<uint64_t>(s) > hi)) return false;
  out = s;
  return true;
}

bool read_u32(const Json& v, uint32_t& out) {
  int64_t n = 0;
  if (!integer_in(v, 0, std::numeric_limits<uint32_t>::max(), n)) return false;
  out = static_cast<uint32_t>(n);
  return true;
}

bool read_i64(const Json& v, int64_t& out) {
  return integer_in(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out);
}

// On a fault `out` may already hold the pairs before it, so a caller has to drop it, as
// parse_store does with the whole store.
bool read_folders(const Json& v, std::vector<std::pair<std::string, int64_t>>& out) {
  if (!v.is_array()) return false;
  for (const Json& pair : v) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return false;
    int64_t ms = 0;
    if (!read_i64(pair[1], ms)) return false;
    out.emplace_back(pair[0].get<std::string>(), ms);
  }
  return true;
}

bool read_titles(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  for (const Json& t : v) {
    if (!t.is_string()) return false;
    out.push_back(t.get<std::string>());
  }
  return true;
}

// Every key optional; keys we do not know are skipped.
bool read_day(const Json& o, Day& d) {
  if (!o.is_object()) return false;
  for (const auto& [key, v] : o.items()) {
    // Stays true when no branch matches, which lets an unknown key pass. A key that is absent
    // leaves its field at the default.
    bool ok = true;
    if (key == "date") {
      ok = v.is_string();
      if (ok) d.date = v.get<std::string>();
    } else if (key == "workMs") {
      ok = read_i64(v, d.work_ms);
    } else if (key == "prompts") {
      ok = read_u32(v, d.prompts);
    } else if (key == "questions") {
      ok = read_u32(v, d.questions);
    } else if (key == "errors") {
      ok = read_u32(v, d.errors);
    } else if (key == "decisions") {
      ok = read_u32(v, d.decisions);
    } else if (key == "allowed") {
      ok = read_u32(v, d.allowed);
    } else if (key == "denied") {
      ok = read_u32(v, d.denied);
    } else if (key == "commits") {
      ok = read_u32(v, d.commits);
    } else if (key == "sessions") {
      ok = read_u32(v, d.sessions);
    } else if (key == "folders") {
      ok = read_folders(v, d.folders);
    } else if (key == "titles") {
      ok = read_titles(v, d.titles);
    } else if (key == "first") {
      ok = read_i64(v, d.first);
    } else if (key == "last") {
      ok = read_i64(v, d.last);
    } else if (key == "xp") {
      ok = read_u32(v, d.xp);
    }
    if (!ok) return false;
  }
  return true;
}

// A list of strings, or false.
bool read_names(const Json* v, std::vector<std::string>& out) {
  // A null pointer means the member is absent, which reads as an empty list and not as a fault.
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  for (const Json& n : *v) {
    if (!n.is_string()) return false;
    out.push_back(n.get<std::string>());
  }
  return true;
}

// The "sources" member; none at all when any part of it is not as written.
SourceMap read_sources(const Json& root) {
  const auto it = root.find("sources");
  if (it == root.end() || !it->is_object()) return {};
  SourceMap out;
  for (const auto& [key, value] : it->items()) {
    // One bad entry empties the whole map. A list kept in part would name fewer sources than the
    // day was counted from, and the merge could take the day as covered when it is not.
    if (!value.is_object()) return {};
    const auto sessions = value.find("sessions");
    const auto repos = value.find("repos");
    DaySources d;
    if (!read_names(sessions == value.end() ? nullptr : &*sessions, d.sessions) ||
        !read_names(repos == value.end() ? nullptr : &*repos, d.repos)) {
      return {};
    }
    out[key] = std::move(d);
  }
  return out;
}

// No value means damaged text, an empty store means another version; load_diary_file turns both
// into an empty store.
std::optional<DiaryStore> parse_store(const std::string& bytes) {
  Json root;
  if (!parse_json_no_repeats(bytes, root, "days") || !root.is_object()) return std::nullopt;
  const auto version = root.find("version");
  const auto days = root.find("days");
  if (version == root.end() || days == root.end() || !days->is_object()) return std::nullopt;
  int64_t v = 0;
  if (!integer_in(*version, 0, std::numeric_limits<uint32_t>::max(), v)) return std::nullopt;
  DiaryStore out;
  for (const auto& [key, value] : days->items()) {
    Day d;
    if (!read_day(value, d)) return std::nullopt;
    // The map key is the JSON member's name; the record's own date is only carried along.
    out.days[key] = std::move(d);
  }
  if (static_cast<uint64_t>(v) != kStoreVersion) return DiaryStore{};
  out.sources = read_sources(root);
  return out;
}

}  // namespace

DiaryStore load_diary_file(const std::string& data_dir) {
  const ReadOutcome read = read_file(join_path(data_dir, kDiaryFileName));
  // A first run without a file ends here too: the merge then starts from nothing and the recount
  // supplies the days.
  if (read.kind != ReadOutcome::kOk) return {};
  std::optional<DiaryStore> store = parse_store(read.bytes);
  return store ? std::move(*store) : DiaryStore{};
}

DayMap load_diary_store(const std::string& data_dir) { return load_diary_file(data_dir).days; }

OJson write_pair_list(const std::vector<std::pair<std::string, int64_t>>& pairs) {
  // Starts as an array so that an empty list is written as [] and not as null, which read_folders
  // would refuse. Each pair is a two-element array for the same reader.
  OJson out = OJson::array();
  for (const auto& [name, n] : pairs) out.push_back(OJson::array({name, n}));
  return out;
}

OJson write_day(const Day& d) {
  OJson o = OJson::object();
  o["date"] = d.date;
  o["workMs"] = d.work_ms;
  o["prompts"] = d.prompts;
  o["questions"] = d.questions;
  o["errors"] = d.errors;
  o["decisions"] = d.decisions;
  o["allowed"] = d.allowed;
  o["denied"] = d.denied;
  o["commits"] = d.commits;
  o["sessions"] = d.sessions;
  o["folders"] = write_pair_list(d.folders);
  o["titles"] = d.titles;
  o["first"] = d.first;
  o["last"] = d.last;
  o["xp"] = d.xp;
  return o;
}

std::string diary_store_text(const DayMap& days, const SourceMap& sources) {
  // Starts as an object so that a diary without days still writes {}, as parse_store rejects a
  // "days" that is anything else.
  OJson all = OJson::object();
  for (const auto& [key, d] : days) all[key] = write_day(d);
  OJson root = OJson::object();
  root["version"] = kStoreVersion;
  root["days"] = std::move(all);
  if (!sources.empty()) {
    OJson from = OJson::object();
    for (const auto& [key, d] : sources) from[key] = OJson{{"sessions", d.sessions}, {"repos", d.repos}};
    root["sources"] = std::move(from);
  }
  return dump_compact(root);
}

void save_diary_store(const std::string& data_dir, const DayMap& days, const SourceMap& sources) {
  // The file is readable by its owner only. The outcome of the write is dropped: build_diary
  // compares with what is on disk, so after a failure the next build finds the same difference and
  // writes again.
  const std::string path = join_path(data_dir, kDiaryFileName);
  (void)write_file_atomic(path, diary_store_text(days, sources), 0600, join_path(data_dir, "diary.json.tmp"));
}

// Day's comparison is defaulted, so a field added to the struct is compared here without further
// change.
bool days_equal(const DayMap& a, const DayMap& b) { return a == b; }

}  // namespace velmora
