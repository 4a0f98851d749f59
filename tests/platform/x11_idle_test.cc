// The X11 idle time through the desktop module, on a private display.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/idle_clock.h"
#include "support/desktop_session.h"
#include "support/env_guard.h"
#include "support/leak_check.h"

namespace velmora {
namespace {

TEST(X11Idle, CountsFromTheLastInputAndResetsOnAKey) {
  // The idle query loads the desktop module into this process.
  test::skip_leak_check_at_exit();
  test::DesktopSession desk(/*with_wm=*/false);
  ASSERT_TRUE(desk.error().empty()) << desk.error();
  EnvGuard env({"DISPLAY"});
  env.set("DISPLAY", desk.display());
  ASSERT_EQ(desk.run({"/usr/bin/xdotool", "mousemove", "5", "5"}).code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  const auto before = x11_idle_seconds();
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 2u);
  ASSERT_EQ(desk.run({"/usr/bin/xdotool", "key", "shift"}).code, 0);
  // A query opens a connection of its own; with the whole suite running, one
  // has come back empty once: it is asked again, briefly.
  std::optional<uint64_t> after;
  for (int i = 0; i < 10 && !after; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = x11_idle_seconds();
  }
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, 0u);

  env.unset("DISPLAY");
  EXPECT_FALSE(x11_idle_seconds().has_value());
}

}  // namespace
}  // namespace velmora
