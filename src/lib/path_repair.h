// Search-path repair at app start: a desktop app inherits a thin PATH, so the
// user's login shell is asked for the real one. The app does not wait for it:
// the shell runs on a thread of its own while the servers start, and every
// child waits for the answer before it starts (proc/search_path.h).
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

// Runs the login shell (4 s limit) with the inherited environment; the
// repaired PATH, or none on any failure.
std::optional<std::string> probe_login_path();

// Starts the repair and returns at once: probe_login_path on a thread of its
// own, its answer handed to end_path_repair (none leaves PATH as inherited).
// Until then every child's start and every lookup on PATH waits for it.
void start_path_repair();

}  // namespace velmora
