// POSIX single-quote escaping for the few commands the app writes into the
// agents' settings files, so no character of a path is read by a shell.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// 'text' with every ' written as '\'' (always quoted, also when harmless).
std::string shell_quote(std::string_view text);

}  // namespace velmora
