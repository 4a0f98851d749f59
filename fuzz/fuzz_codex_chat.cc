// `codex app-server` JSON-RPC output in an in-app chat, read by the chat's
// event loop body on this thread, line by line, as the app's loop thread
// reads it: replies to the start requests, notifications and Codex's own
// requests. Approvals are declined at once (no gate is given), so nothing
// waits on a decision and no thread outlives the input. Nobody listens for
// the start replies, as when the opener has given up. Lines are capped at
// 8 KiB instead of the app's 64 MiB so the cap is reached.
#include <memory>

#include "chat/codex_chat.h"
#include "fuzz_chat_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  (void)fuzz::chat_world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::ChatWorld& w = fuzz::chat_world();
  fuzz::reset_chat("codex", "01a28e79-fe8a-7c83-b391-3ddd07a7b7fa");
  run_codex_chat(ChatDeps{w.core, w.app, w.chats, false}, 1, fuzz::output_of(data, size),
                 std::make_shared<StartReplies>(), 8192);
  fuzz::show_chat();
  return 0;
}
