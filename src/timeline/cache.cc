/*
 * Reads the timeline cache file into per-path entries, writes them back as JSON, and clips long
 * texts to a character limit. Loading is all or nothing: one unusable entry discards the whole
 * set, and the caller gets a cache with its path set and no entries. Saving streams the map
 * through a chunk writer into an atomic file write, and the same piece writer builds the in-memory
 * text. The keys written by append_file_idx and write_goals must match those the read functions
 * look up.
 */
#include "timeline/cache.h"

#include <limits>

#include <simdjson.h>

#include "timeline/paths.h"
#include "util/fs.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// The save writes this number as a literal in write_cache_pieces, so both must change together, or
// each saved cache would load as empty.
constexpr uint32_t kCacheVersion = 3;

// ---- loading ----

bool read_i64(const Json& o, const char* key, int64_t& out) {
  const auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_number_unsigned()) {
    // A value above the signed maximum would turn negative in the cast, so 9223372036854775808 is
    // refused while 9223372036854775807 passes.
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  // Unsigned values were handled above, so this admits the negative ones; a float such as 1.0 is
  // refused.
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

// Refuses negative numbers and floats. A value above `max` is still stored in `out` before false
// is returned, so callers must not use it then.
bool read_u64(const Json& o, const char* key, uint64_t& out, uint64_t max) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned()) return false;
  out = it->get<uint64_t>();
  return out <= max;
}

bool read_text(const Json& o, const char* key, std::string& out) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_pair(const Json& v, std::pair<int64_t, int64_t>& out) {
  if (!v.is_array() || v.size() != 2) return false;
  // Wrapped in an object so that both numbers go through read_i64 and its range check.
  Json wrap = {{"a", v[0]}, {"b", v[1]}};
  return read_i64(wrap, "a", out.first) && read_i64(wrap, "b", out.second);
}

// One bad event fails the whole list, and `out` may then hold the events before it; parse_cache
// drops the entry in that case.
bool read_events(const Json& v, std::vector<Ev>& out) {
  if (!v.is_array()) return false;
  for (const Json& e : v) {
    if (!e.is_object()) return false;
    Ev ev;
    if (!read_i64(e, "ts", ev.ts) || !read_text(e, "k", ev.k) || !read_text(e, "text", ev.text)) return false;
    out.push_back(std::move(ev));
  }
  return true;
}

bool read_goals(const Json& v, std::vector<Goal>& out) {
  if (!v.is_array()) return false;
  for (const Json& g : v) {
    if (!g.is_object()) return false;
    Goal goal;
    if (!read_text(g, "id", goal.id) || !read_text(g, "text", goal.text) || !read_text(g, "status", goal.status)) {
      return false;
    }
    out.push_back(std::move(goal));
  }
  return true;
}

// Expects a fresh FileIdx, since spans, events and goals are appended to it. The keys "ai_title",
// "goals", "goals_at" and "goal_seq" may be missing, but when present with the wrong type they
// fail the entry like any other key.
bool read_file_idx(const Json& o, FileIdx& f) {
  if (!o.is_object()) return false;
  if (!read_u64(o, "offset", f.offset, std::numeric_limits<uint64_t>::max()) || !read_text(o, "sid", f.sid) ||
      !read_text(o, "cwd", f.cwd) || !read_text(o, "branch", f.branch) || !read_text(o, "title", f.title) ||
      !read_text(o, "account", f.account) || !read_i64(o, "first", f.first) || !read_i64(o, "last", f.last)) {
    return false;
  }
  if (o.contains("ai_title") && !read_text(o, "ai_title", f.ai_title)) return false;
  const auto spans = o.find("spans");
  if (spans == o.end() || !spans->is_array()) return false;
  for (const Json& s : *spans) {
    std::pair<int64_t, int64_t> p;
    if (!read_pair(s, p)) return false;
    f.spans.push_back(p);
  }
  const auto events = o.find("events");
  if (events == o.end() || !read_events(*events, f.events)) return false;
  if (const auto goals = o.find("goals"); goals != o.end() && !read_goals(*goals, f.goals)) return false;
  if (o.contains("goals_at") && !read_i64(o, "goals_at", f.goals_at)) return false;
  uint64_t seq = 0;
  if (o.contains("goal_seq") && !read_u64(o, "goal_seq", seq, std::numeric_limits<uint32_t>::max())) return false;
  // The cast loses nothing, as read_u64 has capped the value at the 32-bit maximum; a missing key
  // gives 0.
  f.goal_seq = static_cast<uint32_t>(seq);
  return true;
}

