#include "cost/limits_feed.h"

namespace velmora {

// The usage view is not built yet; the feed is accepted and dropped so the
// status-line command keeps getting its empty 200.
void record_statusline_limits(Core&, AppHandle&, const std::optional<std::string>&, const OJson&) {}

}  // namespace velmora
