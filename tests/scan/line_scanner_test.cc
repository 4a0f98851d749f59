/*
 * Checks that line-based files are read incrementally: a LineScanner cuts a file or a byte source
 * into lines, a LineFilter drops lines by their raw bytes, and FileCursors remembers how far each
 * path was consumed. The cursor tests go through advance_file, which starts at the stored offset
 * and moves it past complete lines, so a later call returns just what was added. Other tests call
 * read_file or read_source directly, to control the read size, the filter or the source's errors.
 * The last one covers walk_files, which finds the files and their sizes.
 */
#include "scan/line_scanner.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora {
namespace {

// Reads whatever is new in the file since the last call with the same cursors. The size is taken
// afresh here, so a test can change the file and simply call again. The texts are copied because a
// line is a view into the scanner's read buffer.
std::vector<std::string> read_lines(LineScanner& s, FileCursors& cursors, const std::string& path,
                                    ScanOutcome* outcome = nullptr) {
  std::vector<std::string> got;
  FileStat f;
  f.path = path;
  f.size = std::filesystem::file_size(path);
  const ScanOutcome out = advance_file(s, cursors, f, [&](const Line& l) { got.emplace_back(l.text); });
  if (outcome) *outcome = out;
  return got;
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// the caller asks for the file size.
void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(LineScanner, HalfWrittenLastLineWaitsForItsLineFeedAndCountsOnce) {
  TempDir dir;
  const std::string p = dir.sub("a.jsonl");
  write_text(p, "one\ntwo\nthr");
  LineScanner s;
  FileCursors c;
  EXPECT_EQ(read_lines(s, c, p), (std::vector<std::string>{"one", "two"}));
  // "one\n" and "two\n" take 4 bytes each. The cursor stops at 8 although the file has 11 bytes,
  // so "thr" will be read again from its first byte.
  EXPECT_EQ(c.offset(p), 8u);
  // Until the half line grows there is nothing to open the file for.
  EXPECT_FALSE(c.changed(FileStat{p, std::filesystem::file_size(p), 0, 0}));
  // Nothing complete was added: the half line stays unread.
  EXPECT_TRUE(read_lines(s, c, p).empty());
  // Completes the half line, which now has to arrive as one "three" and not as "thr" and "ee".
  append(p, "ee\nfour\n");
  EXPECT_EQ(read_lines(s, c, p), (std::vector<std::string>{"three", "four"}));
  EXPECT_EQ(c.offset(p), std::filesystem::file_size(p));
}

TEST(LineScanner, LinesLongerThanTheReadSizeArriveWholeWithTheirOffsets) {
  TempDir dir;
  const std::string p = dir.sub("a.jsonl");
  const std::string long_line(1000, 'x');
  write_text(p, "a\n" + long_line + "\n\nb\n");
  // A read size of 64 bytes makes the 1000-character line span many reads, so the scanner has to
  // carry the unfinished part from one read to the next.
  LineScanner s({}, 64);
  std::vector<std::pair<std::string, uint64_t>> got;
  const ScanOutcome out = s.read_file(p, 0, [&](const Line& l) { got.emplace_back(std::string(l.text), l.offset); });
  ASSERT_EQ(out.end, ReadEnd::kEnd);
  EXPECT_EQ(out.consumed, 2 + 1001 + 1 + 2u);
  EXPECT_EQ(out.lines, 4u);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].first, long_line);
  EXPECT_EQ(got[1].second, 2u);
  EXPECT_EQ(got[2], (std::pair<std::string, uint64_t>{"", 1003}));
  EXPECT_EQ(got[3], (std::pair<std::string, uint64_t>{"b", 1004}));
}

