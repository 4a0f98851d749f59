// Texts a hook body puts into a session record are bounded: with the token,
// anyone can post names of a megabyte, and every record is copied and sent to
// the UI on each later event.
#include <gtest/gtest.h>

#include <future>

#include "rozid/labels.h"
#include "server/server_fixture.h"
#include "util/utf8.h"

namespace velmora::test {
namespace {

// n repetitions of a three-byte Hangul syllable, so a byte limit falls inside
// a character unless the cut is UTF-8-safe.
std::string hangul(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "가";
  return s;
}

// The longest string anywhere in the value, in bytes.
std::size_t longest_text(const Json& v) {
  std::size_t best = 0;
  if (v.is_string()) return v.get_ref<const std::string&>().size();
  if (v.is_structured()) {
    for (const auto& item : v) best = std::max(best, longest_text(item));
  }
  return best;
}

class HookLimitsTest : public ServerTest {};

TEST_F(HookLimitsTest, MegabyteNamesAreClippedInGetState) {
  start();
  const std::string huge_tool = hangul(350'000);  // about 1 MiB
  const std::string sid = "s-" + hangul(20'000);
  const std::string cwd = "/w/" + hangul(20'000);
  const std::string agent = "claude@" + std::string(300, 'a');
  const auto event = [&](const std::string& name, const std::string& extra) {
    return R"({"hook_event_name":")" + name + R"(","session_id":")" + sid + R"(","cwd":")" + cwd +
           R"(","tool_name":")" + huge_tool + R"(","tool_input":{"n":1})" + extra + "}";
  };

  ASSERT_TRUE(post(event("PreToolUse", ""), agent).ok());
  ASSERT_TRUE(post(event("PreToolUse", R"(,"agent_id":")" + hangul(20'000) + R"(","agent_type":")" +
                                           hangul(20'000) + "\""),
                   agent)
                  .ok());
  auto held = std::async(std::launch::async, [&] { return post(event("PermissionRequest", ""), agent); });
  ASSERT_TRUE(eventually([&] { return has_waiter(1); }));

  const Json state = Json::parse(get_state(core_));
  ASSERT_EQ(state["adventurers"].size(), 1u) << "the same clipped id names the same session";
  const Json& s = state["adventurers"][0];
  const std::string clipped_tool = hangul(kMaxHookNameBytes / 3);
  EXPECT_EQ(s["id"], "s-" + hangul((kMaxHookNameBytes - 2) / 3));
  EXPECT_EQ(s["tool"], clipped_tool);
  EXPECT_EQ(s["account"], std::string(kMaxHookNameBytes, 'a'));
  EXPECT_EQ(s["cwd"], "/w/" + hangul((kMaxHookFolderBytes - 3) / 3));
  EXPECT_LE(s["name"].get<std::string>().size(), kMaxHookNameBytes);
  ASSERT_EQ(s["companions"].size(), 1u);
  EXPECT_EQ(s["companions"][0]["id"], hangul(kMaxHookNameBytes / 3));
  EXPECT_EQ(s["companions"][0]["kind"], hangul(kMaxHookNameBytes / 3));
  EXPECT_EQ(s["companions"][0]["tool"], clipped_tool);
  ASSERT_EQ(s["pending"].size(), 1u);
  EXPECT_EQ(s["pending"][0]["tool"], clipped_tool);
  EXPECT_LE(longest_text(state), kMaxHookFolderBytes);
  const std::string text = get_state(core_);
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a cut split a character";

  // The agent's next event names the tool as it did before: it still finds
  // and closes the held request.
  ASSERT_TRUE(post(event("PostToolUse", ""), agent).ok());
  auto res = held.get();
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->body, "");
  ASSERT_EQ(journal_size(), 1u);
  EXPECT_EQ(journal()[0].result.value_or(""), "allow");
}

}  // namespace
}  // namespace velmora::test
