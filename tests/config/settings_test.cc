/*
 * Fixes the text form of the settings record from both sides: the exact bytes settings_to_json
 * writes, and the texts parse_settings accepts or refuses. Writer tests compare against a golden
 * file or search for fragments, while reader tests feed short JSON texts and look at single
 * fields. parse_settings_detailed also tells whether an identity value had to be drawn, which
 * happens when token, signKey and memberId are all missing. The last test covers
 * default_machine_name, which depends on environment variables and so runs under EnvGuard.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/env_guard.h"
#include "util/fs.h"

namespace velmora {
namespace {

// VELMORA_SOURCE_DIR has to be defined by the build as a string, since the fixture path is put
// together from it.
std::string fixture(const std::string& name) {
  const ReadOutcome r = read_file(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/config/" + name);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(r.kind, ReadOutcome::kOk) << name;
  return r.bytes;
}

TEST(SettingsWriter, FullRecordRoundTripsByteForByte) {
  const std::string golden = fixture("settings_full.json");
  auto parsed = parse_settings(golden);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Settings& s = *parsed;
  EXPECT_EQ(s.machine_name, "작업실 \"맥\"\\ \t\x01");
  // This is the largest 64-bit unsigned value, 2^64 - 1. A reader passing it through a double
  // would round it to 2^64, so it shows that integers stay integers.
  EXPECT_EQ(s.wait_secs, 18446744073709551615ull);
  ASSERT_TRUE(s.win.has_value());
  EXPECT_EQ((*s.win)[0], -10);
  ASSERT_TRUE(s.team.has_value());
  EXPECT_EQ(s.team->pins.at("b"), "pkB");
  EXPECT_EQ(settings_to_json(s), golden);
}

TEST(SettingsWriter, DefaultsWriteAllKeysInOrderWithFloatsAndNulls) {
  Settings s;
  // Fixed identities stand in for drawn ones, so the text is the same on each run.
  s.token = "t";
  s.sign_key = "k";
  s.member_id = "m";
  s.machine_name = "pc";
  const std::string text = settings_to_json(s);
  const char* keys[] = {"port", "token", "waitSecs", "waitV2", "notify", "notifyDone", "alwaysOnTop",
                        "mini", "budgetKrw", "budgetAlerted", "hooksWanted", "statuslineWanted",
                        "extraClaudeDirs", "hiddenClaudeDirs", "machineName", "themeId", "posterAuto",
                        "themeChosen", "memberId", "team", "phone", "sleepIdleMin", "guideSeen",
                        "quietUntil", "quietHours", "codexWanted", "signKey", "accountToken", "win",
                        "trayHintShown", "uiScale", "motion", "look", "autoUpdate"};
  std::size_t pos = 0;
  for (const char* k : keys) {
    // Each search starts at the previous match, so a key written too early is not found. The
    // newline, two spaces and opening quote tie the match to a whole top-level key: token cannot
    // match inside accountToken.
    const std::size_t at = text.find(std::string("\n  \"") + k + "\": ", pos);
    ASSERT_NE(at, std::string::npos) << k;
    pos = at;
  }
  EXPECT_NE(text.find("\"budgetKrw\": 0.0,"), std::string::npos);
  EXPECT_NE(text.find("\"uiScale\": 1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"team\": null,\n  \"phone\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"extraClaudeDirs\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"win\": null,"), std::string::npos);
  EXPECT_EQ(text.front(), '{');
  // The record ends at its closing brace, with no newline after it.
  EXPECT_EQ(text.substr(text.size() - 2), "\n}");
}

// The field is a double, so 50000 read as an integer comes back out as 50000.0 and the written
// form does not depend on how the number was typed.
TEST(SettingsWriter, BudgetGivenAsIntegerIsWrittenAsFloat) {
  auto s = parse_settings(R"({"budgetKrw": 50000, "token": "0123456789abcdef"})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->budget_krw, 50000.0);
  EXPECT_NE(settings_to_json(*s).find("\"budgetKrw\": 50000.0,"), std::string::npos);
}

struct RefusalCase {
  const char* label;
  const char* text;
};

TEST(SettingsReader, RefusesWhatIsNotExactlyTheRecord) {
  // Many rows sit one step past a limit: 65536 for 16 bits, 4294967296 for 32 bits, 2147483648 for
  // signed 32 bits. 1e2 equals 100 but is refused for an integer field. The array form has 34
  // places, one for each key, so 35 elements are too many. A key that would be ignored must still
  // hold well-formed JSON.
  const RefusalCase cases[] = {
      {"empty text", ""},
      {"white space only", " \n\t"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"a string at the top", "\"x\""},
      {"port 65536", R"({"port": 65536})"},
      {"port -1", R"({"port": -1})"},
      {"port 1.5", R"({"port": 1.5})"},
      {"port 1e2", R"({"port": 1e2})"},
      {"port null", R"({"port": null})"},
      {"port as text", R"({"port": "47821"})"},
      {"sleepIdleMin over 32 bits", R"({"sleepIdleMin": 4294967296})"},
      {"quietUntil over 64 bits", R"({"quietUntil": 18446744073709551616})"},
      {"quietHours element over 16 bits", R"({"quietHours": [1, 65536]})"},
      {"boolean as number", R"({"notify": 1})"},
      {"text null", R"({"token": null})"},
      {"list with a number", R"({"extraClaudeDirs": ["/a", 2]})"},
      {"win with three numbers", R"({"win": [1, 2, 3]})"},
      {"win with five numbers", R"({"win": [1, 2, 3, 4, 5]})"},
      {"win beyond 32 bits", R"({"win": [1, 2, 3, 2147483648]})"},
      {"repeated top-level key", R"({"port": 1, "port": 2})"},
      {"repeated key inside team", R"({"team": {"relay": "a", "relay": "b"}})"},
      {"repeated key inside phone", R"({"phone": {"push": "a", "push": "b"}})"},
      {"team as text", R"({"team": "x"})"},
      {"pins value not text", R"({"team": {"pins": {"a": 1}}})"},
      {"phone created negative", R"({"phone": {"created": -5}})"},
      {"garbage after the record", "{} x"},
      {"second record", "{}{}"},
      {"unknown key with broken value", R"({"other": [1,}, "port": 1})"},
      {"35 elements in array form",
       "[47821,\"t\",0,true,true,false,false,false,0,\"\",false,false,[],[],\"m\",\"t\",true,false,"
       "\"m\",null,null,0,false,0,[],false,\"k\",\"\",null,false,1,\"auto\",\"game\",true,1]"},
      {"invalid UTF-8 inside a string", "{\"machineName\": \"\xC3\x28\"}"},
      {"team array too long", R"({"team": ["", "", "", false, "", "", {}, [], [], 1]})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_settings(c.text).ok()) << c.label;
  }
}

TEST(SettingsReader, AcceptsOtherOrdersUnknownKeysAndShortForms) {
  {
    // The unknown key x appears twice and is still accepted, so the ban on repeated keys covers
    // known fields only. Its value is skipped and not written back.
    auto s = parse_settings("{\"look\": \"soft\", \"port\": 1, \"x\": {\"a\": [1, {\"b\": null}]}, \"x\": 3}\n");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->port, 1);
    EXPECT_EQ(s->look, "soft");
    EXPECT_EQ(settings_to_json(*s).find("\"x\""), std::string::npos);
  }
  {
    // In array form an element's place selects the field, in the order the writer uses; port comes
    // first. Fields past the end take their defaults, and the token is drawn.
    auto s = parse_settings("[47821]");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->port, 47821);
    EXPECT_EQ(s->token.size(), 32u);
    EXPECT_EQ(s->theme_id, "fantasy-rozid");
  }
  {
    auto s = parse_settings(R"({"team": {}, "phone": null, "win": [-1, -2, 3, 4]})");
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s->team.has_value());
    // An empty object means a team that is present with default fields, which differs from null,
    // meaning no team.
    EXPECT_EQ(*s->team, TeamCfg{});
    EXPECT_FALSE(s->phone.has_value());
    EXPECT_EQ((*s->win)[1], -2);
  }
  {
    // pins is a map with free keys, so a repeated key is no error here: the later value replaces
    // the earlier one, unlike for the named fields of team.
    auto s = parse_settings(R"({"team": {"pins": {"m": "old", "m": "new"}}})");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->team->pins.at("m"), "new");
  }
  {
    // The array form works for nested records too: the second place is code in both, and the
    // places left out keep their defaults.
    auto s = parse_settings(R"({"team": ["https://r", "SV1.x"], "phone": ["VP1.y"]})");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->team->code, "SV1.x");
    EXPECT_EQ(s->phone->code, "VP1.y");
    EXPECT_FALSE(s->phone->approve);
  }
  {
    // For an optional record, a missing key and null give the same result; a plain field such as
    // port refuses null.
    auto missing = parse_settings("{}");
    auto null_team = parse_settings(R"({"team": null})");
    ASSERT_TRUE(missing.ok() && null_team.ok());
    EXPECT_FALSE(missing->team.has_value());
    EXPECT_FALSE(null_team->team.has_value());
  }
}

TEST(SettingsReader, EmptyObjectDrawsFreshIdentities) {
  auto a = parse_settings_detailed("{}");
  // The second parse of the same text shows that values are drawn anew for each call and are not
  // fixed defaults.
  auto b = parse_settings_detailed("{}");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->drew_identity);
  EXPECT_EQ(a->settings.token.size(), 32u);
  EXPECT_EQ(a->settings.sign_key.size(), 32u);
  EXPECT_EQ(a->settings.member_id.size(), 24u);
  EXPECT_NE(a->settings.token, b->settings.token);
  EXPECT_NE(a->settings.token, a->settings.sign_key);
  EXPECT_EQ(a->settings.token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // One-character identities pass here, so the parser sets no minimum length; load_config is what
  // turns down a short token.
  auto full = parse_settings_detailed(R"({"token": "t", "signKey": "k", "memberId": "m"})");
  ASSERT_TRUE(full.ok());
  EXPECT_FALSE(full->drew_identity);
}

TEST(SettingsReader, ErrorNamesLineAndColumn) {
  // The stray bracket stands after the first newline, so the reported line must be counted from 1.
  auto r = parse_settings("{\n  \"port\": ]\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("line 2"), std::string::npos) << r.error();
}

TEST(MachineName, FollowsTheEnvironmentThenTheSystem) {
  // The environment belongs to the whole process, so both variables changed below are named to the
  // guard.
  EnvGuard env({"COMPUTERNAME", "HOSTNAME"});
  env.set("COMPUTERNAME", "  작업 PC  ");
  env.set("HOSTNAME", "from-hostname");
  // The value is returned with its outer spaces; blankness is tested without trimming the result.
  EXPECT_EQ(default_machine_name(), "  작업 PC  ");

  env.unset("COMPUTERNAME");
  EXPECT_EQ(default_machine_name(), "from-hostname");

  // A blank COMPUTERNAME goes to the system, not to HOSTNAME.
  env.set("COMPUTERNAME", "   ");
  // The system's name differs between machines, so the test can only say what it is not.
  const std::string name = default_machine_name();
  EXPECT_NE(name, "from-hostname");
  EXPECT_FALSE(name.empty());

  // Bytes that are not UTF-8 count as if the variable were unset, so HOSTNAME is next; a blank
  // value, by contrast, skips it.
  env.set("COMPUTERNAME", "\xFF\xFE");
  EXPECT_EQ(default_machine_name(), "from-hostname");
}

}  // namespace
}  // namespace velmora
