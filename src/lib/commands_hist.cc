// The history views' commands: the timeline of a range.
#include <mutex>
#include <set>

#include "core/core.h"
#include "lib/command_table.h"
#include "timeline/cache.h"
#include "timeline/decision_rows.h"
#include "timeline/timeline_view.h"
#include "util/clock.h"

namespace velmora {
namespace {

constexpr char kNoIndex[] = "색인을 만들지 못했어요";

Result<OJson> cmd_get_timeline(AppContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string range, a.text("range"));
  VELMORA_ASSIGN_OR_RETURN(const int64_t shift, a.int64("shift"));
  Core& core = ctx.core;
  const int64_t t0 = mono_ms();
  update_timeline_cache(core);
  const int64_t now = now_ms();
  const auto [from, to] = timeline_range(range, shift, now, local_day_start_ms(local_date(now)));
  const std::vector<DecisionRow> decisions = journal_decisions(core);
  std::set<std::string> live;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& s : core.sessions.list) live.insert(s.id);
  }
  std::lock_guard<std::mutex> lock(core.timeline_mu);
  if (!core.timeline_cache) return Result<OJson>::Err(kNoIndex);
  TimelineView view = build_timeline(*core.timeline_cache, from, to, decisions, live);
  const int64_t spent = mono_ms() - t0;
  view.scan_ms = spent > 0 ? static_cast<uint64_t>(spent) : 0;
  return Result<OJson>::Ok(timeline_view_json(view));
}

}  // namespace

CommandGroup hist_commands() {
  using M = CommandMode;
  return {
      {"get_timeline", {M::kAsync, cmd_get_timeline, {"range", "shift"}}},
  };
}

}  // namespace velmora
