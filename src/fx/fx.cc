/*
 * Keeps a won-per-dollar rate at hand from three sources: the caller's FxState, a small JSON file
 * and a built-in constant. A refresh looks first at the caller's state, then at the process-wide
 * failure time, and only then goes to the network. A good answer is written to the file and
 * becomes the live state; a failed one falls back to the file, then to the constant. Rates from
 * the network and from the file pass the same range check. The failure lock is not held during the
 * request, which may block for seconds.
 */
#include "fx/fx.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "service/https.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/line_log.h"
#include "util/thread_annotations.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr const char* kDefaultService = "https://open.er-api.com";
constexpr const char* kPath = "/v6/latest/USD";
constexpr long kTimeoutS = 8;
constexpr std::size_t kMaxBody = 10u << 20;
constexpr int64_t kRetrySpacingMs = 1'800'000;
constexpr const char* kFile = "fx.json";

// The monotonic instant of the last failed fetch; process-wide.
std::mutex g_failure_mu;
// Holds a mono_ms time, so setting the wall clock neither shortens nor stretches the wait. Empty
// means no failure since the start or since the last success.
std::optional<int64_t> g_last_failure GUARDED_BY(g_failure_mu);
std::atomic<unsigned> g_requests{0};

std::string fx_path(const std::string& data_dir) { return join_path(data_dir, kFile); }

// The rate the service gives now, or none on any failure.
std::optional<double> fetch_rate() {
  const std::string base = fx_service_url();
  // A refused address is not counted as a request, but the caller still records it as a failure.
  if (base.empty()) return std::nullopt;
  g_requests.fetch_add(1);
  HttpsRequest req;
  req.url = base + kPath;
  req.timeout_s = kTimeoutS;
  req.max_bytes = kMaxBody;
  // The service may move its address; every redirect stays on TLS.
  req.follow_redirects = true;
  // The tests' stand-in answers on this machine in plain http.
  req.allow_loopback_http = true;
  const HttpsReply reply = https_call(req);
  if (!reply.transport_ok() || reply.status >= 400) return std::nullopt;
  const std::string& body = reply.body;
  if (!is_valid_utf8(body)) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  // contains() is false when either level is missing, so at() below cannot throw.
  const nlohmann::json::json_pointer ptr("/rates/KRW");
  if (!doc.contains(ptr)) return std::nullopt;
  const nlohmann::json& v = doc.at(ptr);
  if (!v.is_number()) return std::nullopt;
  const double rate = v.get<double>();
  if (!valid_rate(rate)) return std::nullopt;
  return rate;
}

// The strict reading of fx.json: both keys once each, typed.
std::optional<FxState> parse_fx(const std::string& text) {
  bool dup = false;
  int depth = 0;
  std::optional<std::string> last_key;
  int rate_seen = 0, date_seen = 0;
  // The parsed object keeps one value per key, so a repeat shows only in the parse events.
  // {"rate":1400,"rate":1500} sets dup, while a "rate" inside a nested object comes at depth 2 and
  // is ignored.
  const auto cb = [&](int d, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    (void)d;
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start) ++depth;
    if (ev == E::object_end) --depth;
    if (ev == E::key && depth == 1) {
      const std::string k = parsed.get<std::string>();
      if (k == "rate" && ++rate_seen > 1) dup = true;
      if (k == "date" && ++date_seen > 1) dup = true;
    }
    return true;
  };
  const nlohmann::json doc = nlohmann::json::parse(text, cb, false);
  if (doc.is_discarded() || dup || !doc.is_object()) return std::nullopt;
  const auto rate = doc.find("rate");
  const auto date = doc.find("date");
  if (rate == doc.end() || date == doc.end() || !rate->is_number() || !date->is_string()) return std::nullopt;
  FxState s;
  s.rate = rate->get<double>();
  s.date = date->get<std::string>();
  s.source = "cached";
  if (!valid_rate(s.rate)) return std::nullopt;
  return s;
}

}  // namespace

bool valid_rate(double rate) { return std::isfinite(rate) && rate > 100.0 && rate < 10000.0; }

std::string fx_service_url() {
  std::string url = env_or_empty("VELMORA_FX_URL");
  if (url.empty()) url = kDefaultService;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.starts_with("https://") && url.size() > 8) return url;
  if (is_loopback_http_url(url)) return url;
  return {};
}

std::optional<FxState> load_fx(const std::string& data_dir) {
  const velmora::ReadOutcome file = read_file(fx_path(data_dir));
  if (file.kind != velmora::ReadOutcome::kOk) return std::nullopt;
  return parse_fx(file.bytes);
}

FxState initial_fx(const std::string& data_dir) { return load_fx(data_dir).value_or(FxState{}); }

void refresh_fx(FxState& state, const std::string& today, const std::string& data_dir) {
  // A cached rate dated today counts too, so a restart on the same day sends no request.
  if (state.date == today && state.source != "fixed") return;
  {
    std::lock_guard<std::mutex> lock(g_failure_mu);
    // After a failure at 1,000,000 ms, a call at 2,799,999 is held back and one at 2,800,000
    // fetches again.
    if (g_last_failure && mono_ms() - *g_last_failure < kRetrySpacingMs) {
      // Only a state still on the built-in rate turns to the file here; an older cached or live
      // rate stays as it is.
      if (state.source == "fixed") {
        if (std::optional<FxState> cached = load_fx(data_dir)) state = *cached;
      }
      return;
    }
  }
  const std::optional<double> rate = fetch_rate();
  {
    std::lock_guard<std::mutex> lock(g_failure_mu);
    if (rate) {
      g_last_failure.reset();
    } else {
      g_last_failure = mono_ms();
    }
  }
  if (!rate) {
    // The file replaces whatever the caller held, so a live rate from yesterday comes back as
    // "cached" with its stored date.
    state = initial_fx(data_dir);
    return;
  }
  // Written whole and renamed, so a crash mid-write never loses the last rate.
  if (ensure_dir(data_dir, 0700).ok()) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["rate"] = *rate;
    doc["date"] = today;
    (void)write_file_atomic(fx_path(data_dir), doc.dump(), 0644);  // a failed write keeps the live rate all the same
  }
  state = FxState{*rate, today, "live"};
}

void reset_fx_failure_for_test() {
  std::lock_guard<std::mutex> lock(g_failure_mu);
  g_last_failure.reset();
}

unsigned fx_requests_for_test() { return g_requests.load(); }

}  // namespace velmora
