// The usage windows the status-line command forwards to the running app. The
// hook request handler's "statusline" route hands each document here.
#pragma once

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"

namespace velmora {

// Records the usage windows of one status-line document for the account
// (none for the default folder). Takes the limits lock only; any thread.
void record_statusline_limits(Core& core, AppHandle& app, const std::optional<std::string>& account,
                              const OJson& doc);

}  // namespace velmora
