// The cost summary: today, this week, last week and this month in won, the
// month per model, project and account, the unpriced model names and the rate
// used; its JSON form ("rozid://vault", `get_vault`) and the small helpers
// around it. aggregate_usage runs on the cost worker's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cost/cost_record.h"
#include "util/json.h"

namespace velmora {

struct ModelCost {
  std::string model;  // the model label
  double usd = 0.0;
  double krw = 0.0;
};

struct NamedCost {
  std::string name;
  double krw = 0.0;
};

struct VaultSummary {
  double today_usd = 0.0;
  double month_usd = 0.0;
  double today_krw = 0.0;
  double month_krw = 0.0;
  double rate = 0.0;
  std::string rate_date;
  std::string rate_source;
  std::vector<ModelCost> by_model;
  std::vector<std::string> unknown_models;
  uint64_t scanned_files = 0;
  bool scanning = false;
  double week_krw = 0.0;
  double last_week_krw = 0.0;
  std::vector<NamedCost> by_project;
  std::vector<NamedCost> by_account;
  double budget_krw = 0.0;
  double budget_pct = 0.0;
};

// The records in the order of their de-duplication keys: the one order
// every sum over them is taken in (floating-point sums depend on it).
std::vector<const CostRecord*> records_in_sum_order(const VaultState& state);

// Asks the processor early for the record `ordered` holds a few places after
// `i` and for its texts a loop over them reads next: the records lie
// scattered in memory, and waiting for each in turn was most of a sum.
enum class PrefetchTexts { kNone, kGroups, kSession };  // none; model, project, account; the session id
void prefetch_record(const std::vector<const CostRecord*>& ordered, std::size_t i, PrefetchTexts texts);

// Sums the records at the current local time (the process clock). Leaves
// scanning false and the budget fields 0 for the caller. `ordered` is
// records_in_sum_order(state), for a caller that sums the records more ways.
VaultSummary aggregate_usage(const VaultState& state, const std::string& rate_date, const std::string& rate_source,
                             double rate);
VaultSummary aggregate_usage(const VaultState& state, const std::vector<const CostRecord*>& ordered,
                             const std::string& rate_date, const std::string& rate_source, double rate);

// The JSON form, keys in their fixed order.
OJson write_vault(const VaultSummary& v);

// Whole number with halves away from zero: how every won value is rounded.
double round_half_away(double v);

// "1,234,567": no decimals (an exact half to the even neighbour), a comma
// between groups of three digits. For amounts of 0 or more.
std::string format_krw(double amount);

// The name under which a model is listed: "claude-opus-4-5" gives "Opus 4.5".
std::string model_label(const std::string& model);

}  // namespace velmora
