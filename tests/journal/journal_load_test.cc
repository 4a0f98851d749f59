/*
 * Covers reading the decision journal back, first as text and then as a file. The text tests hand
 * lines to the loader with a cutoff and compare the entries that survive; damaged lines vanish
 * without an error. The file tests load with a fixed time and check three things together: the
 * entries in memory, the flag that permits rewriting, and what the load left on disk. Expected
 * lines come from the journal's own writer, so reader and writer are held to the same format.
 */
#include "journal/journal_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace velmora {
namespace {

// Milliseconds, the unit of the journal's timestamps.
constexpr uint64_t kDay = 86'400'000;

// The result has no line feed; callers add one between entries, and some leave it off the last
// line on purpose.
std::string line_of(const Entry& e) {
  std::string out;
  EXPECT_TRUE(write_decision_entry(e, out));
  return out;
}

// Sets just the five keys a line must have. The optional fields stay unset, so a test that adds
// one knows it is the only difference.
Entry required_only(uint64_t ts) {
  Entry e;
  e.ts = ts;
  e.sid = "s";
  e.name = "n";
  e.cwd = "/c";
  e.kind = "decision";
  return e;
}

struct LineRow {
  const char* label;
  std::string text;
  std::optional<Entry> expected;  // none: the text yields nothing
};

TEST(JournalLoad, LineTable) {
  // Holds the required keys except ts, so that each row can supply its own good or bad ts.
  const std::string req = R"("sid":"s","name":"n","cwd":"/c","kind":"decision")";
  Entry full = required_only(5);
  full.tool = "Bash";
  full.key = "ls";
  full.result = "deny";
  full.via = "phone";
  full.wait_ms = 9;
  Entry masked = required_only(5);
  masked.key = "mysql -p ***";

  const LineRow rows[] = {
      {"empty text", "", std::nullopt},
      {"required keys only, optional fields none", "{\"ts\":5," + req + "}", required_only(5)},
      {"all keys, any order, unknown keys ignored",
       R"({"waitMs":9,"via":"phone","result":"deny","key":"ls","tool":"Bash","extra":[1,{"a":1,"a":2}],)" +
           req + ",\"ts\":5}",
       full},
      {"null optionals are none",
       "{\"ts\":5," + req + R"(,"tool":null,"key":null,"result":null,"via":null,"waitMs":null})",
       required_only(5)},
      {"fractional ts", "{\"ts\":5.0," + req + "}", std::nullopt},
      {"negative ts", "{\"ts\":-5," + req + "}", std::nullopt},
      {"ts as text", "{\"ts\":\"5\"," + req + "}", std::nullopt},
      {"key given twice", "{\"ts\":5," + req + ",\"sid\":\"t\"}", std::nullopt},
      {"second value on the line", "{\"ts\":5," + req + "} {}", std::nullopt},
      {"missing required key", R"({"ts":5,"sid":"s","name":"n","cwd":"/c"})", std::nullopt},
      {"optional of the wrong type", "{\"ts\":5," + req + ",\"waitMs\":-1}", std::nullopt},
      {"only white space", "   \t ", std::nullopt},
      {"not JSON", "{\"ts\":5,", std::nullopt},
      {"surrounding white space and CRLF", " \t{\"ts\":5," + req + "} \r\n", required_only(5)},
      {"array of the required values", R"([5,"s","n","/c","decision"])", required_only(5)},
      {"array of all ten values", R"([5,"s","n","/c","decision","Bash","ls","deny","phone",9])", full},
      {"array too short", R"([5,"s","n","/c"])", std::nullopt},
      {"array too long", R"([5,"s","n","/c","decision",null,null,null,null,null,1])", std::nullopt},
      {"a scalar line", "5", std::nullopt},
      {"key masked on the way in", "{\"ts\":5," + req + R"(,"key":"mysql -p hunter2"})", masked},
  };
  // A cutoff of 0 keeps an entry of any age, so a row that yields nothing was rejected for its
  // form and not for its timestamp of 5.
  for (const LineRow& row : rows) {
    std::vector<Entry> got = load_journal(row.text, 0);
    if (row.expected) {
      ASSERT_EQ(got.size(), 1u) << row.label;
      EXPECT_EQ(got[0], *row.expected) << row.label;
    } else {
      EXPECT_TRUE(got.empty()) << row.label;
    }
  }
}

TEST(JournalLoad, CutoffKeepsTheEntryExactlyAtIt) {
  const std::string text = line_of(required_only(999)) + "\n" + line_of(required_only(1000)) + "\n" +
                           line_of(required_only(1001));  // last line without a line feed
  // The cutoff is inclusive: 999 is dropped while 1000 and 1001 stay. The entry 1001 also shows
  // that a last line needs no line feed to count.
  std::vector<Entry> got = load_journal(text, 1000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ts, 1000u);
  EXPECT_EQ(got[1].ts, 1001u);
}

TEST(JournalLoad, BadLinesCostOnlyThemselves) {
  // Entry 2 is well-formed JSON apart from its sid: the byte c3 opens a two-byte UTF-8 sequence
  // and 28 cannot continue it. The whole line is dropped, not repaired, and entry 3 after it still
  // loads.
  const std::string text = line_of(required_only(1)) + "\n" + "\xff\xfe garbage\n" +
                           "{\"ts\":2,\"sid\":\"\xc3\x28\",\"name\":\"n\",\"cwd\":\"/c\",\"kind\":\"turn\"}\n" +
                           "not json\n\n" + line_of(required_only(3)) + "\n";
  std::vector<Entry> got = load_journal(text, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ts, 1u);
  EXPECT_EQ(got[1].ts, 3u);
}

// Day 100 gives day 10, and day 90 gives exactly 0. Earlier or negative times must clamp to 0,
// since the result is unsigned and a wrapped subtraction would be a huge cutoff that drops the
// whole journal.
TEST(JournalLoad, CutoffIsNinetyDaysBeforeNowOrZero) {
  EXPECT_EQ(journal_cutoff(static_cast<int64_t>(100 * kDay)), 10 * kDay);
  EXPECT_EQ(journal_cutoff(static_cast<int64_t>(90 * kDay)), 0u);
  EXPECT_EQ(journal_cutoff(5), 0u);
  EXPECT_EQ(journal_cutoff(-5), 0u);
}

// The test framework builds a new fixture for each test, so each one starts with its own empty
// folder. The time is passed to the loader as an argument, which is why no fake clock is needed
// here.
class JournalLoadFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_.sub("journal.jsonl"); }
  TempDir dir_;
  const int64_t now_ = 1'800'000'000'000;
};

