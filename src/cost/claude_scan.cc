#include "cost/claude_scan.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "cost/claude_prices.h"
#include "rozid/text.h"
#include "scan/ordered_pool.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

constexpr const char* kDefaultAccount = "기본";
constexpr int64_t kRecordLifeMs = 3'456'000'000;  // 40 days
constexpr int64_t kProgressEveryMs = 1'500;
// Above this many unread bytes the first pass reads files on several threads.
constexpr uint64_t kParallelBytes = 32ull << 20;
constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kBytesPerRecordGuess = 8192;

// A text field of the line head: absent, present, or a reason to drop the line.
enum class Got { kAbsent, kValue, kBad };

// Reads an optional text: null counts as absent, another type spoils the line.
Got read_text(od::value& v, std::string_view& out) {
  od::json_type t;
  if (v.type().get(t) != SUCCESS) return Got::kBad;
  if (t == od::json_type::null) return Got::kAbsent;
  if (t != od::json_type::string) return Got::kBad;
  return v.get_string().get(out) == SUCCESS ? Got::kValue : Got::kBad;
}

// A count: a JSON integer from 0 to 2^64-1; anything else (12.0 included) is 0.
uint64_t read_count(od::value& v) {
  od::json_type t;
  if (v.type().get(t) != SUCCESS || t != od::json_type::number) return 0;
  od::number_type nt;
  if (v.get_number_type().get(nt) != SUCCESS) return 0;
  if (nt == od::number_type::unsigned_integer) {
    uint64_t u = 0;
    return v.get_uint64().get(u) == SUCCESS ? u : 0;
  }
  if (nt == od::number_type::signed_integer) {
    int64_t i = 0;
    if (v.get_int64().get(i) != SUCCESS || i < 0) return 0;
    return static_cast<uint64_t>(i);
  }
  return 0;
}

bool string_is(od::value& v, std::string_view want) {
  od::json_type t;
  if (v.type().get(t) != SUCCESS || t != od::json_type::string) return false;
  std::string_view s;
  return v.get_string().get(s) == SUCCESS && s == want;
}

struct Iteration {
  std::string model;  // empty: the message's model
  RawUsage usage;
};

// A usage object read for pricing. A repeated key within it takes its last value.
struct UsageRead {
  RawUsage top;
  std::vector<Iteration> iterations;
};

