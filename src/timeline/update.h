// Reading a transcript's new lines into its timeline cache entry, with the
// shared line scanner.
#pragma once

#include <string>

#include "timeline/timeline_state.h"
#include "scan/line_scanner.h"

namespace velmora {

// Reads the complete lines `path` gained past `entry.offset` into the entry
// and moves the offset past them; true when the entry changed. A file that
// cannot be opened is left for the next update.
bool fold_new_lines(FileIdx& entry, LineScanner& scanner, const std::string& path);

// Moves the offset after a read that ended as `r`: past the lines handed
// over, after a read error too. True when any line was handed over.
bool fold_outcome(FileIdx& entry, const ScanOutcome& r);

}  // namespace velmora
