// Whole-stream reads for the short command-line modes that take their input
// on standard input (hook clients, status line).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora {

// Everything `in` yields until its end, as text: a read error keeps what came
// before it, and bytes that are not valid UTF-8 give the empty text.
std::string read_stream_text(std::FILE* in);

// Writes all of `bytes` to `out` and flushes it; false when either fails.
bool write_stream(std::FILE* out, std::string_view bytes);

}  // namespace velmora
