// Skia's CPU painting is chosen only where no render node can be opened, and
// a value the user set stays whatever it is.
#include "platform/web_painting.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

TEST(WebPainting, OnlyAMachineWithoutARenderNodePaintsOnTheCpu) {
  struct Case {
    const char* name;
    bool folder;
    std::vector<std::string> nodes;
    bool lacks;
  };
  const Case cases[] = {
      {"no /dev/dri at all (a container, Xvfb in a VM)", false, {}, true},
      {"an empty /dev/dri", true, {}, true},
      {"a display controller without a render node", true, {"card0"}, true},
      {"a GPU's render node", true, {"card0", "renderD128"}, false},
      {"a second GPU's render node only", true, {"renderD129"}, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string dri = tmp.sub("dri");
    if (c.folder) std::filesystem::create_directories(dri);
    for (const std::string& node : c.nodes) write_text(dri + "/" + node, "");
    EXPECT_EQ(lacks_render_node(dri), c.lacks) << c.name;
  }
}

TEST(WebPainting, SetsTheVariableOnceAndKeepsTheUsersChoice) {
  EnvGuard env({kVariable});
  TempDir tmp;
  const std::string none = tmp.sub("no-dri");
  const std::string gpu = tmp.sub("dri");
  write_text(gpu + "/renderD128", "");

  env.unset(kVariable);
  prefer_cpu_painting_without_gpu(gpu);
  EXPECT_EQ(std::getenv(kVariable), nullptr) << "a GPU paints the page itself";
  prefer_cpu_painting_without_gpu(none);
  ASSERT_NE(std::getenv(kVariable), nullptr);
  EXPECT_STREQ(std::getenv(kVariable), "1");

  // The user asked for GPU painting (any value WebKit reads as off).
  env.set(kVariable, "0");
  prefer_cpu_painting_without_gpu(none);
  EXPECT_STREQ(std::getenv(kVariable), "0");
}

}  // namespace
}  // namespace velmora