TEST_F(JournalLoadFile, DropsOldAndDamagedLinesAndKeepsTheRest) {
  const uint64_t now = static_cast<uint64_t>(now_);
  // Entries 91 and 89 days old sit on either side of the 90-day limit.
  Entry old = required_only(now - 91 * kDay);
  Entry kept1 = required_only(now - 89 * kDay);
  kept1.key = "ls";
  Entry kept2 = required_only(now - 1);
  kept2.name = "작업";
  // The torn line lacks its closing quote and brace, but its line feed confines the damage. The
  // next line has a three-byte UTF-8 character cut after two bytes.
  const std::string original = line_of(old) + "\n" + line_of(kept1) + "\n" + "{\"ts\":" +
                               std::to_string(now) + ",\"sid\":\"tor\n" +  // torn write
                               "{\"ts\":" + std::to_string(now) +
                               ",\"sid\":\"\xe2\x82\",\"name\":\"n\",\"cwd\":\"/c\",\"kind\":\"turn\"}\n" +
                               line_of(kept2) + "\n";
  // Written with 0644 so that the 0600 checked at the end can only come from the load replacing or
  // tightening the file.
  ASSERT_TRUE(write_file_atomic(path(), original, 0644));

  DecisionJournal j = load_journal_file(path(), now_);
  EXPECT_EQ(j.path, path());
  // Loading counts as a prune, so the daily interval for later appends starts at this moment.
  EXPECT_EQ(j.last_prune, now);
  EXPECT_TRUE(j.may_rewrite);
  EXPECT_EQ(j.entries, (std::vector<Entry>{kept1, kept2}));

  ReadOutcome after = read_file(path());
  ASSERT_EQ(after.kind, ReadOutcome::kOk);
  EXPECT_EQ(after.bytes, line_of(kept1) + "\n" + line_of(kept2) + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JournalLoadFile, RedactsOldKeysInTheRewrittenFile) {
  Entry e = required_only(static_cast<uint64_t>(now_));
  e.key = "DB_PASSWORD=hunter2 make";
  ASSERT_TRUE(write_file_atomic(path(), line_of(e) + "\n", 0600));
  DecisionJournal j = load_journal_file(path(), now_);
  ASSERT_EQ(j.entries.size(), 1u);
  EXPECT_EQ(j.entries[0].key, "DB_PASSWORD=*** make");
  // The secret must be gone from the disk as well, so masking the entry in memory is not enough:
  // the load has to write the file again.
  EXPECT_EQ(read_file(path()).bytes.find("hunter2"), std::string::npos);
}

// A missing file is a normal first start, not a read failure. Rewriting stays allowed, and the
// load already leaves an empty file behind.
TEST_F(JournalLoadFile, MissingFileGivesAnEmptyJournalAndAnEmptyFile) {
  DecisionJournal j = load_journal_file(path(), now_);
  EXPECT_TRUE(j.entries.empty());
  EXPECT_TRUE(j.may_rewrite);
  ReadOutcome after = read_file(path());
  ASSERT_EQ(after.kind, ReadOutcome::kOk);
  EXPECT_EQ(after.bytes, "");
}

TEST_F(JournalLoadFile, UnreadableFileIsNeverRewritten) {
  // A directory in the journal's place: it exists, but reading it fails.
  ASSERT_TRUE(std::filesystem::create_directory(path()));
  ASSERT_TRUE(write_file_atomic(path() + "/inside", "keep me", 0600));

  DecisionJournal j = load_journal_file(path(), now_);
  EXPECT_TRUE(j.entries.empty());
  // The flag separates "nothing there" from "there but not readable". Without it, the empty list
  // in memory would replace content that was never loaded.
  EXPECT_FALSE(j.may_rewrite);
  EXPECT_EQ(j.path, path());

  rewrite_decision_log(j);  // what a later prune would do
  EXPECT_TRUE(std::filesystem::is_directory(path()));
  EXPECT_EQ(read_file(path() + "/inside").bytes, "keep me");
  // No temporary file either: a blocked rewrite stops before it starts writing.
  EXPECT_FALSE(exists(journal_tmp_path(path())));
}

}  // namespace
}  // namespace velmora