// Reads the counts of a usage object (or of one iterations element, which
// may name its own model). False when the JSON itself is broken.
bool read_usage_object(od::object obj, RawUsage& u, std::vector<Iteration>* iterations, std::string* model) {
  for (auto field_r : obj) {
    od::field field;
    if (std::move(field_r).get(field) != SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return false;
    od::value v = field.value();
    if (key == "input_tokens") {
      u.input = read_count(v);
    } else if (key == "cache_creation_input_tokens") {
      u.cache_creation = read_count(v);
    } else if (key == "cache_read_input_tokens") {
      u.cache_read = read_count(v);
    } else if (key == "output_tokens") {
      u.output = read_count(v);
    } else if (key == "speed") {
      u.fast = string_is(v, "fast");
    } else if (key == "inference_geo") {
      u.us = string_is(v, "us");
    } else if (key == "cache_creation") {
      od::json_type t;
      if (v.type().get(t) != SUCCESS) return false;
      u.e5 = 0;
      u.e1 = 0;
      if (t != od::json_type::object) continue;
      od::object cc;
      if (v.get_object().get(cc) != SUCCESS) return false;
      for (auto inner_r : cc) {
        od::field inner;
        if (std::move(inner_r).get(inner) != SUCCESS) return false;
        std::string_view ik;
        if (inner.unescaped_key().get(ik) != SUCCESS) return false;
        if (ik == "ephemeral_5m_input_tokens") {
          u.e5 = read_count(inner.value());
        } else if (ik == "ephemeral_1h_input_tokens") {
          u.e1 = read_count(inner.value());
        }
      }
    } else if (key == "iterations" && iterations != nullptr) {
      iterations->clear();
      od::json_type t;
      if (v.type().get(t) != SUCCESS) return false;
      if (t != od::json_type::array) continue;
      od::array arr;
      if (v.get_array().get(arr) != SUCCESS) return false;
      for (auto el_r : arr) {
        od::value el;
        if (std::move(el_r).get(el) != SUCCESS) return false;
        Iteration it;
        od::json_type et;
        if (el.type().get(et) != SUCCESS) return false;
        if (et == od::json_type::object) {
          od::object eo;
          if (el.get_object().get(eo) != SUCCESS) return false;
          if (!read_usage_object(eo, it.usage, nullptr, &it.model)) return false;
        }
        iterations->push_back(std::move(it));
      }
    } else if (key == "model" && model != nullptr) {
      std::string_view m;
      model->clear();
      if (read_text(v, m) == Got::kValue) *model = std::string(m);
    }
  }
  return true;
}

struct MsgHead {
  bool seen_model = false, seen_id = false, seen_usage = false;
  bool has_usage = false;
  bool has_model = false, has_id = false;
  // Views into the parser's string buffer, valid until it reads the next line.
  std::string_view model, id;
  UsageRead usage;
};

// The "message" object. False spoils the line.
bool read_message(od::value& v, MsgHead& m, bool& present) {
  od::json_type t;
  if (v.type().get(t) != SUCCESS) return false;
  if (t == od::json_type::null) return true;
  if (t != od::json_type::object) return false;
  present = true;
  od::object obj;
  if (v.get_object().get(obj) != SUCCESS) return false;
  for (auto field_r : obj) {
    od::field field;
    if (std::move(field_r).get(field) != SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return false;
    od::value fv = field.value();
    if (key == "model" || key == "id") {
      bool& seen = key == "model" ? m.seen_model : m.seen_id;
      bool& has = key == "model" ? m.has_model : m.has_id;
      if (seen) return false;
      seen = true;
      std::string_view s;
      const Got g = read_text(fv, s);
      if (g == Got::kBad) return false;
      has = g == Got::kValue;
      (key == "model" ? m.model : m.id) = s;
    } else if (key == "usage") {
      if (m.seen_usage) return false;
      m.seen_usage = true;
      od::json_type ut;
      if (fv.type().get(ut) != SUCCESS) return false;
      if (ut == od::json_type::null) continue;
      m.has_usage = true;
      if (ut != od::json_type::object) continue;  // present, but counts nothing
      od::object uo;
      if (fv.get_object().get(uo) != SUCCESS) return false;
      if (!read_usage_object(uo, m.usage.top, &m.usage.iterations, nullptr)) return false;
    }
  }
  return true;
}

struct LineHead {
  bool seen[6] = {};  // type, timestamp, requestId, uuid, sessionId, cwd
  bool has[6] = {};   // seen with a text (null counts as absent)
  // Views into the parser's string buffer, valid until it reads the next line.
  std::string_view type, timestamp, request_id, uuid, session_id, cwd;
  bool has_message = false;
  MsgHead message;
};

bool read_head(od::document& doc, LineHead& h) {
  od::object obj;
  if (doc.get_object().get(obj) != SUCCESS) return false;
  static constexpr std::string_view kTextKeys[6] = {"type", "timestamp", "requestId", "uuid", "sessionId", "cwd"};
  std::string_view* slots[6] = {&h.type, &h.timestamp, &h.request_id, &h.uuid, &h.session_id, &h.cwd};
  bool seen_message = false;
  for (auto field_r : obj) {
    od::field field;
    if (std::move(field_r).get(field) != SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return false;
    od::value v = field.value();
    if (key == "message") {
      if (seen_message) return false;
      seen_message = true;
      if (!read_message(v, h.message, h.has_message)) return false;
      continue;
    }
    for (int i = 0; i < 6; ++i) {
      if (key != kTextKeys[i]) continue;
      // A null and a later value are still the same key twice.
      if (h.seen[i]) return false;
      h.seen[i] = true;
      std::string_view s;
      const Got g = read_text(v, s);
      if (g == Got::kBad) return false;
      if (g == Got::kValue) {
        h.has[i] = true;
        *slots[i] = s;
      }
      break;
    }
  }
  // Only white space may follow the value.
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

LocalDate days_before(LocalDate d, int days) {
  // Calendar arithmetic in UTC, where every day has 24 hours.
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day - days;
  const std::time_t t = timegm(&tm);
  std::tm back{};
  gmtime_r(&t, &back);
  return LocalDate{back.tm_year + 1900, back.tm_mon + 1, back.tm_mday};
}

std::string project_name(std::string_view cwd) {
  while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\')) cwd.remove_suffix(1);
  const std::size_t cut = cwd.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? cwd : cwd.substr(cut + 1));
}


std::string claude_account(const std::string& label) { return label.empty() ? kDefaultAccount : label; }

LineFilter claude_line_filter() { return LineFilter{21, {"\"usage\"", "\"assistant\""}, {}}; }

std::optional<ClaudeLine> read_claude_line(od::parser& parser, simdjson::padded_string_view line, LocalDateCache* days) {
  od::document doc;
  if (parser.iterate(line).get(doc) != SUCCESS) return std::nullopt;
  LineHead h;
  if (!read_head(doc, h)) return std::nullopt;
  const auto present = [&](int i) { return h.has[i]; };
  const MsgHead& m = h.message;
  if (!present(0) || h.type != "assistant") return std::nullopt;
  if (!h.has_message || !m.has_usage) return std::nullopt;
  if (!m.has_model || m.model.empty() || m.model[0] == '<') return std::nullopt;

  std::string key;
  if (m.has_id && !m.id.empty()) {
    key = m.id;
    if (present(2)) {
      key += '|';
      key += h.request_id;
    }
  } else if (present(2)) {
    if (h.request_id.empty()) return std::nullopt;
    key = std::string(h.request_id);
  } else if (present(3) && !h.uuid.empty()) {
    key = std::string(h.uuid);
  } else {
    return std::nullopt;
  }
  if (!present(1)) return std::nullopt;
  const uint64_t ts = rfc3339_ms(h.timestamp);
  if (ts == 0) return std::nullopt;

  ClaudeLine out;
  double usd = 0;
  bool priced = false;
  const UsageRead& u = m.usage;
  if (!u.iterations.empty()) {
    bool all_priced = true;
    for (const Iteration& it : u.iterations) {
      TokenUsage tu = it.usage.resolve();
      // The fast and us flags are the message's, whatever an element says.
      tu.fast = u.top.fast;
      tu.us = u.top.us;
      const std::string_view model = it.model.empty() ? m.model : std::string_view(it.model);
      if (const std::optional<double> c = claude_price(model, tu)) {
        usd += *c;
      } else {
        all_priced = false;
        out.unknown.emplace_back(model);
      }
    }
    priced = usd > 0 || all_priced;
    if (!priced) out.unknown.emplace_back(m.model);
  } else if (const std::optional<double> c = claude_price(m.model, u.top.resolve())) {
    usd = *c;
    priced = true;
  } else {
    out.unknown.emplace_back(m.model);
  }
  if (priced) {
    out.key = std::move(key);
    out.record.model = std::string(m.model);
    out.record.session_id = present(4) ? std::string(h.session_id) : std::string();
    out.record.project = present(5) ? project_name(h.cwd) : std::string();
    out.record.ts = static_cast<int64_t>(ts);
    out.record.usd = usd;
    out.record.day = days != nullptr ? days->date_of(out.record.ts) : local_date(out.record.ts);
  }
  return out;
}

int64_t scan_cutoff_ms(int64_t now) {
  const LocalDate today = local_date(now);
  const int64_t month = local_day_start_ms(first_of_month(today));
  const int64_t last_monday = local_day_start_ms(monday_of(days_before(today, 7)));
  return std::min(month, last_monday);
}

namespace {

struct FileJob {
  FileStat file;
  uint64_t start = 0;
};

struct FileResult {
  ScanOutcome outcome;
  // One record per key, the last line's (a streamed message repeats its id
  // and usage on every part), so the merge on the scan's own thread, the
  // slowest one of a pass, does only what it must.
  std::vector<std::pair<std::string, CostRecord>> records;
  std::vector<std::string> unknown;  // the unpriced model names of every line, in order
};

// What each reading thread keeps for a pass.
struct Reader {
  LineScanner scanner{claude_line_filter()};
  LocalDateCache days;
};

FileResult read_one(Reader& reader, const FileJob& job, const std::string& account) {
  LineScanner& scanner = reader.scanner;
  FileResult r;
  std::unordered_map<std::string, std::size_t> slot;  // key -> index in r.records
  r.outcome = scanner.read_file(job.file.path, job.start, [&](const Line& line) {
    std::optional<ClaudeLine> l = read_claude_line(scanner.parser(), line.padded(), &reader.days);
    if (!l) return;
    for (std::string& name : l->unknown) r.unknown.push_back(std::move(name));
    if (!l->key) return;
    l->record.account = account;
    const auto [it, fresh] = slot.try_emplace(*l->key, r.records.size());
    if (fresh) {
      r.records.emplace_back(std::move(*l->key), std::move(l->record));
    } else {
      r.records[it->second].second = std::move(l->record);
    }
  });
  return r;
}

// The walk of a "projects" folder with one task per project folder, in the
// order a plain walk gives: an idle pass is mostly one stat per transcript,
// and a user with many projects has tens of thousands of them. `keep` runs on
// the walking threads too (it must only read), so an idle pass also looks up
// every file's cursor in parallel and hands back nothing.
void walk_projects(const std::string& root, const std::function<bool(const FileStat&)>& keep,
                   std::vector<FileStat>& out) {
  const auto want = [](std::string_view name) { return file_extension(name) == "jsonl"; };
  struct Slot {
    std::string dir;  // a project folder to walk, or empty for `file`
    std::vector<FileStat> files;
  };
  std::vector<Slot> slots;
  {
    DIR* d = ::opendir(root.c_str());
    if (d == nullptr) return;
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string path = base + "/" + e->d_name;
      if (S_ISDIR(st.st_mode)) {
        slots.push_back(Slot{path, {}});
      } else if (S_ISREG(st.st_mode) && want(name)) {
        FileStat f{path, st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        if (keep(f)) slots.push_back(Slot{"", {std::move(f)}});
      }
    }
    ::closedir(d);
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < slots.size(); i = next.fetch_add(1)) {
      if (slots[i].dir.empty()) continue;
      walk_files(slots[i].dir, want, slots[i].files);
      std::erase_if(slots[i].files, [&](const FileStat& f) { return !keep(f); });
    }
  };
  const unsigned threads = std::min<unsigned>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  if (slots.size() > 4) {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  }
  work();
  for (std::thread& t : pool) t.join();
  for (Slot& slot : slots) {
    for (FileStat& f : slot.files) out.push_back(std::move(f));
  }
}

bool stat_ok(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool scan_claude_usage(VaultState& state, const std::string& projects_dir, const std::string& label,
                       const ClaudeScanOptions& options) {
  const int64_t now = now_ms();
  // 1. A new day removes what has expired.
  const LocalDate today = local_date(now);
  bool pruned = false;
  if (!state.last_prune_day || *state.last_prune_day != today) {
    pruned = true;
    state.last_prune_day = today;
    std::erase_if(state.records, [&](const auto& kv) { return kv.second.ts < now - kRecordLifeMs; });
    state.offsets.prune_missing();
    std::erase_if(state.rollouts, [](const auto& kv) { return !stat_ok(kv.first); });
  }
  state.account = label;
  const std::string account = claude_account(label);

  // 3-5. The files that changed since their cursor, newest first.
  const int64_t cutoff = scan_cutoff_ms(now);
  const int64_t cutoff_sec = cutoff / 1000;
  std::vector<FileStat> files;
  const FileCursors& cursors = state.offsets;
  walk_projects(
      projects_dir, [&](const FileStat& f) { return f.mtime_sec >= cutoff_sec && cursors.changed(f); }, files);
  std::vector<FileJob> jobs;
  uint64_t unread = 0;
  for (FileStat& f : files) {
    uint64_t start = state.offsets.offset(f.path);
    if (f.size < start) start = 0;  // cut or rewritten: read again from the start
    unread += f.size - start;
    jobs.push_back(FileJob{std::move(f), start});
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const FileJob& a, const FileJob& b) {
    return a.file.mtime_sec != b.file.mtime_sec ? a.file.mtime_sec > b.file.mtime_sec
                                                : a.file.mtime_nsec > b.file.mtime_nsec;
  });
  if (jobs.empty()) return pruned;
  // Room for the records the unread bytes may hold (a priced message every
  // few kB), so the merge does not rehash the map again and again.
  state.records.reserve(state.records.size() + static_cast<std::size_t>(unread / kBytesPerRecordGuess));

  int64_t last_report = mono_ms();
  // Results are merged strictly in queue order, so what the records hold
  // after the pass is the same however many threads read the files.
  const auto merge = [&](const FileJob& job, FileResult& r) {
    if (r.outcome.end == ReadEnd::kEnd) {
      state.offsets.set(job.file.path, job.start + r.outcome.consumed, job.start + r.outcome.read);
    } else {
      state.offsets.set(job.file.path, job.start);
    }
    for (const std::string& name : r.unknown) ++state.unknown_models[name];
    for (auto& [key, record] : r.records) state.records.insert_or_assign(std::move(key), std::move(record));
    if (mono_ms() - last_report > kProgressEveryMs) {
      last_report = mono_ms();
      if (options.progress) options.progress(state);
    }
  };

  unsigned threads = options.threads;
  if (threads == 0) {
    threads = unread > kParallelBytes ? std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency())) : 1;
  }
  run_in_order(
      jobs.size(), threads, kFileScanWindow, [] { return std::make_unique<Reader>(); },
      [&](std::unique_ptr<Reader>& reader, std::size_t i) { return read_one(*reader, jobs[i], account); },
      [&](std::size_t i, FileResult r) { merge(jobs[i], r); });
  return true;
}

}  // namespace velmora
