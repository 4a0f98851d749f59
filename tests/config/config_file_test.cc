/*
 * Runs load_config and save_config on real files in a temporary folder and checks what is left on
 * disk as well as what is returned. A test usually seeds data/config.json through put, loads or
 * saves the data folder, then inspects the result with get, broken_copies and mode_of. The note
 * about a damaged file is state that outlasts a single load, so it is drained before a load whose
 * note matters. Settings found on disk are compared with those in memory, because identities are
 * drawn at random and must not differ between the two.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string config_path(const TempDir& d) { return d.sub("data/config.json"); }

void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // ASSERT_TRUE compiles only in a function returning void, and on failure it returns from put
  // alone; the calling test runs on, already marked as failed.
  ASSERT_TRUE(write_file_atomic(path, bytes, 0644).ok());
}

std::string get(const std::string& path) { return read_file(path).bytes; }

// The data folder must exist by now, since directory_iterator throws on a missing path; call this
// after put or a load.
std::vector<std::string> broken_copies(const TempDir& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d.sub("data"))) {
    // rfind with start 0 can match only at the beginning, so this is a prefix test; config.json
    // itself lacks the suffix and is not counted.
    if (e.path().filename().string().rfind("config.json.broken-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

mode_t mode_of(const std::string& path) {
  // Zeroed first, so a failed stat gives mode 0, which equals neither 0600 nor 0700 and makes the
  // comparison fail.
  struct stat st{};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  return st.st_mode & 0777;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // Takes out a note that an earlier test in the same process may have left.
  void SetUp() override { take_broken_config_note(); }
  TempDir dir;
};

TEST_F(ConfigFileTest, MissingFileCreatesFolderAndPrivateDefaults) {
  const Settings s = load_config(dir.sub("data"));
  const std::string text = get(config_path(dir));
  auto reread = parse_settings(text);
  ASSERT_TRUE(reread.ok());
  // The token is random, so equality shows that the returned settings are the very ones saved.
  EXPECT_EQ(*reread, s);
  EXPECT_EQ(mode_of(config_path(dir)), 0600u);
  EXPECT_EQ(mode_of(dir.sub("data")), 0700u);
  EXPECT_TRUE(broken_copies(dir).empty());
  EXPECT_FALSE(take_broken_config_note().has_value());
  EXPECT_FALSE(fs::exists(config_path(dir) + ".tmp"));
}

TEST_F(ConfigFileTest, BlankFileIsReplacedWithoutACopy) {
  // White space alone holds nothing worth keeping, so it is handled like a missing file and raises
  // no note.
  put(config_path(dir), " \n\t\n");
  const Settings s = load_config(dir.sub("data"));
  EXPECT_EQ(s.token.size(), 32u);
  EXPECT_TRUE(broken_copies(dir).empty());
  EXPECT_FALSE(take_broken_config_note().has_value());
  EXPECT_TRUE(parse_settings(get(config_path(dir))).ok());
}

TEST_F(ConfigFileTest, DamagedFilesAreCopiedAsideByteForByte) {
  struct Case {
    const char* label;
    std::string bytes;
  };
  // The 15-byte token is sound JSON and is turned down only for its length; sixteen bytes is the
  // shortest length accepted in the tests here.
  const Case cases[] = {
      {"not JSON", "{\"port\": "},
      {"wrong type", R"({"port": "x", "token": "0123456789abcdef"})"},
      {"token of 15 bytes", R"({"token": "0123456789abcde"})"},
      {"invalid UTF-8", "{\"machineName\": \"\xC3\x28\", \"token\": \"0123456789abcdef\"}"},
      {"invalid UTF-8 outside strings", "\xFF\xFE{}"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps the count of copies at exactly one.
    TempDir d;
    const std::string path = config_path(d);
    put(path, c.bytes);
    take_broken_config_note();
    const Settings s = load_config(d.sub("data"));
    EXPECT_EQ(s.token.size(), 32u) << c.label;
    const auto copies = broken_copies(d);
    ASSERT_EQ(copies.size(), 1u) << c.label;
    EXPECT_EQ(get(copies[0]), c.bytes) << c.label;
    EXPECT_EQ(mode_of(copies[0]), 0600u) << c.label;
    const auto note = take_broken_config_note();
    ASSERT_TRUE(note.has_value()) << c.label;
    EXPECT_EQ(*note, copies[0]) << c.label;
    auto now = parse_settings(get(path));
    ASSERT_TRUE(now.ok()) << c.label;
    EXPECT_EQ(*now, s) << c.label;
  }
}

TEST_F(ConfigFileTest, DamagedFileThatCannotBeCopiedAsideStaysInPlace) {
  const std::string damaged = "{\"port\": ";
  put(config_path(dir), damaged);
  // A folder in the place of every copy name the next seconds can give makes
  // the copy's rename fail.
  const int64_t now = now_ms();
  // k runs from 0 to 4, so the names of the current second and the four after it are taken, and
  // the load may cross a second boundary without finding a free one.
  for (int k = 0; k < 5; ++k) {
    fs::create_directories(config_path(dir) + ".broken-" + local_time_text(now + k * 1000, "%Y%m%d-%H%M%S") + "/x");
  }
  const Settings s = load_config(dir.sub("data"));
  EXPECT_EQ(s.token.size(), 32u);  // the run goes on with defaults in memory
  EXPECT_EQ(get(config_path(dir)), damaged);
  EXPECT_FALSE(take_broken_config_note().has_value()) << "the notice would name a copy that is not there";
}

TEST_F(ConfigFileTest, TokenOfSixteenBytesIsAccepted) {
  // All three identity values are present, so nothing has to be drawn and the load has no reason
  // to write.
  const std::string text = R"({"token": "0123456789abcdef", "signKey": "k", "memberId": "m"})";
  put(config_path(dir), text);
  const Settings s = load_config(dir.sub("data"));
  EXPECT_EQ(s.token, "0123456789abcdef");
  EXPECT_EQ(get(config_path(dir)), text);  // sound and complete: not rewritten
  EXPECT_TRUE(broken_copies(dir).empty());
}

TEST_F(ConfigFileTest, UnreadableFileIsNeverOverwritten) {
  // A folder in the file's place reads with EISDIR, a failure other than "missing".
  fs::create_directories(config_path(dir));
  put(config_path(dir) + "/keep", "x");
  const Settings s = load_config(dir.sub("data"));
  EXPECT_EQ(s.token.size(), 32u);
  EXPECT_TRUE(fs::is_directory(config_path(dir)));
  EXPECT_EQ(get(config_path(dir) + "/keep"), "x");
  EXPECT_FALSE(take_broken_config_note().has_value());
}

// Each load applies one migration and saves it, so the second load starts from the first one's
// result. The first turns waitV2 on and resets waitSecs from 600 to 0; the second copies the
// top-level memberId into the team and fills its signSeed.
TEST_F(ConfigFileTest, MigrationsApplyOneAtATime) {
  put(config_path(dir),
      R"({"token": "0123456789abcdef", "signKey": "k", "memberId": "top", "waitV2": false,)"
      R"( "waitSecs": 600, "team": {"memberId": "", "signSeed": ""}})");
  Settings s = load_config(dir.sub("data"));
  EXPECT_EQ(s.wait_secs, 0u);
  EXPECT_TRUE(s.wait_v2);
  EXPECT_EQ(s.team->sign_seed, "");  // the team fix waits for the next load
  EXPECT_EQ(*parse_settings(get(config_path(dir))), s);

  s = load_config(dir.sub("data"));
  EXPECT_EQ(s.team->member_id, "top");
  EXPECT_EQ(s.team->sign_seed.size(), 44u);
  EXPECT_EQ(*parse_settings(get(config_path(dir))), s);
}

TEST_F(ConfigFileTest, MissingIdentityIsSavedAtOnce) {
  // The signKey word appears inside the team record; the top-level memberId
  // is still missing and must reach the disk so every reader agrees on it.
  put(config_path(dir),
      R"({"token": "0123456789abcdef", "team": {"memberId": "x", "signSeed": "y", "relay": "\"signKey\""}})");
  const Settings s = load_config(dir.sub("data"));
  const auto on_disk = parse_settings(get(config_path(dir)));
  ASSERT_TRUE(on_disk.ok());
  // If drawn values stayed in memory only, the next load would draw others and these comparisons
  // would fail.
  EXPECT_EQ(on_disk->member_id, s.member_id);
  EXPECT_EQ(on_disk->sign_key, s.sign_key);
}

TEST_F(ConfigFileTest, SaveIsPrivateAndLeavesNoTemporaryFile) {
  // With a mask such as 077, a file requested with wider rights would still end up as 0600.
  // Clearing the mask leaves the mode to save_config; it is process-wide, so it is put back right
  // after the save.
  const mode_t old = ::umask(0);
  Settings s = default_settings();
  s.port = 50000;
  EXPECT_TRUE(save_config(dir.sub("data"), s).ok());
  ::umask(old);
  EXPECT_EQ(mode_of(config_path(dir)), 0600u);
  EXPECT_FALSE(fs::exists(config_path(dir) + ".tmp"));
  EXPECT_EQ(get(config_path(dir)), settings_to_json(s));
}

TEST_F(ConfigFileTest, FailedSaveKeepsTheOldFile) {
  Settings s = default_settings();
  ASSERT_TRUE(save_config(dir.sub("data"), s).ok());
  const std::string before = get(config_path(dir));
  fs::create_directories(config_path(dir) + ".tmp/blocker");  // the temporary name is taken by a folder
  // The new port makes the record differ, so an overwrite would show in the byte comparison below.
  s.port = 1;
  EXPECT_FALSE(save_config(dir.sub("data"), s).ok());
  EXPECT_EQ(get(config_path(dir)), before);
}

TEST(BrokenConfigNotice, NamesTheCopy) {
  EXPECT_EQ(broken_config_notice("/d/config.json.broken-20260101-000000"),
            "설정 파일이 깨져 있어 새로 만들었어요 — 벨모라 계정·팀·폰 연결을 다시 해 주세요(옛 파일: "
            "/d/config.json.broken-20260101-000000)");
}

}  // namespace
}  // namespace velmora
