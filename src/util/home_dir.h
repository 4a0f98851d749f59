// The user's home folder, as every layer finds it: the Claude folders, the
// data folder and the agent CLI lookup all need the same answer.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// The user's home folder: HOME when set and not empty, else the account
// database's entry for the current user; none when neither is known.
std::optional<std::string> home_dir();

}  // namespace velmora
