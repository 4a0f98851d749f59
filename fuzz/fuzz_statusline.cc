// Claude Code's status-line document as `--statusline` reads it from
// standard input: the usage windows, spend and context share, and the line
// printed from them.
#include "cost/statusline.h"
#include "fuzz_support.h"
#include "util/json.h"
#include "util/utf8.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Json doc = parse_json_or_discarded(fuzz::as_text(data, size));
  if (doc.is_discarded()) doc = nullptr;
  const StatuslineRecord record = read_statusline(doc);
  const std::string line = format_statusline(record, record.now_ms);
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  FUZZ_CHECK(is_valid_utf8(line));
  for (const auto& w : {record.five_hour, record.seven_day}) {
    if (w) (void)statusline_reset_text(w->resets_at_ms, record.now_ms);
  }
  return 0;
}
