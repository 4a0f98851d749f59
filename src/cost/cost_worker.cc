/*
 * Runs the cost worker: each pass scans Claude and Codex usage into one VaultState, then turns its
 * records into a won summary and a cost per session. The records stay on the worker's thread
 * without a lock; results leave through CostState and the session list, each changed under its own
 * lock. PassSums keeps the last sums so that an idle pass need not add everything up again.
 * Between passes the loop waits for a wake-up or a time limit, and it ends when the channel
 * closes.
 */
#include "cost/cost_worker.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <thread>
#include <string_view>
#include <unordered_map>

#include "core/claude_dir_cache.h"
#include "core/shared_settings.h"
#include "cost/claude_scan.h"
#include "cost/codex_scan.h"
#include "fx/fx.h"
#include "util/clock.h"

namespace velmora {
namespace {

constexpr auto kPassEvery = std::chrono::seconds(20);
constexpr auto kDebounce = std::chrono::milliseconds(400);
constexpr const char* kBudgetTitle = "이번 달 예산 {}%";

// Fills each "{}" from `values` in order, so "{}%" with "80" gives "80%". Once the values run out,
// a further "{}" is copied as it stands.
std::string fill(std::string_view tmpl, std::initializer_list<std::string> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

std::string projects_path(const std::string& dir) {
  return dir.empty() || dir.back() != '/' ? dir + "/projects" : dir + "projects";
}

VaultSummary starting_summary(const FxState& fx) {
  VaultSummary v;
  v.rate = fx.rate;
  v.rate_date = fx.date;
  v.rate_source = fx.source;
  v.scanning = true;
  return v;
}

// Picks the highest level reached (85 gives 80, 120 gives 100) and stores a key such as
// "2025-03:80", which keeps a level from being announced twice in a month, even across passes.
void budget_alert(Core& core, AppHandle& app, const VaultSummary& v) {
  int level = 0;
  if (v.budget_pct >= 100) {
    level = 100;
  } else if (v.budget_pct >= 80) {
    level = 80;
  } else {
    return;
  }
  const std::string month = local_time_text(now_ms(), "%Y-%m");
  const std::string key = month + ":" + std::to_string(level);
  const bool fresh = change_settings_if(core, [&](Settings& s) {
    if (s.budget_alerted == key) return false;
    // Once the month has had its 100 alert, the lower level stays quiet.
    if (level == 80 && s.budget_alerted == month + ":100") return false;
    s.budget_alerted = key;
    return true;
  });
  if (!fresh) return;
  // The budget warning is shown whatever the notification switches say.
  app.show_notification(fill(kBudgetTitle, {std::to_string(level)}),
                        "₩" + format_krw(v.month_krw) + " / 예산 ₩" + format_krw(v.budget_krw) + " (API 단가 환산)");
}

}  // namespace

void emit_vault(CostState& cost, AppHandle& app, const VaultSummary& v) {
  // Serialized before the lock is taken and emitted after it is released; the lock covers only the
  // copy into `vault`.
  OJson json = write_vault(v);
  {
    std::lock_guard<std::mutex> lock(cost.vault_mu);
    cost.vault = json;
  }
  app.emit_event("rozid://vault", json);
}

OJson get_vault(CostState& cost) {
  {
    std::lock_guard<std::mutex> lock(cost.vault_mu);
    if (cost.vault) return *cost.vault;
  }
  return write_vault(starting_summary(FxState{}));
}

void apply_budget(Core& core, AppHandle& app, VaultSummary& v) {
  const double budget = setting(core, &Settings::budget_krw);
  v.budget_krw = budget;
  // A budget of zero or less gives 0 instead of a division by zero; 45,000 won spent of 50,000
  // gives 90.
  v.budget_pct = budget > 0 ? round_half_away(v.month_krw / budget * 100.0) : 0.0;
  if (budget > 0 && !v.scanning) budget_alert(core, app, v);
}

namespace {
constexpr int64_t kWeekMs = 604'800'000;
}  // namespace

SessionKrw session_krw(const VaultState& state, double rate) {
  return session_krw(records_in_sum_order(state), rate);
}

// Sums unrounded won per session in the order given, since floating-point totals can vary with the
// order of addition. Records without a session id are left out.
SessionKrw session_krw(const std::vector<const CostRecord*>& ordered, double rate) {
  SessionKrw krw;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    prefetch_record(ordered, i, PrefetchTexts::kSession);
    const CostRecord* r = ordered[i];
    if (!r->session_id.empty()) krw[r->session_id] += r->usd * rate;
  }
  return krw;
}

bool apply_session_costs(Core& core, const SessionKrw& krw) {
  bool changed = false;
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  for (Adventurer& a : core.sessions.list) {
    const auto it = krw.find(a.id);
    // A session without records falls back to 0, so an old cost does not linger.
    const double value = it == krw.end() ? 0.0 : round_half_away(it->second);
    // The negated test also counts a NaN difference as a change; a plain ">= 1.0" would not.
    if (!(std::abs(value - a.cost_krw) < 1.0)) {
      a.cost_krw = value;
      changed = true;
    }
  }
  return changed;
}

const VaultSummary& PassSums::summary(const VaultState& state, const FxState& fx, bool records_changed) {
  const int64_t now = now_ms();
  if (records_changed || !holds(fx, now)) fill(state, fx, now);
  return summary_;
}

bool PassSums::holds(const FxState& fx, int64_t now) const {
  if (!valid_ || fx.rate != rate_ || fx.date != rate_date_ || fx.source != rate_source_) return false;
  // A clock set back or a new local day makes the sums stale even when no record changed.
  if (now < at_ || local_date(now) != today_) return false;
  // A record whose time lies in (at, now] entered this week's window; one in
  // (at - 1 week, now - 1 week] entered last week's, which ends at the same
  // moment of last week.
  return now < next_after_ && now - kWeekMs < next_after_week_ago_;
}

void PassSums::fill(const VaultState& state, const FxState& fx, int64_t now) {
  // Read before the sum, whose own reading of the clock is the same or later,
  // so the windows holds() checks can only be wider than needed.
  at_ = now;
  today_ = local_date(now);
  const std::vector<const CostRecord*> ordered = records_in_sum_order(state);
  summary_ = aggregate_usage(state, ordered, fx.date, fx.source, fx.rate);
  sessions_ = session_krw(ordered, fx.rate);
  // The maximum stands for "no such record", which lets the checks in holds() pass without a
  // special case.
  next_after_ = std::numeric_limits<int64_t>::max();
  next_after_week_ago_ = std::numeric_limits<int64_t>::max();
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    prefetch_record(ordered, i, PrefetchTexts::kNone);
    const int64_t ts = ordered[i]->ts;
    if (ts > at_) next_after_ = std::min(next_after_, ts);
    // Earliest record after the point one week before `at_`. With `at_` 700,000,000 that point is
    // 95,200,000, so a record at 95,500,000 makes the sums lapse once the clock reaches
    // 700,300,000.
    if (ts > at_ - kWeekMs) next_after_week_ago_ = std::min(next_after_week_ago_, ts);
  }
  rate_ = fx.rate;
  rate_date_ = fx.date;
  rate_source_ = fx.source;
  valid_ = true;
}

