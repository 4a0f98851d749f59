// Pieces for writing JSON text straight into a string, for hot paths where
// building a json value first costs too much (the state snapshot). The output
// is byte for byte what dump_compact in util/json.h writes for the same value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace velmora