// The entries of the file's text; none when anything in it is unusable.
std::optional<std::map<std::string, FileIdx>> parse_cache(const std::string& bytes) {
  Json root;
  if (!parse_json_no_repeats(bytes, root, "files") || !root.is_object()) return std::nullopt;
  uint64_t version = 0;
  if (!read_u64(root, "version", version, std::numeric_limits<uint32_t>::max())) return std::nullopt;
  const auto files = root.find("files");
  if (files == root.end() || !files->is_object()) return std::nullopt;
  std::map<std::string, FileIdx> out;
  for (const auto& [name, value] : files->items()) {
    FileIdx f;
    if (!read_file_idx(value, f)) return std::nullopt;
    // Keyed by path_key rather than the raw name, so two names with the same key leave one entry,
    // the later one read.
    out[path_key(name)] = std::move(f);
  }
  // Another version yields an empty map instead of nullopt; load_timeline_cache ends up without
  // entries either way.
  if (version != kCacheVersion) return std::map<std::string, FileIdx>{};
  return out;
}

// ---- saving ----

void append_i64(std::string& out, int64_t v) {
  if (v < 0) {
    out += '-';
    // Negated in unsigned arithmetic, because -v overflows for the smallest int64_t. For -5 the
    // wrapped difference is 5, and the minimum gives 9223372036854775808.
    append_json_uint(out, static_cast<uint64_t>(0) - static_cast<uint64_t>(v));
  } else {
    append_json_uint(out, static_cast<uint64_t>(v));
  }
}

// Puts the comma first, so it cannot write the first key of an object, and copies `key` without
// escaping it.
void append_key(std::string& out, const char* key) {
  out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_file_idx(std::string& out, const FileIdx& f) {
  // "offset" opens the object by hand; each later key brings its own leading comma.
  out += "{\"offset\":";
  append_json_uint(out, f.offset);
  append_key(out, "sid");
  append_json_string(out, f.sid);
  append_key(out, "cwd");
  append_json_string(out, f.cwd);
  append_key(out, "branch");
  append_json_string(out, f.branch);
  append_key(out, "title");
  append_json_string(out, f.title);
  append_key(out, "ai_title");
  append_json_string(out, f.ai_title);
  append_key(out, "account");
  append_json_string(out, f.account);
  append_key(out, "first");
  append_i64(out, f.first);
  append_key(out, "last");
  append_i64(out, f.last);
  append_key(out, "spans");
  out += '[';
  for (std::size_t i = 0; i < f.spans.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    append_i64(out, f.spans[i].first);
    out += ',';
    append_i64(out, f.spans[i].second);
    out += ']';
  }
  out += ']';
  append_key(out, "events");
  out += '[';
  for (std::size_t i = 0; i < f.events.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"ts\":";
    append_i64(out, f.events[i].ts);
    out += ",\"k\":";
    append_json_string(out, f.events[i].k);
    out += ",\"text\":";
    append_json_string(out, f.events[i].text);
    out += '}';
  }
  out += ']';
  // Passing false makes write_goals put the comma that separates it from "events".
  write_goals(out, f.goals, false);
  append_key(out, "goals_at");
  append_i64(out, f.goals_at);
  append_key(out, "goal_seq");
  append_json_uint(out, f.goal_seq);
  out += '}';
}

}  // namespace

