/*
 * Checks that log_turn records one journal entry of kind "turn" per call, in memory and as a JSON
 * line in the file. The payload's session_id is looked up in the core's session list, which
 * supplies the name and folder, and the fake clock supplies the timestamp.
 */
#include "core/log_turn.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

class JournalTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock_for_test(&clock_);
    Adventurer a = new_adventurer("s1", "claude", 1);
    a.name = "velmora";
    a.cwd = "/w/velmora";
    core_.sessions.list.push_back(a);
  }
  void TearDown() override { set_clock_for_test(nullptr); }

  static DecisionJournal journal_in(const TempDir& dir) {
    DecisionJournal j;
    j.path = dir.sub("journal.jsonl");
    // Equal to the fake clock's time, so no time has passed since the last prune.
    j.last_prune = 1'800'000'000'000;
    return j;
  }

  FakeClock clock_{1'800'000'000'000};
  TempDir dir_;
  // Declared after dir_ because its initializer uses that folder; members are built in declaration
  // order.
  Core core_{dir_.path(), Settings{}, journal_in(dir_)};
};

TEST_F(JournalTurn, WritesTheFiveFieldsOfTheSession) {
  log_turn(core_, Json{{"session_id", "s1"}, {"hook_event_name", "Stop"}});
  EXPECT_EQ(read_file(core_.journal.path).bytes,
            "{\"ts\":1800000000000,\"sid\":\"s1\",\"name\":\"velmora\",\"cwd\":\"/w/velmora\",\"kind\":\"turn\"}\n");
}

TEST_F(JournalTurn, UnknownOrMissingSessionStillGetsALine) {
  log_turn(core_, OJson{{"session_id", "other"}});
  // A session_id that is not a string counts as missing: the entry gets an empty sid.
  log_turn(core_, Json{{"session_id", 7}});
  ASSERT_EQ(core_.journal.entries.size(), 2u);
  EXPECT_EQ(core_.journal.entries[0].sid, "other");
  EXPECT_EQ(core_.journal.entries[0].name, "");
  EXPECT_EQ(core_.journal.entries[1].sid, "");
  EXPECT_EQ(core_.journal.entries[1].kind, "turn");
  EXPECT_FALSE(core_.journal.entries[1].result.has_value());
}

}  // namespace
}  // namespace velmora
