// Claude Code's stream-JSON output in an in-app chat, as the chat's output
// reader takes it line by line and applies it to the chat.
#include "chat/claude_stream.h"
#include "fuzz_chat_support.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  (void)fuzz::chat_world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::ChatWorld& w = fuzz::chat_world();
  fuzz::reset_chat("claude", "8e9cd688-ab8d-47e4-9c06-92bfae5230b3");
  read_claude_stream(ChatDeps{w.core, w.app, w.chats, false}, 1, "8e9cd688-ab8d-47e4-9c06-92bfae5230b3",
                     fuzz::output_of(data, size));
  fuzz::show_chat();
  return 0;
}
