// The won-per-dollar rate the cost worker converts with: the last fetched
// rate in fx.json, a built-in fallback, at most one request to the
// exchange-rate service per local day and none within 1800 s of a failure.
// Called on the cost worker's thread only; the failure slot has its own lock.
#pragma once

#include <optional>
#include <string>

namespace velmora {

inline constexpr double kFixedRate = 1450.0;

struct FxState {
  double rate = kFixedRate;
  std::string date;              // "%Y-%m-%d" of the rate; empty when unknown
  std::string source = "fixed";  // "fixed", "cached" or "live"
  bool operator==(const FxState&) const = default;
};

// A rate is valid when finite and strictly between 100 and 10000.
bool valid_rate(double rate);

// The state stored in `data_dir`/fx.json (source "cached"), or none when the
// file is missing, unreadable, not {"rate": number, "date": text} (each key
// once, nothing but white space after) or its rate is not valid. Never writes.
std::optional<FxState> load_fx(const std::string& data_dir);

// The state the worker starts from: load_fx, else the built-in rate.
FxState initial_fx(const std::string& data_dir);

// Refreshes `state` for the local day `today` ("%Y-%m-%d"): nothing when it
// holds today's rate already; else a fetch unless the last one failed less
// than 1800 s ago (monotonic clock). May block up to 8 s.
void refresh_fx(FxState& state, const std::string& today, const std::string& data_dir);

// The exchange-rate service: VELMORA_FX_URL when set, else the built-in
// address. Only https:// is accepted, or plain http to this machine
// (`is_loopback_http_url`); the fetch goes through the app's one client.
std::string fx_service_url();

// Forgets the last failure (tests only).
void reset_fx_failure_for_test();

// Requests made so far by this process (tests only).
unsigned fx_requests_for_test();

}  // namespace velmora
