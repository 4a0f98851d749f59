// Opening a new Claude Code session in a terminal window of the desktop: the
// first terminal emulator found on PATH runs the user's login shell, which
// starts `claude`, with the chosen folder as its working directory. The
// folder is never part of a command text. Called by the `start_session`
// command on a blocking worker: it waits up to 1.5 s for a failing start.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace velmora {

// Every failure after the folder check reads as this text with its reason.
inline constexpr char kTerminalFailedPrefix[] = "터미널 앱을 열지 못했어요 — ";
inline constexpr char kNoTerminalMessage[] =
    "터미널 앱을 열지 못했어요 — x-terminal-emulator·gnome-terminal·konsole·xfce4-terminal·xterm 이 없어요";

// The terminal emulators tried, in order.
const std::vector<std::string>& terminal_emulators();

// The argument vector for `terminal` (a path whose last component names the
// emulator): its own way of running a program, then `shell` -lc "exec claude".
// Working-folder options are added for the emulators whose window would not
// otherwise start in the child's folder. Pure.
std::vector<std::string> terminal_argv(const std::string& terminal, const std::string& shell,
                                       const std::string& dir);

// Starts the terminal in `dir` and waits briefly to see it did not fail at
// once. Errors: the folder text when `dir` is not a folder; else the generic
// text with the reason: no terminal found, the system's text when it cannot
// be started, or the start of its error output when it gave up at once.
// Blocks the calling thread at most about 1.5 s (never the main loop). The
// terminal gets a session of its own and is let go: it stays when the app
// quits, holding none of the app's descriptors.
Status start_session(const std::string& dir);

}  // namespace velmora
