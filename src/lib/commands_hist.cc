// The history views' commands: the timeline of a range, the diary, what a
// session changed and the conversation graph of a session.
#include <mutex>
#include <set>

#include "core/claude_dir_cache.h"
#include "core/core.h"
#include "graph/graph.h"
#include "lib/command_table.h"
#include "timeline/cache.h"
#include "timeline/changes.h"
#include "timeline/decision_rows.h"
#include "timeline/diary.h"
#include "timeline/timeline_view.h"
#include "transcript/file_tail.h"
#include "transcript/locate.h"
#include "util/clock.h"

namespace velmora {
namespace {

// These texts reach the caller as written. The first two are returned as the command's error,
// while kNoTranscript goes into the turnsError field of an answer that otherwise succeeds.
constexpr char kNoIndex[] = "색인을 만들지 못했어요";
constexpr char kNoSession[] = "세션을 찾지 못했어요";
constexpr char kNoTranscript[] = "이 세션의 기록 파일을 찾지 못했어요";
// The limit given to read_file_tail, 4 x 1024 x 1024. The turns are worked out from that tail
// alone, so in a longer transcript the earlier ones do not appear.
constexpr uint64_t kChangesTail = 4'194'304;

// The session's folder: the live session's, else the one the timeline cache
// last saw for it.
std::optional<std::string> session_folder(Core& core, TimelineState& timeline, const std::string& sid) {
  {
    // The inner block releases sessions_mu before timeline.mu is taken. The two are never held
    // together here, so this function adds no lock order that others would have to follow.
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) {
      if (a.id == sid) return a.cwd;
    }
  }
  std::lock_guard<std::mutex> lock(timeline.mu);
  // Without a cache the answer is "not known"; this function does not fill the cache itself.
  if (!timeline.cache) return std::nullopt;
  for (const auto& [path, f] : timeline.cache->files) {
    // The first cached file of the session decides, and an empty folder there counts as none.
    if (f.sid == sid) return f.cwd.empty() ? std::nullopt : std::optional<std::string>(f.cwd);
  }
  return std::nullopt;
}

// The two halves fail separately and the object carries the same four keys each time. If the diff
// fails but the transcript is read, git is null, gitError holds the text, turns is filled and
// turnsError is null. Failed turns are an empty array, not null.
OJson build_changes(const std::string& folder, const std::vector<std::string>& claude_folders, const std::string& sid) {
  OJson out = OJson::object();
  if (Result<GitChanges> g = working_tree_diff(folder); g.ok()) {
    out["git"] = git_changes_json(*g);
    out["gitError"] = nullptr;
  } else {
    out["git"] = nullptr;
    out["gitError"] = g.error();
  }
  const std::optional<std::string> path = find_claude_transcript(claude_folders, sid);
  if (!path) {
    out["turns"] = OJson::array();
    out["turnsError"] = kNoTranscript;
    return out;
  }
  Result<FileTail> tail = read_file_tail(*path, kChangesTail);
  if (!tail.ok()) {
    out["turns"] = OJson::array();
    out["turnsError"] = tail.error();
    return out;
  }
  out["turns"] = change_turns_json(change_turns(tail->text));
  out["turnsError"] = nullptr;
  return out;
}

Result<OJson> cmd_get_changes(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  const std::optional<std::string> folder = session_folder(ctx.core, ctx.timeline, sid);
  // An unknown folder fails the whole command, since there is nothing to compare; later troubles
  // are reported inside the answer by build_changes.
  if (!folder) return Result<OJson>::Err(kNoSession);
  std::vector<std::string> folders;
  for (const ClaudeDir& d : claude_dirs(ctx.core)) folders.push_back(d.dir);
  return Result<OJson>::Ok(build_changes(*folder, folders, sid));
}

Result<OJson> cmd_get_graph(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  VELMORA_ASSIGN_OR_RETURN(const GraphView view, build_graph(ctx.core, sid));
  return Result<OJson>::Ok(graph_view_json(view));
}

// The UI's path: thousands of nodes go out as text without a JSON value first.
Result<std::string> text_get_graph(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string sid, a.text("sessionId"));
  VELMORA_ASSIGN_OR_RETURN(const GraphView view, build_graph(ctx.core, sid));
  return Result<std::string>::Ok(graph_view_text(view));
}

Result<OJson> cmd_get_timeline(CommandContext& ctx, const ArgReader& a) {
  VELMORA_ASSIGN_OR_RETURN(const std::string range, a.text("range"));
  VELMORA_ASSIGN_OR_RETURN(const int64_t shift, a.int64("shift"));
  Core& core = ctx.core;
  TimelineState& timeline = ctx.timeline;
  const int64_t t0 = mono_ms();
  update_timeline_cache(core, timeline);
  // The time is read once, so the range and the start of the day belong to the same moment; two
  // reads around midnight could fall on different days.
  const int64_t now = now_ms();
  const auto [from, to] = timeline_range(range, shift, now, local_day_start_ms(local_date(now)));
  const std::vector<DecisionRow> decisions = journal_decisions(core);
  std::set<std::string> live;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& s : core.sessions.list) live.insert(s.id);
  }
  // Taken last, when the decisions and the live ids are already local copies, so sessions_mu is
  // not held along with it. It stays held to the end of the function, through building the view
  // and writing its JSON.
  std::lock_guard<std::mutex> lock(timeline.mu);
  // Tested even after the update, because the cache may still be absent and is dereferenced on the
  // next line.
  if (!timeline.cache) return Result<OJson>::Err(kNoIndex);
  TimelineView view = build_timeline(*timeline.cache, from, to, decisions, live);
  // Covers the cache update, the journal read and the build, but not the JSON writing. The clamp
  // matters because the field is unsigned: a difference of -1 would otherwise become
  // 18446744073709551615.
  const int64_t spent = mono_ms() - t0;
  view.scan_ms = spent > 0 ? static_cast<uint64_t>(spent) : 0;
  return Result<OJson>::Ok(timeline_view_json(view));
}

Result<OJson> cmd_get_diary(CommandContext& ctx, const ArgReader&) {
  Core& core = ctx.core;
  TimelineState& timeline = ctx.timeline;
  update_timeline_cache(core, timeline);
  const std::vector<DecisionRow> decisions = journal_decisions(core);
  // As in the timeline, the cache update and the journal read come before the lock, which then
  // covers the build and the JSON.
  std::lock_guard<std::mutex> lock(timeline.mu);
  if (!timeline.cache) return Result<OJson>::Err(kNoIndex);
  return Result<OJson>::Ok(diary_view_json(build_diary(*timeline.cache, decisions, core.data_dir)));
}

}  // namespace

CommandGroup hist_commands() {
  using M = CommandMode;
  return {
      {"get_timeline", {M::kAsync, cmd_get_timeline, {"range", "shift"}}},
      {"get_changes", {M::kAsync, cmd_get_changes, {"sessionId"}}},
      {"get_diary", {M::kAsync, cmd_get_diary, {}}},
      {"get_graph", {M::kAsync, cmd_get_graph, {"sessionId"}, text_get_graph}},
  };
}

}  // namespace velmora
