// Folding one Claude Code transcript line into its timeline cache entry:
// identity, titles, activity spans, history events and the to-do goals.
// Plain byte searches decide whether a line can yield anything; only those
// that can are parsed.
#pragma once

#include <string_view>

#include "timeline/timeline_state.h"

namespace velmora {

// Changes `entry` by one complete line (its line feed included). A line that
// cannot be used changes nothing, or only what came before the failing step.
// Pure but for `entry`; the caller holds the timeline lock.
void scan_transcript_line(FileIdx& entry, std::string_view line);

}  // namespace velmora
