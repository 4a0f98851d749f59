#include "cost/cost_worker.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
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

void emit_vault(Core& core, AppHandle& app, const VaultSummary& v) {
  OJson json = write_vault(v);
  {
    std::lock_guard<std::mutex> lock(core.vault_mu);
    core.vault.summary = json;
  }
  app.emit_event("rozid://vault", json);
}

OJson get_vault(Core& core) {
  {
    std::lock_guard<std::mutex> lock(core.vault_mu);
    if (core.vault.summary) return *core.vault.summary;
  }
  return write_vault(starting_summary(FxState{}));
}

void apply_budget(Core& core, AppHandle& app, VaultSummary& v) {
  const double budget = setting(core, &Settings::budget_krw);
  v.budget_krw = budget;
  v.budget_pct = budget > 0 ? round_half_away(v.month_krw / budget * 100.0) : 0.0;
  if (budget > 0 && !v.scanning) budget_alert(core, app, v);
}

bool update_session_costs(Core& core, const VaultState& state, double rate) {
  std::unordered_map<std::string_view, double> krw;
  for (const auto& [key, r] : state.records) {
    if (!r.session_id.empty()) krw[r.session_id] += r.usd * rate;
  }
  bool changed = false;
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  for (Adventurer& a : core.sessions.list) {
    const auto it = krw.find(a.id);
    const double value = it == krw.end() ? 0.0 : round_half_away(it->second);
    if (!(std::abs(value - a.cost_krw) < 1.0)) {
      a.cost_krw = value;
      changed = true;
    }
  }
  return changed;
}

void wake_cost_worker(Core& core) {
  std::lock_guard<std::mutex> lock(core.vault_wake_mu);
  if (core.vault_wake) (void)core.vault_wake->send();
}

void vault_loop(WakeReceiver wake, AppHandle& app, Core& core, const std::function<void()>& after_pass) {
  VaultState state;
  FxState fx = initial_fx(core.data_dir);
  emit_vault(core, app, starting_summary(fx));
  bool first_pass = true;
  for (;;) {
    refresh_fx(fx, local_time_text(now_ms(), "%Y-%m-%d"), core.data_dir);

    ClaudeScanOptions options;
    options.progress = [&](const VaultState& s) {
      if (!first_pass) return;
      VaultSummary interim = aggregate_usage(s, fx.date, fx.source, fx.rate);
      interim.scanning = true;
      emit_vault(core, app, interim);
    };
    for (const ClaudeDir& dir : claude_dirs(core)) {
      scan_claude_usage(state, projects_path(dir.dir), dir.label, options);
    }
    codex_pass(state);
    publish_codex_limits(state, core, app);
    first_pass = false;

    VaultSummary v = aggregate_usage(state, fx.date, fx.source, fx.rate);
    apply_budget(core, app, v);
    if (update_session_costs(core, state, fx.rate)) broadcast_state(core, app);
    emit_vault(core, app, v);
    if (after_pass) after_pass();

    const WakeOutcome got = wake.wait_until(std::chrono::steady_clock::now() + kPassEvery);
    if (got == WakeOutcome::kClosed) return;
    if (got == WakeOutcome::kWoken) {
      // A burst of wake-ups (several hook events in a row) costs one pass.
      std::this_thread::sleep_for(kDebounce);
      while (wake.try_take()) {
      }
    }
  }
}

void start_cost_worker(Core& core, AppHandle& app) {
  auto [sender, receiver] = make_wake_channel();
  {
    std::lock_guard<std::mutex> lock(core.vault_wake_mu);
    core.vault_wake = std::move(sender);
  }
  std::thread([&core, &app, rx = std::move(receiver)]() mutable {
    pthread_setname_np(pthread_self(), "velmora-cost");
    vault_loop(std::move(rx), app, core);
  }).detach();
}

}  // namespace velmora
