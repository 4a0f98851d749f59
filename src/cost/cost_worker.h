// The cost worker: one long-lived thread that, every 20 seconds or when woken,
// refreshes the exchange rate, scans the Claude transcripts and Codex
// rollouts, sums the cost, warns at 80 and 100 percent of the monthly budget,
// writes each session's cost into the session list and publishes the summary
// as "rozid://vault". It owns its scan state; it reaches Core only through
// its locks, one at a time and never across a scan, fetch or notification.
#pragma once

#include <functional>

#include "core/app_handle.h"
#include "core/core.h"
#include "core/wake_channel.h"
#include "cost/cost_record.h"
#include "cost/vault_summary.h"

namespace velmora {

// Creates the wake channel, stores its sender in Core (where wake_vault finds
// it) and starts the worker thread, detached. Called once by the setup step.
void start_cost_worker(Core& core, AppHandle& app);

// The worker's loop; returns when every sender of `wake` is gone. `after_pass`
// (tests) runs at the end of every pass.
void vault_loop(WakeReceiver wake, AppHandle& app, Core& core, const std::function<void()>& after_pass = {});

// Sends one wake-up to the worker when it runs. Takes the wake slot's lock.
void wake_cost_worker(Core& core);

// Stores the summary as the last one and sends "rozid://vault". Takes the
// cost summary lock for the copy only.
void emit_vault(Core& core, AppHandle& app, const VaultSummary& v);

// The last published summary, or the starting summary before the first.
OJson get_vault(Core& core);

// The budget step of a pass: "budgetKrw" from the settings, "budgetPct", and
// when the month reached 80 or 100 percent the one alert of that level this
// month ("budgetAlerted" in the settings). Takes the settings lock briefly.
void apply_budget(Core& core, AppHandle& app, VaultSummary& v);

// Writes each session's cost in won (the sum of its records at `rate`) and
// returns whether some session's value moved by 1 won or more. Takes the
// sessions lock.
bool update_session_costs(Core& core, const VaultState& state, double rate);

}  // namespace velmora
