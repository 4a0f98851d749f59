// The start-up hook refresh refuses to write anything while the app runs from
// a mount that vanishes, and tells that case from other failures to find its
// own path by the error's kind.
#include "hooks/refresh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings.h"
#include "core/core.h"
#include "hooks/hook_context.h"
#include "platform/self_exe.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(HookRefresh, RunningFromATemporaryMountWritesNoHooks) {
  TempDir home;
  EnvGuard env{"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR", "APPIMAGE", "XDG_DATA_HOME", "CODEX_HOME"};
  env.set("HOME", home.path());
  env.set("XDG_DATA_HOME", home.sub("data"));
  env.unset("CLAUDE_CONFIG_DIR");
  env.unset("TESSARK_CLAUDE_DIR");
  env.unset("CODEX_HOME");
  reset_hook_command_context_for_test();
  fs::create_directories(home.sub(".claude"));
  const std::string settings_json = home.sub(".claude/settings.json");

  Settings s;
  s.token = "0123456789abcdef0123456789abcdef";
  s.hooks_wanted = true;
  struct Row {
    const char* label;
    std::string exe;
    bool transient;
  } rows[] = {
      {"unpacked AppImage", "/tmp/.mount_velmoraQx1/usr/bin/velmora", true},
      {"installed", "/opt/velmora/velmora", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(settings_json);
    env.set("APPIMAGE", row.exe);
    const Result<std::string> own = own_executable_path();
    EXPECT_EQ(!own.ok() && own.kind() == ErrorKind::kTransientLocation, row.transient);
    if (row.transient) {
      EXPECT_EQ(own.error(), kTransientExeMessage);
    }
    Core core(home.sub("data"), s, JournalState{});
    refresh_claude_hooks(core);
    EXPECT_EQ(fs::exists(settings_json), !row.transient);
  }
}

}  // namespace
}  // namespace velmora
