// A Codex rollout as the conversation view reads it: every line through the
// line parser, newest first, at most a limit kept.
#include "fuzz_transcript_tail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  velmora::fuzz::check_tail(data, size, velmora::RecordKind::kCodex);
  return 0;
}
