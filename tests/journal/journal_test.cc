/*
 * Covers the writing side of the decision journal: the text of one entry, appending, and the
 * rewrite that prunes old entries. Appending masks the key, stores the entry in memory and adds
 * one line to the file; when more than a day has passed since the last prune, it also drops
 * entries past 90 days. The journal takes its time from a global clock, which the fixture replaces
 * with a fake one that tests move by hand. Many checks compare the file with the entries in
 * memory, since the two must agree unless rewriting is blocked.
 */
#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

constexpr uint64_t kHour = 3'600'000;
constexpr uint64_t kDay = 24 * kHour;

std::string line_of(const Entry& e) {
  std::string out;
  EXPECT_TRUE(write_decision_entry(e, out));
  return out;
}

// Line feeds are stripped, so the result does not tell whether the last line ended with one. A
// file that cannot be opened gives an empty list.
std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The structure starts zeroed, so a failed stat reports an error and returns 0 instead of stray
// bits.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Fills every optional field, so tests can reset single ones to see what the writer leaves out.
Entry decision(uint64_t ts, std::string key) {
  Entry e;
  e.ts = ts;
  e.sid = "s1";
  e.name = "작업";
  e.cwd = "/w/proj";
  e.kind = kEntryKindDecision;
  e.tool = "Bash";
  e.key = std::move(key);
  e.result = "allow";
  e.via = "app";
  e.wait_ms = 1234;
  return e;
}

// Compares exact text, so key order is part of the format. Unset optional fields are left out
// entirely and not written as null.
TEST(Journal, EntryLineGolden) {
  Entry turn;
  turn.ts = 1700000000000;
  turn.sid = "abc";
  turn.name = "velmora";
  turn.cwd = "/home/u/velmora";
  turn.kind = kEntryKindTurn;
  EXPECT_EQ(line_of(turn),
            R"({"ts":1700000000000,"sid":"abc","name":"velmora","cwd":"/home/u/velmora","kind":"turn"})");

  EXPECT_EQ(line_of(decision(5, "ls \"a b\"/c")),
            R"({"ts":5,"sid":"s1","name":"작업","cwd":"/w/proj","kind":"decision","tool":"Bash",)"
            R"("key":"ls \"a b\"/c","result":"allow","via":"app","waitMs":1234})");

  Entry partial = decision(7, "x");
  partial.tool.reset();
  partial.via.reset();
  EXPECT_EQ(line_of(partial),
            R"({"ts":7,"sid":"s1","name":"작업","cwd":"/w/proj","kind":"decision","key":"x","result":"allow","waitMs":1234})");
}

TEST(Journal, EntryWithInvalidUtf8StaysOneReadableLine) {
  Entry e = decision(1, "echo \xff\xfe");
  const std::string line = line_of(e);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // These three bytes are U+FFFD, the replacement character, which takes the place of the invalid
  // bytes while the text before them survives.
  EXPECT_NE(line.find("echo \xEF\xBF\xBD"), std::string::npos) << line;
}

// Only a dot in the file name starts an extension: the one in the folder "/d.x" is left alone and
// the suffix is added to "journal".
TEST(Journal, TmpPathReplacesTheExtension) {
  EXPECT_EQ(journal_tmp_path("/d/journal.jsonl"), "/d/journal.jsonl.tmp");
  EXPECT_EQ(journal_tmp_path("/d/log.txt"), "/d/log.jsonl.tmp");
  EXPECT_EQ(journal_tmp_path("/d.x/journal"), "/d.x/journal.jsonl.tmp");
}

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override { set_clock_for_test(&clock_); }
  // The clock is a member of the fixture, so the global pointer must be cleared before the fixture
  // is destroyed.
  void TearDown() override { set_clock_for_test(nullptr); }

  DecisionJournal fresh() {
    DecisionJournal j;
    j.path = dir_.sub("journal.jsonl");
    // Starts the prune interval now. Entries with tiny timestamps such as 10 therefore survive an
    // append, although they are far older than 90 days.
    j.last_prune = static_cast<uint64_t>(clock_.now_ms());
    return j;
  }

  TempDir dir_;
  FakeClock clock_{1'800'000'000'000};
};

