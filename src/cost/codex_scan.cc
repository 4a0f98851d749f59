#include "cost/codex_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <simdjson.h>

#include "config/claude_dirs.h"
#include "cost/claude_scan.h"
#include "cost/limits_feed.h"
#include "rozid/text.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/unique_fd.h"

namespace velmora {
namespace {

using simdjson::SUCCESS;
namespace dom = simdjson::dom;

constexpr const char* kAccount = "Codex";
constexpr uint64_t kLongContextInput = 272'000;
constexpr uint64_t kFiveHourMaxMinutes = 1440;
constexpr double kSecondsCeiling = 1e11;
// A compressed rollout is decoded as a stream; more than this is no rollout.
constexpr uint64_t kMaxDecodedBytes = 4ull << 30;
constexpr std::size_t kCompressedChunk = 128 * 1024;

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

std::optional<std::string_view> text_of(dom::element e) {
  std::string_view s;
  if (e.get_string().get(s) != SUCCESS) return std::nullopt;
  return s;
}

std::optional<uint64_t> unsigned_of(dom::element e) {
  if (e.is_uint64()) return e.get_uint64().value_unsafe();
  if (e.is_int64()) {
    const int64_t i = e.get_int64().value_unsafe();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> number_of(dom::element e) {
  if (e.is_double()) return e.get_double().value_unsafe();
  if (e.is_int64()) return static_cast<double>(e.get_int64().value_unsafe());
  if (e.is_uint64()) return static_cast<double>(e.get_uint64().value_unsafe());
  return std::nullopt;
}

// The member `key` of an object element that is present and not null.
std::optional<dom::element> member(dom::element obj, std::string_view key) {
  dom::object o;
  if (obj.get_object().get(o) != SUCCESS) return std::nullopt;
  dom::element v;
  if (o.at_key(key).get(v) != SUCCESS || v.is_null()) return std::nullopt;
  return v;
}

std::optional<RateWindow> rate_window_of(dom::element w) {
  const std::optional<dom::element> used = member(w, "used_percent");
  if (!used) return std::nullopt;
  const std::optional<double> pct = number_of(*used);
  if (!pct) return std::nullopt;
  RateWindow out;
  out.window.used_pct = *pct;
  if (const std::optional<dom::element> m = member(w, "window_minutes")) out.minutes = unsigned_of(*m).value_or(0);
  if (const std::optional<dom::element> r = member(w, "resets_at")) {
    if (const std::optional<std::string_view> t = text_of(*r)) {
      out.window.resets_at = rfc3339_ms(*t);
    } else if (const std::optional<double> n = number_of(*r)) {
      const double ms = *n <= kSecondsCeiling ? *n * 1000 : *n;
      out.window.resets_at = ms > 0 ? (ms >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(ms)) : 0;
    }
  }
  return out;
}

dom::parser& line_parser() {
  thread_local dom::parser parser;
  return parser;
}

// Yields the decoded bytes of a Zstandard file as a byte source, with a cap
// on the decoded total, so a rollout is never held whole in memory.
class ZstdSource {
 public:
  explicit ZstdSource(int fd) : fd_(fd), in_(kCompressedChunk), ds_(ZSTD_createDStream()) {
    if (ds_ != nullptr) ZSTD_initDStream(ds_);
  }
  ~ZstdSource() {
    if (ds_ != nullptr) ZSTD_freeDStream(ds_);
  }
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;

  long read(char* buf, std::size_t cap) {
    if (ds_ == nullptr) return -1;
    ZSTD_outBuffer out{buf, cap, 0};
    while (out.pos == 0) {
      if (input_.pos == input_.size) {
        if (eof_) {
          // A frame cut short is damage, not the end.
          return frame_open_ ? -1 : 0;
        }
        const ssize_t n = ::read(fd_, in_.data(), in_.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return -1;
        }
        if (n == 0) {
          eof_ = true;
          continue;
        }
        input_ = ZSTD_inBuffer{in_.data(), static_cast<std::size_t>(n), 0};
      }
      const std::size_t ret = ZSTD_decompressStream(ds_, &out, &input_);
      if (ZSTD_isError(ret)) return -1;
      frame_open_ = ret != 0;
    }
    decoded_ += out.pos;
    if (decoded_ > kMaxDecodedBytes) return -1;
    return static_cast<long>(out.pos);
  }

 private:
  int fd_;
  std::vector<char> in_;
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

LineFilter codex_line_filter() { return LineFilter{0, {}, {"token_count", "session_meta", "turn_context"}}; }

}  // namespace

std::optional<RateWindow> read_rate_window(std::string_view window_json) {
  dom::element e;
  if (line_parser().parse(window_json.data(), window_json.size(), true).get(e) != SUCCESS) return std::nullopt;
  return rate_window_of(e);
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
  const auto has = [&](std::string_view w) { return line.find(w) != std::string_view::npos; };
  if (!has("token_count") && !has("session_meta") && !has("turn_context")) return;
  dom::element doc;
  if (line_parser().parse(line.data(), line.size(), true).get(doc) != SUCCESS || !doc.is_object()) return;
  const std::optional<dom::element> type_e = member(doc, "type");
  const std::optional<std::string_view> kind = type_e ? text_of(*type_e) : std::nullopt;
  if (!kind) return;
  const std::optional<dom::element> payload = member(doc, "payload");
  const auto payload_text = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!payload) return std::nullopt;
    const std::optional<dom::element> v = member(*payload, key);
    return v ? text_of(*v) : std::nullopt;
  };

  if (*kind == "session_meta") {
    const std::optional<std::string_view> id = payload_text("id");
    if (id && !id->empty()) {
      state.session_id = std::string(*id);
    } else if (const std::optional<std::string_view> sid = payload_text("session_id")) {
      state.session_id = std::string(*sid);
    } else {
      state.session_id.clear();
    }
    if (const std::optional<std::string_view> cwd = payload_text("cwd"); cwd && !cwd->empty()) state.cwd = *cwd;
    return;
  }
  if (*kind == "turn_context") {
    if (const std::optional<std::string_view> m = payload_text("model"); m && !m->empty()) state.model = *m;
    if (const std::optional<std::string_view> cwd = payload_text("cwd"); cwd && !cwd->empty()) state.cwd = *cwd;
    return;
  }
  if (*kind != "event_msg" || payload_text("type") != std::optional<std::string_view>("token_count")) return;

  const std::optional<dom::element> ts_e = member(doc, "timestamp");
  const std::optional<std::string_view> ts_text = ts_e ? text_of(*ts_e) : std::nullopt;
  const uint64_t ts = ts_text ? rfc3339_ms(*ts_text) : 0;
  if (ts == 0) return;

  if (const std::optional<dom::element> info = member(*payload, "info")) {
    dom::element total_e;
    std::optional<uint64_t> total;
    if (info->at_pointer("/total_token_usage/total_tokens").get(total_e) == SUCCESS) total = unsigned_of(total_e);
    const std::optional<dom::element> last = member(*info, "last_token_usage");
    if (total && *total > state.last_total && last) {
      state.last_total = *total;
      CodexTurn t;
      // Without a session id the file itself tells the turns apart.
      t.key = "codex|" + (state.session_id.empty() ? path : state.session_id) + "|" + std::to_string(*total);
      t.session_id = state.session_id;
      t.cwd = state.cwd;
      t.model = state.model;
      t.ts = static_cast<int64_t>(ts);
      const auto count = [&](std::string_view key) {
        const std::optional<dom::element> v = member(*last, key);
        return v ? unsigned_of(*v).value_or(0) : 0;
      };
      t.input = count("input_tokens");
      t.cached = count("cached_input_tokens");
      t.output = count("output_tokens");
      turns.push_back(std::move(t));
    }
  }
  if (const std::optional<dom::element> limits = member(*payload, "rate_limits")) {
    std::optional<LimitWindow> five, week;
    for (const char* name : {"primary", "secondary"}) {
      const std::optional<dom::element> w = member(*limits, name);
      if (!w) continue;
      const std::optional<RateWindow> rw = rate_window_of(*w);
      if (!rw) continue;
      (rw->minutes >= 1 && rw->minutes <= kFiveHourMaxMinutes ? five : week) = rw->window;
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

void codex_pass(VaultState& vault, const std::optional<std::string>& codex_home_dir) {
  const std::optional<std::string> home = codex_home_dir ? codex_home_dir : codex_home();
  if (!home) return;
  const std::string root = join_path(*home, "sessions");
  if (!is_dir(root)) return;
  const int64_t cutoff_sec = scan_cutoff_ms(now_ms()) / 1000;
  std::vector<FileStat> files;
  walk_files(root, is_rollout_name, files);
  LineScanner scanner(codex_line_filter());
  for (const FileStat& f : files) {
    if (f.mtime_sec < cutoff_sec) continue;
    RolloutState state;
    if (const auto it = vault.rollouts.find(f.path); it != vault.rollouts.end()) state = it->second;
    if (f.size < state.offset) state = RolloutState{};
    if (state.offset == f.size) continue;

    const UniqueFd fd(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) continue;
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;

    std::vector<CodexTurn> turns;
    CodexWindowsList windows;
    const auto on_line = [&](const Line& l) { scan_codex_rollout(state, l.text, f.path, turns, windows); };
    if (file_extension(f.path) == "zst") {
      if (state.offset < size) {
        ZstdSource src(fd.get());
        const ScanOutcome out =
            scanner.read_source([&](char* b, std::size_t cap) { return src.read(b, cap); }, 0, on_line, true);
        if (out.end != ReadEnd::kEnd) continue;  // damaged: nothing of it counts this pass
      }
      state.offset = size;
    } else {
      if (state.offset > 0 && ::lseek(fd.get(), static_cast<off_t>(state.offset), SEEK_SET) < 0) continue;
      const int raw = fd.get();
      const ScanOutcome out = scanner.read_source(
          [raw](char* b, std::size_t cap) -> long {
            for (;;) {
              const ssize_t n = ::read(raw, b, cap);
              if (n < 0 && errno == EINTR) continue;
              return static_cast<long>(n);
            }
          },
          state.offset, on_line);
      if (out.end != ReadEnd::kEnd) continue;
      state.offset += out.consumed;
    }
    vault.rollouts[f.path] = state;

    for (const CodexTurn& t : turns) {
      if (t.model.empty()) continue;
      const std::optional<double> usd = codex_price(t.model, t.input, t.cached, t.output);
      if (!usd) {
        ++vault.unknown_models[t.model];
        continue;
      }
      vault.records.insert_or_assign(
          t.key, CostRecord{t.model, t.session_id, project_name(t.cwd), kAccount, t.ts, *usd, local_date(t.ts)});
    }
    const CodexWindows* newest = nullptr;
    for (const CodexWindows& w : windows) {
      if (newest == nullptr || w.event_ms >= newest->event_ms) newest = &w;
    }
    if (newest != nullptr && (!vault.codex_windows || newest->event_ms >= vault.codex_windows->event_ms)) {
      vault.codex_windows = *newest;
    }
  }
}

void publish_codex_limits(const VaultState& state, Core& core, AppHandle& app) {
  if (!state.codex_windows) return;
  const OJson json = usage_limits_json(state.codex_windows->limits);
  std::map<std::string, OJson> copy;
  {
    std::lock_guard<std::mutex> lock(core.limits_mu);
    const auto it = core.limits.by_account.find(kAccount);
    if (it != core.limits.by_account.end() && it->second == json) return;
    core.limits.by_account[kAccount] = json;
    copy = core.limits.by_account;
  }
  emit_limits(app, copy);
}

}  // namespace velmora
