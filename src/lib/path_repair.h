// Search-path repair at app start: a desktop app inherits a thin PATH, so the
// user's login shell is asked for the real one before any child starts.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// The login shell to ask: SHELL when absolute and valid UTF-8, else the
// account database's shell, else /bin/sh.
std::string login_shell();

// The repaired PATH from the shell's output, or none when the output holds no
// marker or no usable value. Appends /opt/homebrew/bin (when that folder
// exists), /usr/local/bin and ~/.local/bin when they are missing.
std::optional<std::string> repaired_path(const std::string& shell_output, const std::string& home);

// Runs the login shell (4 s limit) and sets PATH when it yields one; any
// failure leaves PATH as inherited. Call before any thread starts.
void repair_path();

}  // namespace velmora
