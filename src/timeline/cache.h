// The timeline cache: one digest per recent Claude Code transcript (where
// reading stopped, identity, titles, activity, events, goals), kept in the
// history's state (TimelineState) and in `timeline-cache.json`; its incremental update over
// the transcripts on disk, and the worker that keeps it warm and hands each
// session its agent's to-do list.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "timeline/timeline_state.h"
#include "util/worker.h"

namespace velmora {

struct Core;

inline constexpr char kTimelineCacheName[] = "timeline-cache.json";

// Reads timeline-cache.json in `data_dir`. Any fault anywhere in the file
// (bad JSON, a key twice, a wrong type or range, a missing key, another
// version) gives an empty entry map. Never fails; the commit store starts empty.
TimelineCache load_timeline_cache(const std::string& data_dir);

// The compact JSON text of the cache file (version 3). Pure.
std::string timeline_cache_text(const TimelineCache& cache);

// Writes the cache file whole through a ".json.tmp" sibling and a rename; on
// any failure the old file stays. Reports nothing.
void save_timeline_cache(const TimelineCache& cache);

// Appends "goals":[...] (a comma first unless `first_member`), each item
// {"id","text","status"} compact.
void write_goals(std::string& out, const std::vector<Goal>& goals, bool first_member);

// The text trimmed of white space at both ends; when longer than `limit`
// characters, its first `limit` characters and "…". Never fails.
std::string clip_chars(std::string_view text, std::size_t limit);

// Brings the timeline cache up to date with the transcripts of every known
// Claude folder (loading it at first use): new complete lines are scanned,
// shrunken files read again, entries of files gone or older than 90 days
// dropped, the file saved when anything changed. Holds the timeline lock for
// the whole update; call with no Core lock held, off the UI's event loop.
void update_timeline_cache(Core& core, TimelineState& timeline);

// One pass of the timeline worker: the update, then each session's goals
// copied from the entry with its id (emptied when there is none); returns
// whether any session's goals changed. Takes the locks one after another.
bool refresh_session_goals(Core& core, TimelineState& timeline);

// Waits until the cost worker's first pass has ended, at most the given time;
// the timeline worker's first read waits so (the setup step gives it).
using FirstPassWait = std::function<bool(std::chrono::milliseconds limit)>;

// Starts the worker "velmora-timeline", which runs refresh_session_goals every
// 5 seconds and broadcasts the session list after a change; its first run
// waits through `first_pass` (a minute at most, cut short by a stop). Every
// reference must outlive the worker.
std::unique_ptr<Worker> start_timeline_worker(Core& core, TimelineState& timeline, AppHandle& app,
                                              FirstPassWait first_pass);

}  // namespace velmora
