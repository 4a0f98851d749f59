#include "lib/path_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "proc/agent_cli.h"
#include "proc/run.h"
#include "proc/search_path.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(PathRepair, ReadsTheValueBetweenTheMarkers) {
  struct Case {
    const char* label;
    std::string output;
    std::optional<std::string> expected;
  };
  const std::string tail = ":/usr/local/bin:/h/.local/bin";
  const Case cases[] = {
      {"plain", "__SV__/a:/b__SV__", "/a:/b" + tail},
      {"banner before the marker", "Welcome!\nlast login\n__SV__/a__SV__", "/a" + tail},
      {"one marker only", "__SV__/a:/b", "/a:/b" + tail},
      {"no marker", "/a:/b", std::nullopt},
      {"no slash in the value", "__SV__nothing__SV__", std::nullopt},
      {"empty entry survives", "__SV__/a::/b__SV__", "/a::/b" + tail},
      {"present with a trailing slash", "__SV__/usr/local/bin/:/a__SV__", "/usr/local/bin/:/a:/h/.local/bin"},
      {"doubled slash still matches", "__SV__/usr//local/bin:/h/.local/bin__SV__", "/usr//local/bin:/h/.local/bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repaired_path(c.output, "/h"), c.expected) << c.label;
  }
}

TEST(PathRepair, ChoosesAnAbsoluteShell) {
  EnvGuard env({"SHELL"});
  env.set("SHELL", "/bin/bash");
  EXPECT_EQ(login_shell(), "/bin/bash");
  for (const char* bad : {"", "bash", "\xFF/bin/sh"}) {
    env.set("SHELL", bad);
    const std::string shell = login_shell();
    EXPECT_EQ(shell.front(), '/') << bad;
    EXPECT_NE(shell, bad);
  }
}

// The repair's outcome is process-wide: each test puts the inherited PATH back.
class RepairedPath : public ::testing::Test {
 protected:
  ~RepairedPath() override { end_path_repair(std::nullopt); }
};

// What a child started now sees as its PATH.
std::string child_path() {
  const auto out = run_command("sh", {"-c", "printf %s \"$PATH\""}, "/", 10);
  return out.ok() ? *out : "(failed: " + out.error() + ")";
}

TEST_F(RepairedPath, FailingShellLeavesPathAlone) {
  EnvGuard env({"SHELL", "PATH", "HOME"});
  TempDir dir;
  env.set("HOME", dir.path());
  env.set("PATH", "/usr/bin:/bin");
  env.set("SHELL", "/bin/false");
  start_path_repair();
  EXPECT_EQ(search_path(), "/usr/bin:/bin");
  EXPECT_EQ(child_path(), "/usr/bin:/bin");

  // A login shell that prints a banner first still yields its PATH.
  const std::string fake = dir.sub("fake-shell");
  std::ofstream(fake) << "#!/bin/sh\necho 'Hello from the profile'\nprintf '__SV__/opt/tools/bin:/usr/bin__SV__'\n";
  ::chmod(fake.c_str(), 0755);
  env.set("SHELL", fake);
  start_path_repair();
  const std::string want = "/opt/tools/bin:/usr/bin:/usr/local/bin:" + dir.path() + "/.local/bin";
  EXPECT_EQ(search_path(), want);
  EXPECT_EQ(child_path(), want) << "the child inherits the repaired PATH";
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin") << "the process's own environment is left alone";
}

TEST_F(RepairedPath, StartsWithoutWaitingAndChildrenWaitForTheAnswer) {
  // The profile goes on only once a flag exists, which this test makes after
  // the repair was started: a start that waited for the shell would run into
  // its time limit, and the children would get the inherited PATH.
  EnvGuard env({"SHELL", "PATH", "HOME"});
  TempDir dir;
  env.set("HOME", dir.path());
  env.set("PATH", "/usr/bin:/bin");
  const std::string flag = dir.sub("go");
  const std::string slow = dir.sub("slow-shell");
  std::ofstream(slow) << "#!/bin/sh\nwhile [ ! -e '" << flag << "' ]; do sleep 0.01; done\n"
                      << "printf '__SV__/opt/slow/bin:/usr/bin:/bin__SV__'\n";
  ::chmod(slow.c_str(), 0755);
  env.set("SHELL", slow);
  start_path_repair();
  std::ofstream(flag) << "";
  const std::string want = "/opt/slow/bin:/usr/bin:/bin:/usr/local/bin:" + dir.path() + "/.local/bin";
  EXPECT_EQ(child_path(), want);
  EXPECT_EQ(absolute_path_dirs().front(), "/opt/slow/bin") << "lookups of the agent CLIs use it too";
}

}  // namespace
}  // namespace velmora
