#include "cost/vault_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "util/clock.h"

namespace velmora {
namespace {

constexpr int64_t kWeekMs = 604'800'000;
constexpr std::size_t kProjectRows = 8;

std::vector<NamedCost> ranked(const std::map<std::string, double>& usd_by_name, double rate, std::size_t limit) {
  std::vector<NamedCost> rows;
  for (const auto& [name, usd] : usd_by_name) rows.push_back({name, round_half_away(usd * rate)});
  std::stable_sort(rows.begin(), rows.end(), [](const NamedCost& a, const NamedCost& b) { return a.krw > b.krw; });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

bool is_version_part(std::string_view p) {
  return (p.size() == 1 || p.size() == 2) && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

double round_half_away(double v) { return std::round(v); }

void prefetch_record(const std::vector<const CostRecord*>& ordered, std::size_t i, PrefetchTexts texts) {
  // Far enough ahead to cover a miss, near enough to stay in the cache.
  constexpr std::size_t kRecordAhead = 16, kTextAhead = 8;
  if (i + kRecordAhead < ordered.size()) {
    const char* at = reinterpret_cast<const char*>(ordered[i + kRecordAhead]);
    for (std::size_t line = 0; line < sizeof(CostRecord); line += 64) __builtin_prefetch(at + line);
  }
  if (texts != PrefetchTexts::kNone && i + kTextAhead < ordered.size()) {
    const CostRecord& r = *ordered[i + kTextAhead];
    if (texts == PrefetchTexts::kGroups) {
      __builtin_prefetch(r.model.data());
      __builtin_prefetch(r.project.data());
      __builtin_prefetch(r.account.data());
    } else if (texts == PrefetchTexts::kSession) {
      __builtin_prefetch(r.session_id.data());
    }
  }
}

std::vector<const CostRecord*> records_in_sum_order(const VaultState& state) {
  // Each key's first 16 bytes as two numbers that compare as the bytes do
  // (a short key padded with zeros): most pairs differ there, so the sort
  // compares numbers beside each other and goes to the texts only on a tie.
  struct Keyed {
    uint64_t head[2];
    std::string_view key;
    const CostRecord* record;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(state.records.size());
  // Bucket by bucket: walking the map's one chain of nodes waits for each
  // node before the next, while the buckets' chains are apart and their
  // loads overlap.
  const auto& records = state.records;
  for (std::size_t b = 0; b < records.bucket_count(); ++b) {
    for (auto it = records.begin(b); it != records.end(b); ++it) keyed.push_back({{0, 0}, it->first, &it->second});
  }
  // The heads read in a loop of their own, each key's text asked for ahead.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i + kAhead < keyed.size()) __builtin_prefetch(keyed[i + kAhead].key.data());
    unsigned char bytes[16] = {};
    std::memcpy(bytes, keyed[i].key.data(), std::min<std::size_t>(16, keyed[i].key.size()));
    for (int half = 0; half < 2; ++half) {
      uint64_t v = 0;
      for (int j = 0; j < 8; ++j) v = v << 8 | bytes[half * 8 + j];
      keyed[i].head[half] = v;
    }
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    return a.key < b.key;
  });
  std::vector<const CostRecord*> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back(k.record);
  return out;
}

VaultSummary aggregate_usage(const VaultState& state, const std::string& rate_date, const std::string& rate_source,
                             double rate) {
  return aggregate_usage(state, records_in_sum_order(state), rate_date, rate_source, rate);
}

VaultSummary aggregate_usage(const VaultState& state, const std::vector<const CostRecord*>& ordered,
                             const std::string& rate_date, const std::string& rate_source, double rate) {
  const int64_t now = now_ms();
  const LocalDate today = local_date(now);
  // A Monday whose midnight a clock change skips starts when the day does.
  const int64_t week_start = local_day_start_ms(monday_of(today));

  // Grouped by the records' own texts first (a few distinct ones among
  // many records), labelled and ordered once at the end. Every sum is taken
  // in one fixed order, so that the won values do not move by one at exact
  // halves from one pass or run to the next; each group's sum too, since its
  // records arrive in that order whatever holds the groups.
  std::unordered_map<std::string_view, double> usd_by_model, usd_by_account, usd_by_project;
  double today_usd = 0, month_usd = 0, week_usd = 0, last_week_usd = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    prefetch_record(ordered, i, PrefetchTexts::kGroups);
    const CostRecord& r = *ordered[i];
    if (r.day.year == today.year && r.day.month == today.month) {
      usd_by_model[r.model] += r.usd;
      usd_by_account[r.account] += r.usd;
      if (!r.project.empty()) usd_by_project[r.project] += r.usd;
      month_usd += r.usd;
      if (r.day == today) today_usd += r.usd;
    }
    if (week_start <= r.ts && r.ts <= now) {
      week_usd += r.usd;
    } else if (week_start - kWeekMs <= r.ts && r.ts <= now - kWeekMs) {
      last_week_usd += r.usd;
    }
  }

  // Models that share a label are added up in the order of their names.
  const std::map<std::string_view, double> model_sums(usd_by_model.begin(), usd_by_model.end());
  std::map<std::string, double> by_model, by_account, by_project;
  for (const auto& [model, usd] : model_sums) by_model[model_label(std::string(model))] += usd;
  for (const auto& [name, usd] : usd_by_account) by_account[std::string(name)] += usd;
  for (const auto& [name, usd] : usd_by_project) by_project[std::string(name)] += usd;

  VaultSummary v;
  v.rate_date = rate_date;
  v.rate_source = rate_source;
  v.rate = rate;
  for (const auto& [label, usd] : by_model) v.by_model.push_back({label, usd, round_half_away(usd * rate)});
  std::stable_sort(v.by_model.begin(), v.by_model.end(),
                   [](const ModelCost& a, const ModelCost& b) { return a.usd > b.usd; });
  for (const auto& [name, count] : state.unknown_models) v.unknown_models.push_back(name);
  v.by_project = ranked(by_project, rate, kProjectRows);
  v.by_account = ranked(by_account, rate, by_account.size());
  v.today_usd = today_usd;
  v.month_usd = month_usd;
  v.today_krw = round_half_away(today_usd * rate);
  v.month_krw = round_half_away(month_usd * rate);
  v.week_krw = round_half_away(week_usd * rate);
  v.last_week_krw = round_half_away(last_week_usd * rate);
  v.scanned_files = state.offsets.size();
  return v;
}

OJson write_vault(const VaultSummary& v) {
  OJson o = OJson::object();
  o["todayUsd"] = v.today_usd;
  o["monthUsd"] = v.month_usd;
  o["todayKrw"] = v.today_krw;
  o["monthKrw"] = v.month_krw;
  o["rate"] = v.rate;
  o["rateDate"] = v.rate_date;
  o["rateSource"] = v.rate_source;
  OJson models = OJson::array();
  for (const ModelCost& m : v.by_model) {
    OJson row = OJson::object();
    row["model"] = m.model;
    row["usd"] = m.usd;
    row["krw"] = m.krw;
    models.push_back(std::move(row));
  }
  o["byModel"] = std::move(models);
  o["unknownModels"] = v.unknown_models;
  o["scannedFiles"] = v.scanned_files;
  o["scanning"] = v.scanning;
  o["weekKrw"] = v.week_krw;
  o["lastWeekKrw"] = v.last_week_krw;
  const auto named = [](const std::vector<NamedCost>& rows) {
    OJson a = OJson::array();
    for (const NamedCost& n : rows) {
      OJson row = OJson::object();
      row["name"] = n.name;
      row["krw"] = n.krw;
      a.push_back(std::move(row));
    }
    return a;
  };
  o["byProject"] = named(v.by_project);
  o["byAccount"] = named(v.by_account);
  o["budgetKrw"] = v.budget_krw;
  o["budgetPct"] = v.budget_pct;
  return o;
}

std::string format_krw(double amount) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", amount);
  const std::string digits = buf;
  const std::size_t lead = !digits.empty() && digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, lead);
  const std::size_t n = digits.size() - lead;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[lead + i];
  }
  return out;
}

std::string model_label(const std::string& model) {
  constexpr std::string_view kPrefix = "claude-";
  if (model.size() <= 6 || !model.starts_with(kPrefix)) return model;
  std::string_view rest = model;
  while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::string family(parts[0]);
  if (!family.empty() && family[0] >= 'a' && family[0] <= 'z') family[0] = static_cast<char>(family[0] - 'a' + 'A');
  std::string version;
  for (std::size_t i = 1; i < parts.size() && is_version_part(parts[i]); ++i) {
    if (!version.empty()) version += '.';
    version += parts[i];
  }
  return version.empty() ? family : family + " " + version;
}

}  // namespace velmora
