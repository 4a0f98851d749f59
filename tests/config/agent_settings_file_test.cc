#include "config/agent_settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace velmora {
namespace {

// The id of a process that has exited and been reaped.
pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(SettingsFile, AWriteRemovesTheTemporaryFilesOfKilledWrites) {
  for (const std::string file : {"settings.json", "hooks.json"}) {
    SCOPED_TRACE(file);
    TempDir tmp;
    const std::string target = tmp.sub(file);
    const std::string tmp_name = file + ".sorvane-tmp";
    const std::string dead = std::to_string(gone_pid());
    const struct {
      std::string name;
      bool removed;
    } rows[] = {
        {tmp_name + "." + dead + ".0", true},                        // a killed writer's
        {tmp_name + "." + std::to_string(::getpid()) + ".9", true},  // an earlier write of ours
        {tmp_name, true},                                            // the plain name
        {tmp_name + ".1." + "0", false},                             // init still runs: may be mid-write
        {tmp_name + "." + std::to_string(::getppid()) + ".3", false},  // a live writer
        {tmp_name + ".x.0", false},                                  // not a pid
        {tmp_name + "x", false},                                     // another name
        {"other.json.sorvane-tmp." + dead + ".0", false},            // another file's
        {file + ".velmora-backup-20250101-000000", false},           // a backup
    };
    for (const auto& row : rows) ASSERT_TRUE(write_file_atomic(tmp.sub(row.name), "{\"half\":", 0600).ok());
    const std::string dir_named = tmp_name + "." + dead + ".5";
    ASSERT_TRUE(ensure_dir(tmp.sub(dir_named), 0700).ok());

    ASSERT_TRUE(write_json_atomic(target, OJson{{"a", 1}}).ok());
    EXPECT_EQ(read_file(target).bytes, "{\n  \"a\": 1\n}\n");
    for (const auto& row : rows) EXPECT_EQ(exists(tmp.sub(row.name)), !row.removed) << row.name;
    EXPECT_TRUE(exists(tmp.sub(dir_named))) << "only files are removed";
  }
}

}  // namespace
}  // namespace velmora
