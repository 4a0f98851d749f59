// Desktop notifications for waiting work: a new held request or question, a
// reminder for one still held, a finished turn. The hook request handler and
// the hold start each on a short-lived thread of its own, so none of them ever
// waits for the notification service.
#pragma once

#include <cstdint>
#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"

namespace velmora {

// Notification for one held permission request (kind: the tool's display
// name) or question (kind "질문"). Takes the settings lock for copies only.
void notify_request(Core& core, AppHandle& app, const std::string& name, const std::string& kind,
                    const std::string& detail);

// Reminder for a request still held after `minutes` whole minutes. Takes the
// settings lock for copies only.
void notify_reminder(Core& core, AppHandle& app, const std::string& name, const std::string& body,
                     uint64_t minutes);

// Notification for a finished turn ("Stop" hook input). Takes the settings
// and sessions locks one after the other, for copies only.
void notify_finished(Core& core, AppHandle& app, const OJson& input);

}  // namespace velmora
