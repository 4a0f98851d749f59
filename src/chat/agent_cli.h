// Where the chats find `claude` and `codex`. The one place that asks the
// app's CLI locator, so the chats follow whatever it decides.
#pragma once

#include <optional>
#include <string>

namespace velmora {

std::optional<std::string> chat_claude_cli();
std::optional<std::string> chat_codex_cli();

}  // namespace velmora
