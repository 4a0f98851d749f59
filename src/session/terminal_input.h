// Typing into the app's own terminals: finding a session's terminal, the one
// write routine every input goes through (the UI's keystrokes, sent lines,
// interrupts, the exit command), and sending a whole line. Text from outside
// (the UI's send box, team messages) is cleaned of control bytes before it is
// wrapped, so it can neither end a bracketed paste early nor type raw keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pty/registry.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char* kTerminalNotFound = "터미널을 찾지 못했어요";
inline constexpr const char* kTerminalEnded = "이미 끝난 터미널이에요";
inline constexpr const char* kSendNeedsAppTerminal = "앱 안 터미널에서 연 세션에만 보낼 수 있어요";
inline constexpr const char* kSendEmpty = "보낼 말이 비어 있어요";

// The pause between a sent text and the carriage return that submits it.
inline constexpr int64_t kSubmitDelayMs = 120;

// The highest id among live terminals bound to `session_id`; none when there
// is none. Takes the registry lock.
std::optional<uint32_t> find_session_terminal(Terms& terms, std::string_view session_id);

// Writes the bytes to the terminal, then stamps `lastInput` and updates
// `unsentInput` (see next_unsent_input). The registry lock is held only to
// copy the writer out and to stamp the entry: a program that stopped reading
// stalls this caller, never the registry. Call with no other lock held.
Status write_to_terminal(Terms& terms, uint32_t terminal_id, std::string_view bytes);

// What `unsentInput` becomes after writing `bytes`: unchanged for empty bytes
// and for bytes that begin with ESC; else decided by the last byte that is
// CR, ETX or NAK (false) or printable (true), scanning backwards. Pure.
bool next_unsent_input(bool current, std::string_view bytes);

// The text of a line to send, cleaned: CR LF and lone CR become LF; ESC and
// every other C0 control byte except LF and TAB are dropped, and DEL too
// (it is the Backspace key); trailing line feeds are removed. Invalid UTF-8 is
// replaced. Pure.
std::string clean_line_text(std::string_view text);

// The bytes that deliver a cleaned text: a bracketed paste when it holds a
// line feed, else the text itself. Pure.
std::string line_bytes(std::string_view cleaned);

// Sends a line to the session's terminal: the cleaned text (one bracketed
// paste when it has several lines), then after 120 ms a carriage return.
// Blocks for the pause; call on a worker with no lock held.
Status send_line_to_terminal(Terms& terms, std::string_view session_id, std::string_view text);

// The same for text from another PC: cleaned alike, but always one bracketed
// paste, so not even a one-line text is read as typed keys, then one Enter.
Status send_paste_to_terminal(Terms& terms, std::string_view session_id, std::string_view text);

}  // namespace velmora
