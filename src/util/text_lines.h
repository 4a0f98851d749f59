// Splitting text into lines the way the app reads files and program output
// written on any platform.
#pragma once

#include <string_view>
#include <vector>

namespace velmora {

// The lines of `text` at each LF, a CR right before it (or ending the last
// line) dropped; a final LF makes no empty last line. Views into `text`. Pure.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace velmora