TimelineCache load_timeline_cache(const std::string& data_dir) {
  TimelineCache cache;
  // Set before the read, so a cache whose file is missing or unreadable can still be saved later.
  cache.path = join_path(data_dir, kTimelineCacheName);
  const ReadOutcome read = read_file(cache.path);
  if (read.kind != ReadOutcome::kOk) return cache;
  if (auto files = parse_cache(read.bytes)) cache.files = std::move(*files);
  return cache;
}

namespace {

// The cache file's text in pieces of about 64 KiB, in order; false as soon as
// `write` refuses one. The whole text of a large history runs to tens of
// megabytes, which the save need never hold at once.
bool write_cache_pieces(const TimelineCache& cache, const ChunkWriter& write) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string out = "{\"version\":3,\"files\":{";
  out.reserve(kPiece + 4096);
  bool first = true;
  for (const auto& [path, f] : cache.files) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, path);
    out += ':';
    append_file_idx(out, f);
    // Checked only between entries, so a piece can exceed 64 KiB by the length of its last entry.
    // Clearing `out` also keeps the final write from repeating text already handed over.
    if (out.size() >= kPiece) {
      if (!write(out)) return false;
      out.clear();
    }
  }
  // The last piece is written even for an empty cache, giving {"version":3,"files":{}}.
  out += "}}";
  return write(out);
}

}  // namespace

std::string timeline_cache_text(const TimelineCache& cache) {
  std::string text;
  (void)write_cache_pieces(cache, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

void save_timeline_cache(const TimelineCache& cache) {
  // A cache without a path has nowhere to go and is skipped. The outcome of the write below is
  // dropped, so callers do not learn of a failed save.
  if (cache.path.empty()) return;
  std::string tmp = cache.path;
  // Cutting the suffix first turns "x.json" into "x.json.tmp" rather than "x.json.json.tmp".
  if (tmp.ends_with(".json")) tmp.resize(tmp.size() - 5);
  tmp += ".json.tmp";
  (void)write_file_atomic_from(
      cache.path, [&](const ChunkWriter& write) { return write_cache_pieces(cache, write); }, 0600, tmp);
}

// `first_member` is true when "goals" opens its object, which leaves out the leading comma.
void write_goals(std::string& out, const std::vector<Goal>& goals, bool first_member) {
  if (!first_member) out += ',';
  out += "\"goals\":[";
  for (std::size_t i = 0; i < goals.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":";
    append_json_string(out, goals[i].id);
    out += ",\"text\":";
    append_json_string(out, goals[i].text);
    out += ",\"status\":";
    append_json_string(out, goals[i].status);
    out += '}';
  }
  out += ']';
}

// Trims white space and keeps at most `limit` code points, then adds "…" when other text follows.
// With limit 3, "  abcd" gives "abc…" and "abc  " gives "abc"; the mark comes on top of the limit.
std::string clip_chars(std::string_view text, std::size_t limit) {
  // Tool results run to megabytes while the clip keeps a few hundred
  // characters: past the check of the bytes, the work is bounded by the
  // limit, not by the text.
  std::string clean;
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    clean = utf8_lossy(text);
    // `text` now points into `clean`, which is declared outside this block so that it lives until
    // the return.
    text = clean;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_unicode_space(utf8_next(text, next))) break;
    start = next;
  }
  const std::string_view t = text.substr(start);
  std::size_t cut = 0;
  // utf8_next moves `cut` past one whole character, so the cut never splits a multi-byte sequence.
  for (std::size_t n = 0; cut < t.size() && n < limit; ++n) utf8_next(t, cut);
  std::size_t rest = cut;
  // Stops at the first character that is not white space, since that alone shows the text was too
  // long.
  while (rest < t.size()) {
    std::size_t next = rest;
    if (!is_unicode_space(utf8_next(t, next))) break;
    rest = next;
  }
  // Only white space after the first `limit` characters: the trimmed text fits.
  if (rest == t.size()) return std::string(trim_unicode(t.substr(0, cut)));
  // Sized for the mark up front: growing for it would double the string,
  // and the cache keeps every clipped text.
  std::string out;
  out.reserve(cut + std::string_view("…").size());
  out.append(t.substr(0, cut));
  out += "…";
  return out;
}

}  // namespace velmora
