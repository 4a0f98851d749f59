#include "chat/codex_chat.h"

namespace velmora {

Result<ChatInfo> open_codex_chat(ChatDeps, const ChatOpenArgs&, bool) {
  return Result<ChatInfo>::Err(kCodexMissing);
}

}  // namespace velmora
