#include "core/shared_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/settings.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace velmora {
namespace {

Settings on_disk(const std::string& dir) {
  Result<Settings> s = parse_settings(read_file(dir + "/config.json").bytes);
  return s.ok() ? *s : Settings{};
}

class SharedSettings : public ::testing::Test {
 protected:
  TempDir dir_;
  Core core_{dir_.path(), default_settings(), DecisionJournal{}};
};

TEST_F(SharedSettings, AChangeIsSeenAtOnceWhileItsWriteWaits) {
  // The test holds the save lock, as a slow disk would: the change must
  // already be visible to readers, and the file must still be the old one.
  ASSERT_TRUE(save_config(dir_.path(), core_.settings).ok());
  std::unique_lock<std::mutex> disk(core_.save_mu);
  auto saved = std::async(std::launch::async, [this] {
    return change_settings(core_, [](Settings& s) { s.wait_secs = 42; }).ok();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (setting(core_, &Settings::wait_secs) != 42 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(setting(core_, &Settings::wait_secs), 42u) << "the settings lock was held across the write";
  EXPECT_NE(on_disk(dir_.path()).wait_secs, 42u) << "nothing written before the save lock is free";
  disk.unlock();
  EXPECT_TRUE(saved.get());
  EXPECT_EQ(on_disk(dir_.path()).wait_secs, 42u);
}

TEST_F(SharedSettings, TheFileEndsWithTheLastChangeWhateverOrderTheWritesRunIn) {
  // Two changes, both numbered and both held just before their writes; then
  // one write is let through to the end, then the other. Whichever runs last,
  // the file must hold the second change: an older write that comes late is
  // dropped, a newer one that comes late still lands.
  struct Order {
    const char* why;
    uint64_t first, second;  // the change numbers, in the order their writes run
  };
  for (const Order& order : {Order{"the older write comes late", 2, 1}, Order{"the writes in order", 1, 2}}) {
    TempDir dir;
    Core core(dir.path(), default_settings(), DecisionJournal{});
    std::promise<void> arrived[3], go[3];
    std::shared_future<void> go_f[3] = {{}, go[1].get_future().share(), go[2].get_future().share()};
    set_settings_save_hold_for_test([&](uint64_t g) {
      if (g < 1 || g > 2) return;
      arrived[g].set_value();
      go_f[g].wait();
    });
    std::future<bool> writes[3];
    for (uint32_t g = 1; g <= 2; ++g) {
      writes[g] = std::async(std::launch::async, [&core, g] {
        return change_settings(core, [g](Settings& s) { s.wait_secs = g; }).ok();
      });
      arrived[g].get_future().wait();  // numbered, copied and held before the next one starts
    }
    go[order.first].set_value();
    EXPECT_TRUE(writes[order.first].get()) << order.why;
    go[order.second].set_value();
    EXPECT_TRUE(writes[order.second].get()) << order.why;
    set_settings_save_hold_for_test({});
    EXPECT_EQ(on_disk(dir.path()).wait_secs, 2u) << order.why << ": the file holds an older change";
    EXPECT_EQ(setting(core, &Settings::wait_secs), 2u) << order.why;
  }
}

TEST_F(SharedSettings, ManyWritersAtOnceLeaveTheLastChangeOnDisk) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this] {
      for (int i = 0; i < kEach; ++i) {
        (void)change_settings(core_, [](Settings& s) {
          ++s.wait_secs;
          s.sleep_idle_min = static_cast<uint32_t>(s.wait_secs);
        });
      }
    });
  }
  for (std::thread& w : writers) w.join();
  const Settings file = on_disk(dir_.path());
  EXPECT_EQ(setting(core_, &Settings::wait_secs), uint64_t{kThreads * kEach});
  EXPECT_EQ(file.wait_secs, uint64_t{kThreads * kEach}) << "an older write landed after a newer one";
  EXPECT_EQ(file.sleep_idle_min, uint32_t{kThreads * kEach});
  EXPECT_EQ(core_.saved_generation, core_.settings_generation);
}

TEST_F(SharedSettings, AChangeThatFindsNothingToDoWritesNothing) {
  ASSERT_TRUE(save_config(dir_.path(), core_.settings).ok());
  ASSERT_TRUE(std::filesystem::remove(dir_.sub("config.json")));
  EXPECT_FALSE(change_settings_if(core_, [](Settings& s) { return s.mini; }));
  EXPECT_FALSE(std::filesystem::exists(dir_.sub("config.json"))) << "declined, yet written";
  EXPECT_EQ(core_.settings_generation, 0u);
  EXPECT_TRUE(change_settings_if(core_, [](Settings& s) {
    s.mini = true;
    return true;
  }));
  EXPECT_TRUE(on_disk(dir_.path()).mini);
}

TEST_F(SharedSettings, AFailedWriteIsReportedAndTheChangeKept) {
  // A plain file where the data folder should be: the write cannot succeed.
  TempDir other;
  ASSERT_TRUE(write_file_atomic(other.sub("f"), "x", 0600).ok());
  Core core(other.sub("f"), default_settings(), DecisionJournal{});
  EXPECT_FALSE(change_settings(core, [](Settings& s) { s.codex_wanted = true; }).ok());
  EXPECT_TRUE(setting(core, &Settings::codex_wanted));
}

TEST_F(SharedSettings, AnOlderChangeIsNotReportedSavedWhenTheNewerWriteThatWouldCarryItFailed) {
  // Change 1 waits before its write while change 2 is written first, into a
  // data folder that is briefly a plain file: that write fails. Change 1 then
  // writes into the folder restored; it must put its change on disk or report
  // failure, never pass for saved on the strength of the failed write.
  ASSERT_TRUE(save_config(dir_.path(), core_.settings).ok());
  std::promise<void> second_done;
  std::shared_future<void> second_written = second_done.get_future().share();
  set_settings_save_hold_for_test([second_written](uint64_t generation) {
    if (generation == 1) second_written.wait();
  });
  auto first = std::async(std::launch::async, [this] {
    return change_settings(core_, [](Settings& s) { s.wait_secs = 42; }).ok();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (setting(core_, &Settings::wait_secs) != 42 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string away = dir_.path() + ".away";
  std::filesystem::rename(dir_.path(), away);
  ASSERT_TRUE(write_file_atomic(dir_.path(), "not a folder", 0600).ok());
  EXPECT_FALSE(change_settings(core_, [](Settings& s) { s.mini = true; }).ok());
  std::filesystem::remove(dir_.path());
  std::filesystem::rename(away, dir_.path());
  second_done.set_value();

  const bool first_ok = first.get();
  set_settings_save_hold_for_test({});
  const Settings file = on_disk(dir_.path());
  EXPECT_TRUE(first_ok) << "its own write could succeed";
  EXPECT_EQ(file.wait_secs, 42u) << "reported saved, yet not on disk";
}

}  // namespace
}  // namespace velmora
