// The user's home folder and login shell, as every layer finds them: the
// Claude folders, the data folder, the agent CLI lookup, the opener's folder
// chooser, PATH repair and the app's terminals all need the same answer. The
// account database is read with getpwuid_r, since threads run when they ask.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// The user's home folder: HOME when set and not empty, else the account
// database's entry for the current user; none when neither is known.
std::optional<std::string> home_dir();

// The account database's login shell for the current user when it is an
// absolute path; none otherwise. Thread-safe.
std::optional<std::string> account_shell();

}  // namespace velmora
