// journal.jsonl as the app loads it at start: the lenient line reader, the
// rewrite to the kept entries, and the next start reading that rewrite back
// to the very same entries.
#include <string>

#include "fuzz_support.h"
#include "journal/entry.h"
#include "journal/journal_load.h"
#include "util/fs.h"

using namespace velmora;

namespace {
// 2026-12-01 in ms: entries from the fuzz input fall on both sides of the cutoff.
constexpr int64_t kNow = 1'796'083'200'000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<Entry> parsed = load_journal(text, journal_cutoff(kNow));

  std::string lines;
  for (const Entry& e : parsed) {
    if (write_decision_entry(e, lines)) lines += '\n';
  }
  FUZZ_CHECK(load_journal(lines, journal_cutoff(kNow)) == parsed);

  const std::string dir = fuzz::scratch_dir() + "/journal";
  fuzz::reset_dir(dir);
  const std::string path = dir + "/journal.jsonl";
  FUZZ_CHECK(write_file_atomic(path, text, 0600, path + ".tmp").ok());
  const DecisionJournal first = load_journal_file(path, kNow);
  FUZZ_CHECK(first.entries == parsed);
  const DecisionJournal second = load_journal_file(path, kNow);
  FUZZ_CHECK(second.entries == first.entries);
  return 0;
}