bool update_session_costs(Core& core, const VaultState& state, double rate) {
  return apply_session_costs(core, session_krw(state, rate));
}

// Publishes a starting summary at once, then repeats passes until the channel closes. `state`,
// `fx` and `memo` live across passes, which is what lets a later pass read and sum only what is
// new.
void vault_loop(WakeReceiver wake, AppHandle& app, Core& core, CostState& cost,
                const std::function<void()>& after_pass) {
  VaultState state;
  FxState fx = initial_fx(core.data_dir);
  emit_vault(cost, app, starting_summary(fx));
  bool first_pass = true;
  bool first_pass_told = false;
  PassSums memo;
  for (;;) {
    refresh_fx(fx, local_time_text(now_ms(), "%Y-%m-%d"), core.data_dir);

    ClaudeScanOptions options;
    options.progress = [&](const VaultState& s) {
      // Interim summaries go out during the first pass only; later ones would replace a finished
      // summary with a partial one.
      if (!first_pass) return;
      VaultSummary interim = aggregate_usage(s, fx.date, fx.source, fx.rate);
      interim.scanning = true;
      emit_vault(cost, app, interim);
    };
    bool records_changed = false;
    for (const ClaudeDir& dir : claude_dirs(core)) {
      // `|=` does not short-circuit, so every folder is scanned even after one has reported a
      // change.
      records_changed |= scan_claude_usage(state, projects_path(dir.dir), dir.label, options);
    }
    // The Codex scan stores a rollout's state whenever it reads from it, so
    // unchanged rollout states mean it added and replaced no record.
    const auto rollouts_before = state.rollouts;
    const std::size_t records_before = state.records.size();
    const std::map<std::string, uint64_t> unknown_before = state.unknown_models;
    codex_pass(state);
    records_changed |= state.rollouts != rollouts_before || state.records.size() != records_before ||
                       state.unknown_models != unknown_before;
    publish_codex_limits(state, cost, app);
    first_pass = false;

    // A copy, because apply_budget writes the budget fields into it and the memo must stay as
    // summed.
    VaultSummary v = memo.summary(state, fx, records_changed);
    apply_budget(core, app, v);
    if (apply_session_costs(core, memo.sessions())) broadcast_state(core, app);
    emit_vault(cost, app, v);
    // Waiters are released once, after the first full summary has been stored.
    if (!first_pass_told) {
      first_pass_told = true;
      end_first_cost_pass(cost);
    }
    if (after_pass) after_pass();

    const WakeOutcome got = wake.wait_until(std::chrono::steady_clock::now() + kPassEvery);
    if (got == WakeOutcome::kClosed) return;
    if (got == WakeOutcome::kWoken) {
      // A burst of wake-ups (several hook events in a row) costs one pass.
      std::this_thread::sleep_for(kDebounce);
      // Wake-ups that arrived during the pause are dropped, as the pass about to start covers
      // them.
      while (wake.try_take()) {
      }
    }
  }
}

// The worker's closures hold `core`, `cost` and `app` by reference, so all three must outlive it.
// The receiver is moved out when the body starts, so the body can run only once.
std::unique_ptr<Worker> start_cost_worker(Core& core, CostState& cost, AppHandle& app) {
  auto [sender, receiver] = make_wake_channel();
  {
    std::lock_guard<std::mutex> lock(cost.wake_mu);
    cost.wake = std::move(sender);
  }
  auto rx = std::make_shared<WakeReceiver>(std::move(receiver));
  return std::make_unique<Worker>(
      "velmora-cost", [&core, &cost, &app, rx](StopSignal&) { vault_loop(std::move(*rx), app, core, cost); },
      [&cost] {
        // The last sender: the loop ends at its next wait.
        std::optional<WakeSender> gone;
        // Declared after `gone`, so the lock is released first and the sender is destroyed outside
        // it.
        std::lock_guard<std::mutex> lock(cost.wake_mu);
        gone.swap(cost.wake);
      });
}

}  // namespace velmora