TEST(LineScanner, FilterRunsOnTheRawLineIncludingItsLineFeed) {
  struct Row {
    const char* label;
    LineFilter filter;
    std::string line;  // without its line feed
    bool kept;
  };
  // The fields are the minimum length, the texts that must all occur and the texts of which one is
  // enough. The quotes are part of the needles, so a bare word inside a longer string does not
  // match. The first row has 20 bytes, and its line feed brings it to the minimum of 21.
  const LineFilter both{21, {"\"usage\"", "\"assistant\""}, {}};
  const LineFilter any{0, {}, {"token_count", "turn_context"}};
  const std::vector<Row> rows = {
      {"exactly the minimum with the line feed", both, R"({"usage""assistant"})", true},
      {"one byte short", both, R"({"usage""assistant})", false},
      {"lacks one of all_of", both, R"({"usage":1,"type":"user"})", false},
      {"unquoted words do not count", both, R"({"x":"usage assistant padding"})", false},
      {"one of any_of", any, R"({"type":"turn_context"})", true},
      {"none of any_of", any, R"({"type":"session_meta"})", false},
      {"empty filter keeps all", LineFilter{}, "", true},
  };
  TempDir dir;
  for (const Row& r : rows) {
    const std::string p = dir.sub("f.jsonl");
    write_text(p, r.line + "\n");
    LineScanner s(r.filter);
    uint64_t kept = 0;
    const ScanOutcome out = s.read_file(p, 0, [&](const Line&) { ++kept; });
    EXPECT_EQ(kept == 1, r.kept) << r.label;
    // If dropped lines were not consumed, a cursor would stay before them and they would be read
    // again on the next pass.
    EXPECT_EQ(out.consumed, r.line.size() + 1) << r.label << ": filtered lines are consumed all the same";
  }
}

TEST(LineScanner, FilterFindsEveryOccurrenceMemmemFinds) {
  // Texts of a small alphabet, so near misses (one anchor byte right, the
  // other wrong) and matches at every offset, block edges and the very end
  // come up often; the filter must agree with memmem on each.
  std::mt19937 rng(11);
  // The fixed seed above and plain remainders give the same texts on any standard library, so a
  // failure can be repeated. The standard distributions would not promise that.
  const std::string alphabet = "\"usagetin";
  const std::vector<std::string> needles = {"\"usage\"", "\"assistant\"", "\"\"", "us", "\"u\""};
  int matches = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string hay(rng() % 200, ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    const std::string& needle = needles[rng() % needles.size()];
    // One round in three tries to plant the needle, so matches do not depend on chance alone. The
    // size check must come first, because the unsigned subtraction below would wrap for a shorter
    // text. The + 1 lets the needle land at the very end.
    if (rng() % 3 == 0 && hay.size() >= needle.size()) {
      hay.replace(rng() % (hay.size() - needle.size() + 1), needle.size(), needle);
    }
    const bool want = ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
    matches += want;
    ASSERT_EQ(LineFilter({0, {needle}, {}}).accepts(hay), want) << "needle " << needle << " in " << hay;
  }
  // Guards the test itself: with too few matches, a filter that rejected nearly everything could
  // go unnoticed.
  EXPECT_GT(matches, 5000);
}

TEST(LineScanner, LinesParseInPlaceWithTheReusedParser) {
  TempDir dir;
  const std::string p = dir.sub("a.jsonl");
  // Each line is followed by the next one's bytes in the buffer; the parser
  // must stop at the line's end, and a line with trailing text is an error.
  write_text(p, "{\"n\":1}\n{\"n\":22} x\n{\"n\":333}");
  LineScanner s;
  std::vector<std::string> got;
  (void)s.read_source(
      [fd = std::make_shared<std::ifstream>(p, std::ios::binary)](char* b, std::size_t cap) -> long {
        fd->read(b, static_cast<std::streamsize>(cap));
        // The last read may come up short and set the stream's fail state, but gcount still gives
        // the bytes delivered. The next call then returns 0, which ends the source.
        return static_cast<long>(fd->gcount());
      },
      0,
      [&](const Line& l) {
        simdjson::ondemand::document doc;
        if (s.parser().iterate(l.padded()).get(doc) != simdjson::SUCCESS) {
          got.push_back("error");
          return;
        }
        // On-demand parsing is lazy, so success from iterate does not yet mean that the line is
        // valid. The fields have to be walked before the end position can be checked.
        simdjson::ondemand::object obj;
        int64_t n = 0;
        bool ok = doc.get_object().get(obj) == simdjson::SUCCESS;
        if (ok) {
          for (auto field : obj) {
            ok = ok && field.value().get_int64().get(n) == simdjson::SUCCESS;
          }
        }
        // After the object is read, the parser must stand at the end of the document. The second
        // line parses its 22 but still has " x" left, so it is reported as an error. The third
        // line has no line feed and arrives because final_line is true.
        if (!ok || doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
          got.push_back("error");
          return;
        }
        got.push_back(std::to_string(n));
      },
      /*final_line=*/true);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "error", "333"}));
}

