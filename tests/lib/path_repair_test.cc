#include "lib/path_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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

TEST(PathRepair, FailingShellLeavesPathAlone) {
  EnvGuard env({"SHELL", "PATH", "HOME"});
  TempDir dir;
  env.set("HOME", dir.path());
  env.set("PATH", "/usr/bin:/bin");
  env.set("SHELL", "/bin/false");
  repair_path();
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");

  // A login shell that prints a banner first still yields its PATH.
  const std::string fake = dir.sub("fake-shell");
  std::ofstream(fake) << "#!/bin/sh\necho 'Hello from the profile'\nprintf '__SV__/opt/tools/bin:/usr/bin__SV__'\n";
  ::chmod(fake.c_str(), 0755);
  env.set("SHELL", fake);
  repair_path();
  EXPECT_EQ(std::string(std::getenv("PATH")),
            "/opt/tools/bin:/usr/bin:/usr/local/bin:" + dir.path() + "/.local/bin");
}

}  // namespace
}  // namespace velmora
