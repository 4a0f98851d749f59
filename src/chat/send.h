// Sending a turn (`chat_send`): the user's text, images and attached files
// turned into a stream-JSON user line (Claude) or a "turn/start" request
// (Codex), written to the chat's agent at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chat/chat_deps.h"
#include "util/result.h"

namespace velmora {

struct ImageIn {
  std::optional<std::string> data;  // standard Base64
  std::optional<std::string> media_type;
  std::optional<std::string> path;
};

inline constexpr std::size_t kMaxTurnImages = 10;
inline constexpr std::size_t kMaxImageBytes = 3'750'000;

// The turn's text from the trimmed text and the file list. Pure.
std::string compose_turn_text(const std::string& trimmed, const std::vector<std::string>& files);

// The body of `chat_send` and of the team relay's messages to a chat. A
// turn `from_team` runs under each agent's strictest approval: Codex's
// "untrusted" policy, Claude Code's "default" permission mode.
// Runs on a blocking worker; never holds the registry lock while it reads or
// writes image files or writes to the agent.
Status send_chat_turn(ChatDeps deps, const std::string& sid, const std::string& text,
                      const std::vector<ImageIn>& images, const std::vector<std::string>& files, bool from_team);

}  // namespace velmora
