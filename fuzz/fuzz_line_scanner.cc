// The incremental line reader under the cost and history scans of agent
// transcripts and rollouts: whatever the bytes and however the reads split
// them, it must hand over exactly the complete lines, at their offsets, and
// consume exactly up to the last line feed. The first byte picks the read
// size and the filter; the rest is the file.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scan/line_scanner.h"

using namespace velmora;

namespace {

struct Seen {
  std::string text;
  uint64_t offset;
  bool operator==(const Seen&) const = default;
};

// The lines a plain split gives: those ending in a line feed, plus an
// unterminated last one when `final_line`, filtered like the scanner's.
std::vector<Seen> reference(std::string_view data, uint64_t base, const LineFilter& filter, bool final_line) {
  std::vector<Seen> out;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t nl = data.find('\n', start);
    if (nl == std::string_view::npos && !final_line) break;
    const std::size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
    const std::string_view with_nl = data.substr(start, end - start);
    if (filter.accepts(with_nl)) {
      const std::string_view text = nl == std::string_view::npos ? with_nl : with_nl.substr(0, with_nl.size() - 1);
      out.push_back({std::string(text), base + start});
    }
    start = end;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const uint8_t pick = data[0];
  const std::string_view body = fuzz::as_text(data + 1, size - 1);
  const std::size_t piece = 1 + (pick & 0x1f);  // the source hands over at most this much per read
  LineFilter filter;
  if (pick & 0x20) filter.min_length = 4;
  if (pick & 0x40) filter.any_of = {"\"type\"", "usage"};
  if (pick & 0x80) filter.all_of = {"{"};
  const uint64_t base = 1000;

  for (const bool final_line : {false, true}) {
    LineScanner scanner(filter, piece * 3);
    std::size_t at = 0;
    std::vector<Seen> seen;
    const ScanOutcome got = scanner.read_source(
        [&](char* buf, std::size_t cap) -> long {
          const std::size_t n = std::min({cap, piece, body.size() - at});
          std::copy_n(body.data() + at, n, buf);
          at += n;
          return static_cast<long>(n);
        },
        base, [&](const Line& line) { seen.push_back({std::string(line.text), line.offset}); }, final_line);
    FUZZ_CHECK(got.end == ReadEnd::kEnd);
    FUZZ_CHECK(seen == reference(body, base, filter, final_line));
    FUZZ_CHECK(got.kept == seen.size());
    const std::size_t last_nl = body.rfind('\n');
    const uint64_t complete = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    FUZZ_CHECK(got.consumed == (final_line ? body.size() : complete));
  }

  // The same bytes as a file, read from a cursor in the middle of a line.
  const std::string path = fuzz::scratch_dir() + "/scan.jsonl";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    FUZZ_CHECK(out.good());
  }
  LineScanner scanner(filter, piece * 7);
  const uint64_t from = body.empty() ? 0 : pick % body.size();
  std::vector<Seen> seen;
  const ScanOutcome got =
      scanner.read_file(path, from, [&](const Line& line) { seen.push_back({std::string(line.text), line.offset}); });
  FUZZ_CHECK(got.end == ReadEnd::kEnd);
  FUZZ_CHECK(seen == reference(body.substr(from), from, filter, false));
  return 0;
}
