// Every command the dispatcher knows is in the UI's contract under the same
// name with the same argument keys, and the keys declared beside the table
// are the ones the command's work actually reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "lib/commands.h"
#include "util/json.h"

namespace velmora::test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Json contract() {
  const std::string text = slurp(std::string(VELMORA_SOURCE_DIR) + "/ui/src/contract.json");
  Json j = Json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "ui/src/contract.json does not parse";
  return j;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(UiContract, EveryDispatcherCommandIsInTheContractWithItsArgumentKeys) {
  const Json c = contract();
  ASSERT_TRUE(c.contains("commands"));
  const auto names = command_names();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(c["commands"].contains(name)) << name << " is not in ui/src/contract.json";
    const std::vector<std::string>* declared = command_argument_keys(name);
    ASSERT_NE(declared, nullptr) << name << " has no argument keys in src/lib/command_keys.cc";
    const auto listed = c["commands"][name]["args"].get<std::vector<std::string>>();
    EXPECT_EQ(as_set(*declared), as_set(listed));
  }
}

// The keys a command's work reads, from its body in the command table's
// source: every a.<reader>("key") call.
TEST(UiContract, DeclaredKeysAreTheKeysTheCommandsRead) {
  // The table and every area's group file.
  std::string src;
  for (const auto& file : std::filesystem::directory_iterator(std::string(VELMORA_SOURCE_DIR) + "/src/lib")) {
    const std::string name = file.path().filename().string();
    if (name.starts_with("commands") && name.ends_with(".cc")) src += slurp(file.path().string()) + "\n";
  }
  const std::regex entry(R"re(\{"([a-z_]+)", \{M::k\w+, (\w+))re");
  int checked = 0;
  for (std::sregex_iterator it(src.begin(), src.end(), entry), end; it != end; ++it) {
    const std::string name = (*it)[1], fn = (*it)[2];
    SCOPED_TRACE(name);
    const std::regex head("Result<O?Json> " + fn + R"(\(CommandContext& ctx, const ArgReader&( a)?\) \{)");
    std::smatch m;
    if (!std::regex_search(src, m, head)) continue;  // its work lives elsewhere
    const auto start = static_cast<std::size_t>(m.position(0));
    const std::string body = src.substr(start, src.find("\n}\n", start) - start);
    std::set<std::string> read;
    const std::regex call(R"re(a\.\w+\("([A-Za-z]+)")re");
    for (std::sregex_iterator c(body.begin(), body.end(), call), e; c != e; ++c) read.insert((*c)[1]);
    const std::vector<std::string>* declared = command_argument_keys(name);
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(read, as_set(*declared));
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

TEST(UiContract, EventsAndShapesAreWellFormed) {
  const Json c = contract();
  for (const auto& [name, spec] : c["events"].items()) {
    EXPECT_TRUE(name.starts_with("rozid://") || name.starts_with("chat://") || name.starts_with("term://")) << name;
    EXPECT_TRUE(spec.contains("payload")) << name;
  }
  EXPECT_TRUE(c["events"].contains("rozid://state"));
  // The UI never calls these.
  EXPECT_FALSE(c["commands"].contains("refresh_vault"));
  EXPECT_FALSE(c["events"].contains("rozid://themes"));
}

}  // namespace
}  // namespace velmora::test
