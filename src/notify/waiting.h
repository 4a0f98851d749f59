// Desktop notifications for waiting work: a new held request or question, a
// reminder for one still held, a summary of those the rate rule held back,
// and a finished turn. The hook request handler and the hold start each on a
// short-lived thread of its own, so none of them ever waits for the
// notification service; the relay loop calls notify_request on its own thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"

namespace velmora {

// The kind that marks a question rather than a permission request.
inline constexpr const char kQuestionKind[] = "질문";

// Notification for one held permission request (kind: the tool's display
// name) or question (kind "질문"); at most three within any 60 seconds, the
// rest counted for one batch notification 20 seconds later. Takes the
// settings lock and the rate lock one at a time, for copies only.
void notify_request(Core& core, AppHandle& app, const std::string& name, const std::string& kind,
                    const std::string& detail);

// Reminder for a request still held after `minutes` whole minutes; at most one
// per session name within 60 seconds, none while the user is away. Takes the
// settings, away and reminder locks one at a time, for copies only.
void notify_reminder(Core& core, AppHandle& app, const std::string& name, const std::string& body,
                     uint64_t minutes);

// Notification for a finished turn ("Stop" hook input), when `notifyDone` is
// on. Takes the settings and sessions locks one after the other, for copies only.
void notify_finished(Core& core, AppHandle& app, const OJson& input);

// The batch thread's body: sleeps 20 seconds, then shows how many request
// notifications were held back since it started. Runs on its own thread.
void notify_batch(Core& core, AppHandle& app);

}  // namespace velmora
