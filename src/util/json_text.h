// Pieces for writing JSON text straight into a string, for hot paths where
// building a json value first costs too much (the state snapshot, the team's
// snapshots). Strings, integers and append_json_double are byte for byte what
// dump_compact in util/json.h writes for the same value; append_json_float
// and append_json_exact write the exact form of signed documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmora {

// Appends text as a quoted JSON string: `"` `\` and bytes below 0x20 escaped
// (\b \t \n \f \r, else \u00xx), invalid UTF-8 replaced by U+FFFD the way
// dump_compact replaces it, all other bytes unchanged. Any thread.
void append_json_string(std::string& out, std::string_view text);

// Appends an unsigned integer in decimal. Any thread.
void append_json_uint(std::string& out, uint64_t value);

// Appends a double in the shortest round-trip form dump_compact writes
// ("0.0", "1234.5", "1e+20"), or null when it is NaN or infinite. Any thread.
void append_json_double(std::string& out, double value);

// Appends a signed integer in decimal. Any thread.
void append_json_int(std::string& out, int64_t value);

// Appends a double in the exact form of signed documents: the shortest digits
// that read back to the same value, laid out as plain decimals from 1e-5 up
// to 1e16 with a whole number keeping ".0" ("12000.0", "0.25", "0.00001"),
// otherwise as "1e16", "1.5e-7" (no "+", no leading zeros in the exponent);
// NaN and infinities as null. Any thread.
void append_json_float(std::string& out, double value);

// Appends a parsed value in that exact form: compact, members in their
// stored order, strings as append_json_string, integers in decimal, other
// numbers as append_json_float. What a document written by these pieces
// parses to is written back to the same bytes. Any thread.
void append_json_exact(std::string& out, const OJson& value);

}  // namespace velmora
