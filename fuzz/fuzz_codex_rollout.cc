// Codex rollouts as the session watcher scans them: the first line of each
// recent rollout in today's date folder, then the merge into the session list.
#include <filesystem>
#include <string>

#include "util/clock.h"
#include "fuzz_support.h"
#include "util/fs.h"
#include "watcher/codex_rollouts.h"

using namespace velmora;

// Feeds the same bytes to the first-line parser and, as a rollout file on disk, to the folder
// scan, and requires both to agree before merging the result into a session list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // Without a line feed, find gives npos and substr keeps the whole text; "a\nb" gives "a".
  const std::optional<CodexRollout> first = parse_rollout_first_line(text.substr(0, text.find('\n')));
  if (first) FUZZ_CHECK(!first->id.empty());

  const std::string sessions = fuzz::scratch_dir() + "/rollouts";
  fuzz::reset_dir(sessions);
  const int64_t now = now_ms();
  const std::string day = rollout_date_folder(sessions, now, 0);
  std::error_code ec;
  std::filesystem::create_directories(day, ec);
  const std::string path = day + "/rollout-2026-01-01T00-00-00-0199a213-81c0-7800-8aa1-bbab2a035a53.jsonl";
  FUZZ_CHECK(write_file_atomic(path, text, 0600, path + ".tmp").ok());

  // The file is written after `now` was read, so its modification time can be later than `now`.
  const std::vector<CodexRollout> found = scan_codex_rollouts(sessions, now + 1000);
  FUZZ_CHECK(found.size() == (first ? 1u : 0u));
  // The size check above makes found[0] valid here.
  if (first) FUZZ_CHECK(found[0].id == first->id && found[0].cwd == first->cwd);

  // Starts empty for each input, so the second merge, one second later, meets what the first left.
  Sessions list;
  list.machine = "fuzz-pc";
  (void)merge_codex_rollouts(list, found, static_cast<uint64_t>(now));
  (void)merge_codex_rollouts(list, found, static_cast<uint64_t>(now) + 1000);
  return 0;
}
