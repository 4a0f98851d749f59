// The app's commands by name: every caller (the UI bridge, the test socket)
// hands a name and a JSON argument object to run_command_by_name, which reads
// the arguments with ArgReader and runs the command's work.
#pragma once

#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

// What every command may use besides its arguments.
struct AppContext {
  Core& core;
  AppHandle& app;
};

// The not-found text of an unknown command name.
std::string command_not_found(const std::string& name);

// Runs the named command; its value, or its error text (argument errors in
// the bridge's wording, the command's own sentence otherwise). Any thread
// but the hook server's.
Result<Json> run_command_by_name(AppContext& ctx, const std::string& name, const Json& args);

}  // namespace velmora