TEST_F(JournalFile, AppendWritesOneRedactedLinePerEntryWithMode0600) {
  DecisionJournal j = fresh();
  append_decision_log(j, decision(10, "mysql -p hunter2"));
  append_decision_log(j, decision(11, "ls"));

  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_EQ(j.entries[0].key, "mysql -p ***");
  const std::vector<std::string> lines = file_lines(j.path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], line_of(j.entries[0]));
  EXPECT_EQ(lines[1], line_of(j.entries[1]));
  // The mask is applied before the line is written, so the secret never has to be cleaned out of
  // the file later.
  EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
  EXPECT_EQ(mode_of(j.path), 0600u);
}

TEST_F(JournalFile, AppendAddsToAnExistingFileWithoutTouchingIt) {
  DecisionJournal j = fresh();
  ASSERT_TRUE(write_file_atomic(j.path, "{\"older\":1}\n", 0600));
  append_decision_log(j, decision(10, "ls"));
  EXPECT_EQ(file_lines(j.path), (std::vector<std::string>{"{\"older\":1}", line_of(j.entries[0])}));
}

TEST_F(JournalFile, PruneRunsOnlyMoreThanADayAfterTheLastOne) {
  const uint64_t start = static_cast<uint64_t>(clock_.now_ms());
  // 89.5 days old at start: past the 90 days a day later.
  const Entry aging = decision(start - 89 * kDay - 12 * kHour, "old");

  DecisionJournal j = fresh();
  j.entries.push_back(aging);
  // Pushing into the list changes memory alone; this puts the aging entry on disk so that both
  // copies start equal.
  rewrite_decision_log(j);

  // The old entry is now 90 days and 11 hours old, past the limit, yet it stays: age alone removes
  // nothing until a prune is due.
  clock_.advance(23 * kHour);
  append_decision_log(j, decision(clock_.now_ms(), "at 23h"));
  EXPECT_EQ(j.entries.size(), 2u) << "no prune within a day";
  EXPECT_EQ(j.last_prune, start);
  EXPECT_EQ(file_lines(j.path).size(), 2u);

  clock_.advance(2 * kHour);
  // 25 hours after the last prune, this append triggers one. The old entry goes, the two newer
  // ones stay, and the file is rewritten to match.
  append_decision_log(j, decision(clock_.now_ms(), "at 25h"));
  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_EQ(j.entries[0].key, "at 23h");
  EXPECT_EQ(j.last_prune, start + 25 * kHour);
  EXPECT_EQ(file_lines(j.path), (std::vector<std::string>{line_of(j.entries[0]), line_of(j.entries[1])}));
  EXPECT_EQ(mode_of(j.path), 0600u);
  EXPECT_FALSE(exists(journal_tmp_path(j.path)));
}

TEST_F(JournalFile, RewriteCreatesMissingFolders) {
  DecisionJournal j = fresh();
  j.path = dir_.sub("a/b/journal.jsonl");
  j.entries.push_back(decision(1, "ls"));
  rewrite_decision_log(j);
  EXPECT_EQ(file_lines(j.path), std::vector<std::string>{line_of(j.entries[0])});
  EXPECT_EQ(mode_of(j.path), 0600u);
}

TEST_F(JournalFile, BlockedRewriteLeavesTheFileAlone) {
  DecisionJournal j = fresh();
  ASSERT_TRUE(write_file_atomic(j.path, "line the app could not read\n", 0600));
  j.may_rewrite = false;
  j.entries.push_back(decision(1, "ancient"));
  clock_.advance(2 * kDay);  // due for a prune that drops the ancient entry
  // The prune still runs in memory and drops the ancient entry, but its rewrite is skipped. The
  // new entry is appended, so blocking covers replacement of the file and not additions to it.
  append_decision_log(j, decision(clock_.now_ms(), "new"));

  ASSERT_EQ(j.entries.size(), 1u);
  EXPECT_EQ(file_lines(j.path), (std::vector<std::string>{"line the app could not read", line_of(j.entries[0])}));
}

TEST_F(JournalFile, EmptyPathKeepsEntriesInMemoryOnly) {
  DecisionJournal j;
  j.last_prune = static_cast<uint64_t>(clock_.now_ms());
  const std::string before = std::filesystem::current_path().string();
  // A stray write to an empty or relative path would land in the working directory, so the test
  // moves into an empty folder where it would show up.
  std::filesystem::current_path(dir_.path());
  append_decision_log(j, decision(1, "ls"));
  rewrite_decision_log(j);
  // Restored before the checks and before the temporary folder is removed, so later tests do not
  // inherit a working directory that is gone.
  std::filesystem::current_path(before);
  EXPECT_EQ(j.entries.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace velmora
