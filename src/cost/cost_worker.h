// The cost worker: one long-lived worker that, every 20 seconds or when woken,
// refreshes the exchange rate, scans the Claude transcripts and Codex
// rollouts, sums the cost, warns at 80 and 100 percent of the monthly budget,
// writes each session's cost into the session list and publishes the summary
// as "rozid://vault". It owns its scan state; it reaches Core and the cost
// state only through their locks, one at a time and never across a scan,
// fetch or notification.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "core/wake_channel.h"
#include "cost/cost_state.h"
#include "cost/cost_record.h"
#include "cost/vault_summary.h"
#include "fx/fx.h"
#include "util/worker.h"

namespace velmora {

// Creates the wake channel, stores its sender in the cost state (where
// wake_vault finds it) and starts the worker "velmora-cost". Stopping it drops
// that sender, so the loop ends at its next wait. Called once by the setup
// step; every reference must outlive the worker.
std::unique_ptr<Worker> start_cost_worker(Core& core, CostState& cost, AppHandle& app);

// The worker's loop; returns when every sender of `wake` is gone. `after_pass`
// (tests) runs at the end of every pass.
void vault_loop(WakeReceiver wake, AppHandle& app, Core& core, CostState& cost,
                const std::function<void()>& after_pass = {});

// Stores the summary as the last one and sends "rozid://vault". Takes the
// cost summary lock for the copy only.
void emit_vault(CostState& cost, AppHandle& app, const VaultSummary& v);

// The last published summary, or the starting summary before the first.
OJson get_vault(CostState& cost);

// The budget step of a pass: "budgetKrw" from the settings, "budgetPct", and
// when the month reached 80 or 100 percent the one alert of that level this
// month ("budgetAlerted" in the settings). Takes the settings lock briefly.
void apply_budget(Core& core, AppHandle& app, VaultSummary& v);

// Per session id, the sum of its records in won (unrounded).
using SessionKrw = std::unordered_map<std::string, double>;

// What a pass summed, kept for the passes after it that read nothing new:
// with a month of transcripts (a hundred thousand records) summing them again
// was most of an idle pass. The sums are reused only while a fresh sum could
// not differ: the same records, rate and local date, and no record's time
// passed by the moving ends of this week's and last week's windows since.
class PassSums {
 public:
  // The summary of `state` at the current time, as aggregate_usage gives
  // it. `records_changed` says the scans touched the records (or the unknown
  // models, or the cursors) since the last call.
  const VaultSummary& summary(const VaultState& state, const FxState& fx, bool records_changed);
  // Per session sums for the same records and rate as the last summary().
  const SessionKrw& sessions() const { return sessions_; }

 private:
  bool holds(const FxState& fx, int64_t now) const;
  void fill(const VaultState& state, const FxState& fx, int64_t now);

  bool valid_ = false;
  VaultSummary summary_;
  SessionKrw sessions_;
  int64_t at_ = 0;
  LocalDate today_{};
  int64_t next_after_ = 0;           // the earliest record time after at_
  int64_t next_after_week_ago_ = 0;  // the earliest record time after at_ - 1 week
  double rate_ = 0;
  std::string rate_date_, rate_source_;
};

// Writes each session's cost in won (the sum of its records at `rate`) and
// returns whether some session's value moved by 1 won or more. Takes the
// sessions lock.
bool update_session_costs(Core& core, const VaultState& state, double rate);

// The same from sums made already.
SessionKrw session_krw(const VaultState& state, double rate);
// The same over records_in_sum_order(state).
SessionKrw session_krw(const std::vector<const CostRecord*>& ordered, double rate);
bool apply_session_costs(Core& core, const SessionKrw& krw);

}  // namespace velmora
