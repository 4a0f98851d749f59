#include "cost/codex_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>


#include <simdjson.h>

#include "config/claude_dirs.h"
#include "cost/claude_scan.h"
#include "cost/limits_feed.h"
#include "rozid/text.h"
#include "scan/ordered_pool.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/unique_fd.h"

namespace velmora {
namespace {

using simdjson::SUCCESS;
namespace od = simdjson::ondemand;

constexpr const char* kAccount = "Codex";
constexpr uint64_t kLongContextInput = 272'000;
constexpr uint64_t kFiveHourMaxMinutes = 1440;
constexpr double kSecondsCeiling = 1e11;
// A compressed rollout is decoded as a stream; more than this is no rollout.
constexpr uint64_t kMaxDecodedBytes = 4ull << 30;
constexpr std::size_t kCompressedChunk = 128 * 1024;
// Above this many unread bytes a pass reads rollouts on several threads.
constexpr uint64_t kParallelBytes = 32ull << 20;
constexpr unsigned kMaxThreads = 8;

struct Rates {
  double input, cached, output;
};

struct CodexPrice {
  std::string_view prefix;
  Rates rates;
  std::optional<Rates> long_context;
};

const CodexPrice kTable[] = {
    {"gpt-6.2-astra", {8, 0.4, 40}, Rates{16, 0.8, 60}},
    {"gpt-6.2-sol", {2, 0.1, 10}, Rates{4, 0.2, 15}},
    {"gpt-6.1-terra", {1, 0.05, 5}, std::nullopt},
    {"gpt-6.1-sol", {2, 0.1, 10}, std::nullopt},
    {"gpt-6-astra", {10, 1, 50}, std::nullopt},
    {"gpt-6-luna", {0.1, 0.01, 0.5}, std::nullopt},
    {"gpt-5.5", {5, 0.5, 30}, std::nullopt},
};

// The lines are read with On-Demand, each object's fields in one walk in the
// order they come. Of a key given twice the first one counts, and a null
// counts as absent; a value of the wrong type counts as absent too, it does
// not spoil the line. A false return means the JSON itself is broken.

// The kind of `v`, or none when the JSON is broken there.
std::optional<od::json_type> kind_of(od::value& v) {
  od::json_type t;
  if (v.type().get(t) != SUCCESS) return std::nullopt;
  return t;
}

// A text value; none for any other type. False: broken JSON.
bool read_text(od::value& v, std::optional<std::string_view>& out) {
  const std::optional<od::json_type> t = kind_of(v);
  if (!t) return false;
  if (*t != od::json_type::string) return true;
  std::string_view s;
  if (v.get_string().get(s) != SUCCESS) return false;
  out = s;
  return true;
}

// A number value as its exact kind; none for any other type.
bool read_number(od::value& v, std::optional<od::number_type>& kind) {
  const std::optional<od::json_type> t = kind_of(v);
  if (!t) return false;
  if (*t != od::json_type::number) return true;
  od::number_type nt;
  if (v.get_number_type().get(nt) != SUCCESS) return false;
  kind = nt;
  return true;
}

// An integer from 0 to 2^64-1; none for anything else (12.0 included).
bool read_unsigned(od::value& v, std::optional<uint64_t>& out) {
  std::optional<od::number_type> nt;
  if (!read_number(v, nt)) return false;
  if (nt == od::number_type::unsigned_integer) {
    uint64_t u = 0;
    if (v.get_uint64().get(u) != SUCCESS) return false;
    out = u;
  } else if (nt == od::number_type::signed_integer) {
    int64_t i = 0;
    if (v.get_int64().get(i) != SUCCESS) return false;
    if (i >= 0) out = static_cast<uint64_t>(i);
  }
  return true;
}

// Any number as a 64-bit float; none for anything else.
bool read_double(od::value& v, std::optional<double>& out) {
  std::optional<od::number_type> nt;
  if (!read_number(v, nt)) return false;
  if (nt == od::number_type::unsigned_integer) {
    uint64_t u = 0;
    if (v.get_uint64().get(u) != SUCCESS) return false;
    out = static_cast<double>(u);
  } else if (nt == od::number_type::signed_integer) {
    int64_t i = 0;
    if (v.get_int64().get(i) != SUCCESS) return false;
    out = static_cast<double>(i);
  } else if (nt == od::number_type::floating_point_number) {
    double d = 0;
    if (v.get_double().get(d) != SUCCESS) return false;
    out = d;
  }
  return true;
}

// Walks the fields of `v` when it is an object (anything else has none),
// calling `on_field(key, value, first)` where `first` is true for the first
// occurrence of a key among `keys` (index into it) and -1 for other keys.
template <std::size_t N, class Fn>
bool walk_object(od::value& v, const std::string_view (&keys)[N], Fn on_field) {
  const std::optional<od::json_type> t = kind_of(v);
  if (!t) return false;
  if (*t != od::json_type::object) return true;
  od::object obj;
  if (v.get_object().get(obj) != SUCCESS) return false;
  bool seen[N] = {};
  for (auto field_r : obj) {
    od::field field;
    if (std::move(field_r).get(field) != SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return false;
    std::size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    if (i == N || seen[i]) continue;  // skipped by the walk
    seen[i] = true;
    od::value fv = field.value();
    // A null counts as absent; only the walk past it is checked.
    const std::optional<od::json_type> ft = kind_of(fv);
    if (!ft) return false;
    if (*ft == od::json_type::null) continue;
    if (!on_field(i, fv)) return false;
  }
  return true;
}

// One window object ("used_percent", "window_minutes", "resets_at").
bool read_window(od::value& v, std::optional<RateWindow>& out) {
  static constexpr std::string_view kKeys[] = {"used_percent", "window_minutes", "resets_at"};
  std::optional<double> pct;
  std::optional<uint64_t> minutes;
  std::optional<std::string_view> reset_text;
  std::optional<double> reset_number;
  const bool ok = walk_object(v, kKeys, [&](std::size_t i, od::value& fv) {
    if (i == 0) return read_double(fv, pct);
    if (i == 1) return read_unsigned(fv, minutes);
    if (!read_text(fv, reset_text)) return false;
    return reset_text ? true : read_double(fv, reset_number);
  });
  if (!ok) return false;
  if (!pct) return true;
  RateWindow w;
  w.window.used_pct = *pct;
  w.minutes = minutes.value_or(0);
  if (reset_text) {
    w.window.resets_at = rfc3339_ms(*reset_text);
  } else if (reset_number) {
    const double ms = *reset_number <= kSecondsCeiling ? *reset_number * 1000 : *reset_number;
    w.window.resets_at = ms > 0 ? (ms >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(ms)) : 0;
  }
  out = w;
  return true;
}

// What a line's "payload" may hold, read whatever the line's kind, since
// "type" may come after it.
struct Payload {
  std::optional<std::string_view> type, id, session_id, cwd, model;
  bool has_info = false;
  std::optional<uint64_t> total;
  bool has_last = false;
  uint64_t input = 0, cached = 0, output = 0;
  bool has_limits = false;
  std::optional<RateWindow> primary, secondary;
};

bool read_last_usage(od::value& v, Payload& p) {
  static constexpr std::string_view kKeys[] = {"input_tokens", "cached_input_tokens", "output_tokens"};
  return walk_object(v, kKeys, [&](std::size_t i, od::value& fv) {
    std::optional<uint64_t> n;
    if (!read_unsigned(fv, n)) return false;
    (i == 0 ? p.input : i == 1 ? p.cached : p.output) = n.value_or(0);
    return true;
  });
}

bool read_info(od::value& v, Payload& p) {
  static constexpr std::string_view kKeys[] = {"total_token_usage", "last_token_usage"};
  static constexpr std::string_view kTotal[] = {"total_tokens"};
  return walk_object(v, kKeys, [&](std::size_t i, od::value& fv) {
    if (i == 1) {
      p.has_last = true;
      return read_last_usage(fv, p);
    }
    return walk_object(fv, kTotal, [&](std::size_t, od::value& t) { return read_unsigned(t, p.total); });
  });
}

bool read_limits(od::value& v, Payload& p) {
  static constexpr std::string_view kKeys[] = {"primary", "secondary"};
  return walk_object(v, kKeys, [&](std::size_t i, od::value& fv) { return read_window(fv, i == 0 ? p.primary : p.secondary); });
}

bool read_payload(od::value& v, Payload& p) {
  static constexpr std::string_view kKeys[] = {"type", "id", "session_id", "cwd", "model", "info", "rate_limits"};
  return walk_object(v, kKeys, [&](std::size_t i, od::value& fv) {
    switch (i) {
      case 0: return read_text(fv, p.type);
      case 1: return read_text(fv, p.id);
      case 2: return read_text(fv, p.session_id);
      case 3: return read_text(fv, p.cwd);
      case 4: return read_text(fv, p.model);
      case 5:
        p.has_info = true;
        return read_info(fv, p);
      default:
        p.has_limits = true;
        return read_limits(fv, p);
    }
  });
}

// Whether a line goes to the parser. Only a line that holds one of the three
// texts can change anything, since they are the kinds the scan reads; a line
// without them is skipped unparsed. Codex writes every line as
// {"timestamp":"…","type":"<kind>","payload":{"type":"<event>",… and such a
// head alone decides most lines: a kind other than the three (or an event
// other than a token count) is the first of its key, so the line changes
// nothing whatever follows, and one of the three contains its own text. Only
// a line of another shape is searched for the texts, over its whole length.
class HeadReader {
 public:
  explicit HeadReader(std::string_view line) : rest_(line) {}
  bool take(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }
  // A string's plain text up to its closing quote; none when it has an
  // escape (its text would differ from its bytes) or does not end soon.
  std::optional<std::string_view> text(std::size_t max) {
    const std::size_t end = rest_.substr(0, max).find_first_of("\"\\");
    if (end == std::string_view::npos || rest_[end] != '"') return std::nullopt;
    const std::string_view t = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return t;
  }

 private:
  std::string_view rest_;
};

enum class Head { kSkip, kParse, kSearch };

Head read_head(std::string_view line) {
  HeadReader r(line);
  if (!r.take(R"({"timestamp":")") || !r.text(64) || !r.take(R"(,"type":")")) return Head::kSearch;
  const std::optional<std::string_view> kind = r.text(64);
  if (!kind) return Head::kSearch;
  if (*kind == "session_meta" || *kind == "turn_context") return Head::kParse;
  if (*kind != "event_msg") return Head::kSkip;
  if (!r.take(R"(,"payload":{"type":")")) return Head::kSearch;
  const std::optional<std::string_view> event = r.text(64);
  if (!event) return Head::kSearch;
  return *event == "token_count" ? Head::kParse : Head::kSkip;
}

bool is_candidate(std::string_view line) {
  switch (read_head(line)) {
    case Head::kSkip: return false;
    case Head::kParse: return true;
    case Head::kSearch: break;
  }
  for (const std::string_view t : {"token_count", "session_meta", "turn_context"}) {
    if (line.find(t) != std::string_view::npos) return true;
  }
  return false;
}

// What one reading thread keeps from file to file: its line scanner, and a
// Zstandard decoder with its input buffer, set up once rather than per file.
struct RolloutReader {
  RolloutReader() : in(kCompressedChunk), ds(ZSTD_createDStream()) {}
  ~RolloutReader() {
    if (ds != nullptr) ZSTD_freeDStream(ds);
  }
  RolloutReader(const RolloutReader&) = delete;
  RolloutReader& operator=(const RolloutReader&) = delete;

  LineScanner scanner;  // its own filter passes every line: see is_candidate
  std::vector<char> in;
  ZSTD_DStream* ds;
};

// Yields the decoded bytes of a Zstandard file as a byte source, with a cap
// on the decoded total, so a rollout is never held whole in memory.
class ZstdSource {
 public:
  ZstdSource(int fd, RolloutReader& reader) : fd_(fd), in_(reader.in), ds_(reader.ds) {
    if (ds_ != nullptr && ZSTD_isError(ZSTD_DCtx_reset(ds_, ZSTD_reset_session_only))) ds_ = nullptr;
  }

  // Fills `buf` as far as the data goes: 0 at the end, -1 on damage.
  long read(char* buf, std::size_t cap) {
    if (ds_ == nullptr) return -1;
    ZSTD_outBuffer out{buf, cap, 0};
    while (out.pos < out.size) {
      if (input_.pos == input_.size && !eof_) {
        const ssize_t n = ::read(fd_, in_.data(), in_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return -1;
        }
        if (n == 0) {
          eof_ = true;
        } else {
          input_ = ZSTD_inBuffer{in_.data(), static_cast<std::size_t>(n), 0};
        }
      }
      const std::size_t in_before = input_.pos, out_before = out.pos;
      const std::size_t ret = ZSTD_decompressStream(ds_, &out, &input_);
      if (ZSTD_isError(ret)) return -1;
      const bool progress = input_.pos != in_before || out.pos != out_before;
      // Asked again after its frame ended, the decoder waits for the next
      // one; only a call that did something says whether a frame is open.
      if (progress) frame_open_ = ret != 0;
      if (!progress && eof_ && input_.pos == input_.size) {
        // A frame cut short is damage, not the end.
        if (frame_open_ && out.pos == 0) return -1;
        break;
      }
    }
    decoded_ += out.pos;
    if (decoded_ > kMaxDecodedBytes) return -1;
    return static_cast<long>(out.pos);
  }

 private:
  int fd_;
  std::vector<char>& in_;
  ZSTD_inBuffer input_{nullptr, 0, 0};
  ZSTD_DStream* ds_;
  bool eof_ = false;
  bool frame_open_ = false;
  uint64_t decoded_ = 0;
};

bool is_rollout_name(std::string_view name) {
  if (!name.starts_with("rollout-")) return false;
  return name.ends_with(".jsonl") || (name.size() >= 10 && name.ends_with(".jsonl.zst"));
}

// Reads one rollout line (padded; its line feed may be included) with
// `parser`. Only candidate lines should come here.
void scan_line(od::parser& parser, RolloutState& state, simdjson::padded_string_view line, const std::string& path,
               std::vector<CodexTurn>& turns, CodexWindowsList& windows) {
  od::document doc;
  if (parser.iterate(line).get(doc) != SUCCESS) return;
  od::object obj;
  if (doc.get_object().get(obj) != SUCCESS) return;
  static constexpr std::string_view kKeys[] = {"type", "timestamp", "payload"};
  bool seen[3] = {};
  std::optional<std::string_view> kind, stamp;
  Payload p;
  for (auto field_r : obj) {
    od::field field;
    if (std::move(field_r).get(field) != SUCCESS) return;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return;
    std::size_t i = 0;
    while (i < 3 && kKeys[i] != key) ++i;
    if (i == 3 || seen[i]) continue;
    seen[i] = true;
    od::value v = field.value();
    if (i == 0 ? !read_text(v, kind) : i == 1 ? !read_text(v, stamp) : !read_payload(v, p)) return;
  }
  // Only white space may follow the object.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return;
  if (!kind) return;

  if (*kind == "session_meta") {
    if (p.id && !p.id->empty()) {
      state.session_id = std::string(*p.id);
    } else if (p.session_id) {
      state.session_id = std::string(*p.session_id);
    } else {
      state.session_id.clear();
    }
    if (p.cwd && !p.cwd->empty()) state.cwd = *p.cwd;
    return;
  }
  if (*kind == "turn_context") {
    if (p.model && !p.model->empty()) state.model = *p.model;
    if (p.cwd && !p.cwd->empty()) state.cwd = *p.cwd;
    return;
  }
  if (*kind != "event_msg" || p.type != std::optional<std::string_view>("token_count")) return;

  const uint64_t ts = stamp ? rfc3339_ms(*stamp) : 0;
  if (ts == 0) return;

  if (p.has_info && p.total && *p.total > state.last_total && p.has_last) {
    state.last_total = *p.total;
    CodexTurn t;
    // Without a session id the file itself tells the turns apart.
    t.key = "codex|" + (state.session_id.empty() ? path : state.session_id) + "|" + std::to_string(*p.total);
    t.session_id = state.session_id;
    t.cwd = state.cwd;
    t.model = state.model;
    t.ts = static_cast<int64_t>(ts);
    t.input = p.input;
    t.cached = p.cached;
    t.output = p.output;
    turns.push_back(std::move(t));
  }
  if (p.has_limits) {
    std::optional<LimitWindow> five, week;
    for (const std::optional<RateWindow>* rw : {&p.primary, &p.secondary}) {
      if (!*rw) continue;
      const RateWindow& w = **rw;
      (w.minutes >= 1 && w.minutes <= kFiveHourMaxMinutes ? five : week) = w.window;
    }
    if (five || week) {
      CodexWindows cw;
      cw.limits.five_hour = five;
      cw.limits.seven_day = week;
      cw.limits.updated = ts;
      cw.event_ms = static_cast<int64_t>(ts);
      windows.push_back(cw);
    }
  }
}

od::parser& spare_parser() {
  thread_local od::parser parser;
  return parser;
}

// One rollout to read in this pass, and what reading it gave.
struct RolloutJob {
  FileStat file;
  RolloutState state;
};

struct PricedTurn {
  std::string key;
  std::optional<CostRecord> record;  // none: the model has no price
  std::string model;
};

struct RolloutResult {
  bool read = false;  // false: skipped this pass, its state stays as it was
  RolloutState state;
  std::vector<PricedTurn> turns;
  std::optional<CodexWindows> newest;
};

long read_plain(int fd, char* buf, std::size_t cap) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, cap);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

RolloutResult read_rollout(RolloutReader& reader, const RolloutJob& job) {
  LineScanner& scanner = reader.scanner;
  RolloutResult r;
  RolloutState state = job.state;
  const UniqueFd fd(::open(job.file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return r;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return r;
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint; its failure changes nothing

  std::vector<CodexTurn> turns;
  CodexWindowsList windows;
  const auto on_line = [&](const Line& l) {
    if (is_candidate(l.text)) scan_line(scanner.parser(), state, l.padded(), job.file.path, turns, windows);
  };
  if (file_extension(job.file.path) == "zst") {
    if (state.offset < size) {
      ZstdSource src(fd.get(), reader);
      const ScanOutcome out =
          scanner.read_source([&](char* b, std::size_t cap) { return src.read(b, cap); }, 0, on_line, true);
      if (out.end != ReadEnd::kEnd) return r;  // damaged: nothing of it counts this pass
    }
    state.offset = size;
  } else {
    if (state.offset > 0 && ::lseek(fd.get(), static_cast<off_t>(state.offset), SEEK_SET) < 0) return r;
    const int raw = fd.get();
    const ScanOutcome out =
        scanner.read_source([raw](char* b, std::size_t cap) { return read_plain(raw, b, cap); }, state.offset, on_line);
    if (out.end != ReadEnd::kEnd) return r;
    state.offset += out.consumed;
  }
  r.read = true;
  r.state = std::move(state);
  r.turns.reserve(turns.size());
  for (CodexTurn& t : turns) {
    if (t.model.empty()) continue;
    PricedTurn pt;
    if (const std::optional<double> usd = codex_price(t.model, t.input, t.cached, t.output)) {
      pt.record = CostRecord{t.model, t.session_id, project_name(t.cwd), kAccount, t.ts, *usd, local_date(t.ts)};
    } else {
      pt.model = std::move(t.model);
    }
    pt.key = std::move(t.key);
    r.turns.push_back(std::move(pt));
  }
  for (const CodexWindows& w : windows) {
    if (!r.newest || w.event_ms >= r.newest->event_ms) r.newest = w;
  }
  return r;
}

}  // namespace

std::optional<RateWindow> read_rate_window(std::string_view window_json) {
  const simdjson::padded_string padded(window_json);
  od::document doc;
  if (spare_parser().iterate(padded).get(doc) != SUCCESS) return std::nullopt;
  od::value v;
  if (doc.get_value().get(v) != SUCCESS) return std::nullopt;
  std::optional<RateWindow> w;
  if (!read_window(v, w)) return std::nullopt;
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return w;
}

std::optional<double> codex_price(std::string_view model, uint64_t input, uint64_t cached, uint64_t output) {
  std::string lower(model);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const CodexPrice* best = nullptr;
  for (const CodexPrice& row : kTable) {
    if (lower.starts_with(row.prefix) && (best == nullptr || row.prefix.size() > best->prefix.size())) best = &row;
  }
  if (best == nullptr) return std::nullopt;
  const Rates& r = input > kLongContextInput && best->long_context ? *best->long_context : best->rates;
  const uint64_t uncached = input > cached ? input - cached : 0;
  return (r.input * static_cast<double>(uncached) + r.cached * static_cast<double>(cached) +
          r.output * static_cast<double>(output)) /
         1'000'000.0;
}

void scan_codex_rollout(RolloutState& state, std::string_view line, const std::string& path,
                        std::vector<CodexTurn>& turns, CodexWindowsList& windows) {
  if (!is_candidate(line)) return;
  const simdjson::padded_string padded(line);
  scan_line(spare_parser(), state, padded, path, turns, windows);
}

bool codex_candidate_line(std::string_view line) { return is_candidate(line); }

void codex_pass(VaultState& vault, const std::optional<std::string>& codex_home_dir, unsigned threads) {
  const std::optional<std::string> home = codex_home_dir ? codex_home_dir : codex_home();
  if (!home) return;
  const std::string root = join_path(*home, "sessions");
  if (!is_dir(root)) return;
  const int64_t cutoff_sec = scan_cutoff_ms(now_ms()) / 1000;
  std::vector<FileStat> files;
  walk_files(root, is_rollout_name, files);
  std::vector<RolloutJob> jobs;
  uint64_t unread = 0;
  for (FileStat& f : files) {
    if (f.mtime_sec < cutoff_sec) continue;
    RolloutState state;
    if (const auto it = vault.rollouts.find(f.path); it != vault.rollouts.end()) state = it->second;
    if (f.size < state.offset) state = RolloutState{};
    if (state.offset == f.size) continue;
    unread += f.size - state.offset;
    jobs.push_back(RolloutJob{std::move(f), std::move(state)});
  }
  if (jobs.empty()) return;

  // Results are applied in walk order, so a later file's record replaces an
  // earlier one's under the same key however many threads read them.
  const auto apply = [&](std::size_t i, RolloutResult r) {
    if (!r.read) return;
    vault.rollouts[jobs[i].file.path] = std::move(r.state);
    for (PricedTurn& t : r.turns) {
      if (t.record) {
        vault.records.insert_or_assign(std::move(t.key), std::move(*t.record));
      } else {
        ++vault.unknown_models[t.model];
      }
    }
    if (r.newest && (!vault.codex_windows || r.newest->event_ms >= vault.codex_windows->event_ms)) {
      vault.codex_windows = *r.newest;
    }
  };
  if (threads == 0) {
    threads = unread > kParallelBytes ? std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency())) : 1;
  }
  run_in_order(
      jobs.size(), threads, kFileScanWindow, [] { return std::make_unique<RolloutReader>(); },
      [&](std::unique_ptr<RolloutReader>& reader, std::size_t i) { return read_rollout(*reader, jobs[i]); }, apply);
}

void publish_codex_limits(const VaultState& state, CostState& cost, AppHandle& app) {
  if (!state.codex_windows) return;
  const OJson json = usage_limits_json(state.codex_windows->limits);
  std::map<std::string, OJson> copy;
  {
    std::lock_guard<std::mutex> lock(cost.limits_mu);
    const auto it = cost.limits.find(kAccount);
    if (it != cost.limits.end() && it->second == json) return;
    cost.limits[kAccount] = json;
    copy = cost.limits;
  }
  emit_limits(app, copy);
}

}  // namespace velmora
