// Claude Code's per-session status files, read every second by the session
// watcher: the strict reader of one file and the row made from it.
#include "fuzz_support.h"
#include "watcher/sess_file.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > kMaxSessFileBytes) return -1;  // the watcher never reads a bigger file
  const std::optional<SessFile> file = parse_sess_file(fuzz::as_text(data, size));
  if (!file) return 0;
  const SessionRow row = session_row_from(*file, "기본");
  FUZZ_CHECK(row.pid == file->pid && row.session_id == file->session_id);
  return 0;
}