TEST(LineScanner, ReadErrorHandsOverWhatCameBeforeAndKeepsTheCursor) {
  LineScanner s({}, 64);
  int calls = 0;
  std::vector<std::string> got;
  const ScanOutcome out = s.read_source(
      [&](char* b, std::size_t cap) -> long {
        // The first call delivers 8 bytes and the second reports a failure with a negative count.
        // The two complete lines are still handed over, while the unfinished "part" is not.
        if (++calls > 1) return -1;
        const std::string first = "a\nb\npart";
        std::memcpy(b, first.data(), first.size());
        return static_cast<long>(first.size());
      },
      0, [&](const Line& l) { got.emplace_back(l.text); });
  EXPECT_EQ(out.end, ReadEnd::kReadError);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(LineScanner, UnchangedFilesAreNeverOpenedAndCutFilesStartOver) {
  TempDir dir;
  const std::string p = dir.sub("a.jsonl");
  write_text(p, "one\ntwo\n");
  LineScanner s;
  FileCursors c;
  ASSERT_EQ(read_lines(s, c, p).size(), 2u);

  std::vector<FileStat> files;
  walk_files(dir.path(), [](std::string_view n) { return file_extension(n) == "jsonl"; }, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(c.changed(files[0]));
  // Touching the time alone is no change: the size decides.
  const uint64_t opened = scan_files_opened();
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now());
  files.clear();
  walk_files(dir.path(), [](std::string_view) { return true; }, files);
  EXPECT_FALSE(c.changed(files[0]));
  EXPECT_EQ(scan_files_opened(), opened);

  write_text(p, "new\n");  // shorter than the cursor: rewritten
  EXPECT_EQ(read_lines(s, c, p), (std::vector<std::string>{"new"}));
  EXPECT_EQ(c.offset(p), 4u);

  // A file that cannot be opened keeps its entry and is tried again.
  FileStat gone{dir.sub("gone.jsonl"), 10, 0, 0};
  (void)advance_file(s, c, gone, [](const Line&) {});
  EXPECT_EQ(c.offset(gone.path), 0u);
  // The failed open left the offset at 0 with a size of 10, so the file still counts as changed.
  EXPECT_TRUE(c.changed(gone));
  c.prune_missing();
  // The file was never created, so pruning drops its entry and leaves the one for a.jsonl.
  EXPECT_EQ(c.size(), 1u);
}

// Two files remain out of those reachable. The name c.JSONL fails because the extension keeps its
// case, ".jsonl" has no extension by this rule, and the linked directory and linked file are
// skipped although their targets match.
TEST(LineScanner, WalkFollowsTheRootLinkButNoLinkInside) {
  TempDir dir;
  write_text(dir.sub("tree/p1/a.jsonl"), "x\n");
  write_text(dir.sub("tree/p1/sub/deep/b.jsonl"), "x\n");
  write_text(dir.sub("tree/p1/c.JSONL"), "x\n");
  write_text(dir.sub("tree/.jsonl"), "x\n");
  write_text(dir.sub("outside/d.jsonl"), "x\n");
  std::filesystem::create_directory_symlink(dir.sub("outside"), dir.sub("tree/linked"));
  std::filesystem::create_symlink(dir.sub("outside/d.jsonl"), dir.sub("tree/e.jsonl"));
  std::filesystem::create_directory_symlink(dir.sub("tree"), dir.sub("root-link"));

  std::vector<FileStat> files;
  walk_files(dir.sub("root-link"), [](std::string_view n) { return file_extension(n) == "jsonl"; }, files);
  std::vector<std::string> names;
  // The found paths keep the spelling of the link that was passed in, so its length is what has to
  // be cut off.
  for (const FileStat& f : files) names.push_back(f.path.substr(dir.sub("root-link").size()));
  // Directory order is not specified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/p1/a.jsonl", "/p1/sub/deep/b.jsonl"}));
  // Both files found hold the same 2 bytes, so it does not matter which one came first.
  EXPECT_EQ(files[0].size, 2u);

  files.clear();
  // A root that does not exist gives an empty list and no exception.
  walk_files(dir.sub("missing"), [](std::string_view) { return true; }, files);
  EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace velmora
