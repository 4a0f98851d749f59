// Which executable the hooks name: a build folder's binary defers to a real
// installed copy in ~/.local, and to nothing that only looks like one.
#include "platform/self_exe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(HookExecutable, ABuildFolderBinaryNamesOnlyARealInstalledCopy) {
  // Inside the build folder: /tmp may be a tmpfs, which counts as transient.
  std::string tmpl = std::string(VELMORA_BUILD_DIR) + "/self-exe-test-XXXXXX";
  // mkdtemp writes the final name over the X characters in place, so root is copied only
  // afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string root = tmpl;
  const auto file = [&](const std::string& rel, mode_t mode) {
    const std::string p = root + "/" + rel;
    write_text(p, "x");
    ::chmod(p.c_str(), mode);
    return p;
  };
  // The CMakeCache.txt beside a binary is what marks its folder as a build folder here; the
  // installed copy has none.
  const std::string build_exe = file("build/velmora", 0755);
  file("build/CMakeCache.txt", 0644);
  const std::string other_build_exe = file("other-build/velmora", 0755);
  file("other-build/CMakeCache.txt", 0644);
  const std::string installed = file("home/.local/lib/velmora/velmora", 0755);
  const std::string not_executable = file("home/.local/lib/plain/velmora", 0644);
  const std::string home = root + "/home";
  const std::string link = home + "/.local/bin/velmora";
  // Clears the previous row's link first, since create_symlink fails on an existing name;
  // fs::remove takes away the link and not its target. A relative target resolves from the link's
  // folder, so "../lib/velmora/velmora" under home/.local/bin leads to
  // home/.local/lib/velmora/velmora, the installed file.
  const auto link_to = [&](const std::string& target) {
    fs::remove(link);
    if (target.empty()) return;
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(target, link);
  };

  // `own` is the running binary and `want` the path the hooks should name. Where the installed
  // copy wins, that is the resolved file and not the link.
  struct Row {
    const char* why;
    std::string own;
    std::string link_target;  // "" for no link
    std::optional<std::string> home;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no copy installed", build_exe, "", home, build_exe},
      {"the copy make install made", build_exe, "../lib/velmora/velmora", home, installed},
      {"a link into another build folder", build_exe, other_build_exe, home, build_exe},
      {"a link to a file that does not run", build_exe, not_executable, home, build_exe},
      {"a dangling link", build_exe, root + "/gone/velmora", home, build_exe},
      {"a link back to this very binary", build_exe, build_exe, home, build_exe},
      {"no home folder", build_exe, "../lib/velmora/velmora", std::nullopt, build_exe},
      {"an installed copy names itself", installed, "../lib/velmora/velmora", home, installed},
      {"a binary outside any build folder", not_executable, "../lib/velmora/velmora", home, not_executable},
  };
  for (const Row& row : rows) {
    link_to(row.link_target);
    EXPECT_EQ(choose_hook_executable(row.own, row.home), row.want) << row.why;
  }
  // The error code overload does not throw on a file system error, so a failed clean-up cannot
  // fail the test.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace velmora
