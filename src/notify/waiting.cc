#include "notify/waiting.h"

namespace velmora {

// The notification rules (master switch, mute, quiet hours, focus, rate) come
// with the desktop notifications; until then waiting work is shown in the app only.
void notify_request(Core&, AppHandle&, const std::string&, const std::string&, const std::string&) {}

void notify_reminder(Core&, AppHandle&, const std::string&, const std::string&, uint64_t) {}

void notify_finished(Core&, AppHandle&, const OJson&) {}

}  // namespace velmora
