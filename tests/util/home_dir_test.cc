/*
 * Checks that the home directory follows HOME when it has a value and otherwise comes from the
 * account database, while the shell ignores SHELL.
 */
#include "util/home_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/env_guard.h"

namespace velmora {
namespace {

TEST(HomeDir, HomeWinsWhenSetElseBothComeFromTheAccountDatabase) {
  const passwd* pw = ::getpwuid(::getuid());  // the test is the only thread asking
  ASSERT_NE(pw, nullptr);
  // getpwuid returns storage that a later call may overwrite, so both fields are copied before the
  // functions under test run.
  const std::string db_home = pw->pw_dir;
  const std::string db_shell = pw->pw_shell;
  EnvGuard env({"HOME", "SHELL"});
  env.set("HOME", "/somewhere/else");
  env.set("SHELL", "/bin/nothing");
  EXPECT_EQ(home_dir(), "/somewhere/else");
  EXPECT_EQ(account_shell(), db_shell) << "the login shell comes from the account database alone";
  const char* const home_values[] = {"", nullptr};  // empty, then unset
  for (const char* empty_or_unset : home_values) {
    if (empty_or_unset) {
      env.set("HOME", empty_or_unset);
    } else {
      env.unset("HOME");
    }
    EXPECT_EQ(home_dir(), db_home);
  }
}

}  // namespace
}  // namespace velmora
