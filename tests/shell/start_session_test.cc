// Opening a session in a terminal: a fake terminal program on PATH records
// the working folder and argument vector it was started with.
#include "shell/start_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "shell/hook_commands.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class StartSessionTest : public ::testing::Test {
 protected:
  StartSessionTest() {
    env.set("PATH", tmp.sub("bin"));
    env.set("SHELL", tmp.sub("bin/my-shell"));
    fake("my-shell", "exit 0\n");
  }

  void fake(const std::string& name, const std::string& body) {
    const std::string path = tmp.sub("bin/" + name);
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  // A terminal that writes down where and how it was started.
  void recording_terminal(const std::string& name) {
    fake(name, "pwd -P > '" + tmp.sub("cwd") + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                   tmp.sub("args") + "'\n");
  }

  std::string recorded(const std::string& what) { return read_file(tmp.sub(what)).bytes; }

  TempDir tmp;
  EnvGuard env{"PATH", "SHELL"};
};

TEST_F(StartSessionTest, TheFolderIsTheWorkingDirectoryAndNeverPartOfACommand) {
  recording_terminal("x-terminal-emulator");
  recording_terminal("xterm");  // later in the order: not used
  const std::string dir = tmp.sub("a'b &c $(touch pwned)");
  fs::create_directories(dir);
  const Status s = start_session(dir);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(recorded("cwd"), dir + "\n");
  EXPECT_EQ(recorded("args"), "-e\n" + tmp.sub("bin/my-shell") + "\n-lc\nexec claude\n");
  EXPECT_FALSE(fs::exists(tmp.sub("pwned")));
  EXPECT_FALSE(fs::exists(dir + "/pwned"));
}

TEST_F(StartSessionTest, EmulatorsAreTriedInOrderWithTheirOwnOptions) {
  struct Row {
    const char* name;
    std::vector<std::string> before;  // the options before the shell; "@" is the folder
  };
  const Row rows[] = {
      {"xterm", {"-e"}},
      {"xfce4-terminal", {"--working-directory=@", "-x"}},
      {"konsole", {"--workdir", "@", "-e"}},
      {"gnome-terminal", {"--working-directory=@", "--"}},
      {"x-terminal-emulator", {"-e"}},
  };
  // Each row adds a terminal earlier in the order, which then wins.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    recording_terminal(r.name);
    ASSERT_TRUE(start_session(tmp.path()).ok());
    std::string expected;
    for (std::string o : r.before) {
      if (const auto at = o.find('@'); at != std::string::npos) o.replace(at, 1, tmp.path());
      expected += o + "\n";
    }
    EXPECT_EQ(recorded("args"), expected + tmp.sub("bin/my-shell") + "\n-lc\nexec claude\n");
  }
}

TEST_F(StartSessionTest, Failures) {
  write_text(tmp.sub("a-file"), "x");
  EXPECT_EQ(start_session(tmp.sub("a-file")).error(), kNoFolderMessage);
  EXPECT_EQ(start_session(tmp.sub("missing")).error(), kNoFolderMessage);
  EXPECT_EQ(start_session(tmp.path()).error(), kNoTerminalMessage);

  // A terminal that cannot be started at all: the system's reason.
  write_text(tmp.sub("bin/xterm"), "#!/no/such/interpreter\n");
  ::chmod(tmp.sub("bin/xterm").c_str(), 0755);
  EXPECT_EQ(start_session(tmp.path()).error(), std::string(kTerminalFailedPrefix) + "No such file or directory");

  // A terminal that gives up at once: its first 160 characters of complaint.
  fake("xterm", "printf '  %s\\n' 'Xt error: Can'\"'\"'t open display' " + std::string(300, 'x') + " >&2\nexit 1\n");
  const Status failed = start_session(tmp.path());
  ASSERT_FALSE(failed.ok());
  const std::string text = failed.error();
  EXPECT_TRUE(text.starts_with(std::string(kTerminalFailedPrefix) + "Xt error: Can't open display")) << text;
  EXPECT_EQ(text.size(), std::string(kTerminalFailedPrefix).size() + 160);

  // A terminal only in a relative PATH entry is never run.
  env.set("PATH", "bin");
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  EXPECT_EQ(start_session(tmp.path()).error(), kNoTerminalMessage);
  fs::current_path(before);
}

}  // namespace
}  // namespace velmora
