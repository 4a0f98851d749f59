/*
 * Checks how typed arguments are read out of a command's JSON and how command names are looked up.
 * An ArgReader takes the command name and the parsed arguments, and its readers return either a
 * value or an error. Most error texts are compared in full, so a change of wording in the reader
 * has to be made here too.
 */
#include "lib/args.h"

#include <gtest/gtest.h>

#include "lib/commands.h"

namespace velmora {
namespace {

TEST(ArgReader, ReadsTypedArgumentsWithTheBridgesWording) {
  struct Case {
    const char* label;
    const char* args;
    std::string expected;  // "" = accepted
  };
  const std::string pre = "invalid args `reqId` for command `decide`: ";
  const Case cases[] = {
      {"missing key", R"({})", pre + "command decide missing required key reqId"},
      {"negative", R"({"reqId": -1})", pre + "invalid value: integer `-1`, expected u64"},
      {"fraction", R"({"reqId": 1.5})", pre + "invalid type: floating point `1.5`, expected u64"},
      {"string", R"({"reqId": "7"})", pre + "invalid type: string \"7\", expected u64"},
      {"null", R"({"reqId": null})", pre + "invalid type: null, expected u64"},
      {"largest", R"({"reqId": 18446744073709551615})", ""},
      {"extra members are ignored", R"({"reqId": 3, "zzz": [1]})", ""},
  };
  for (const auto& c : cases) {
    ArgReader a("decide", Json::parse(c.args));
    const auto r = a.uint("reqId", 64);
    // Success becomes the empty string, so one comparison covers both outcomes, and a row that
    // should fail but is accepted shows up as well.
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.expected) << c.label;
    if (!r.ok()) {
      EXPECT_EQ(r.kind(), ErrorKind::kInvalid) << c.label;
    }
  }
  // The second argument is a width in bits: 70000 is above 65535, the largest 16-bit value, so the
  // error names u16.
  ArgReader narrow("term_resize", Json::parse(R"({"cols": 70000})"));
  EXPECT_EQ(narrow.uint("cols", 16).error(),
            "invalid args `cols` for command `term_resize`: invalid value: integer `70000`, expected u16");
}

TEST(ArgReader, ValuesPassedOnKeepTheCallersKeyOrder) {
  // Neither pair of keys is in alphabetical order, so sorting them anywhere on the way would
  // change the text.
  const std::string answers = R"({"Which file?":"b.txt","Also delete?":{"zone":1,"age":2}})";
  ArgReader a("answer_question", parse_ordered_or_discarded(R"({"reqId":1,"answers":)" + answers + "}"));
  EXPECT_EQ(dump_compact(*a.object("answers")), answers);
  EXPECT_EQ(dump_compact(*a.any("answers")), answers);
}

TEST(ArgReader, OptionalArgumentsTakeNullAndMissingAlike) {
  ArgReader a("chat_open", Json::parse(R"({"fork": null, "account": "work"})"));
  EXPECT_FALSE(a.opt_boolean("fork")->has_value());
  EXPECT_FALSE(a.opt_boolean("resume")->has_value());
  EXPECT_EQ(a.opt_text("account")->value(), "work");
  // A present value of the wrong type is an error and is not treated as absent.
  ArgReader bad("chat_open", Json::parse(R"({"fork": 1})"));
  EXPECT_FALSE(bad.opt_boolean("fork").ok());
}

TEST(ArgReader, DecisionWordsAsStringOrUnitObject) {
  const std::vector<std::string> words = {"allow", "deny", "always", "answer"};
  EXPECT_EQ(*ArgReader("decide", Json::parse(R"({"decision": "deny"})")).variant("decision", words), "deny");
  EXPECT_EQ(*ArgReader("decide", Json::parse(R"({"decision": {"deny": null}})")).variant("decision", words), "deny");
  const auto unknown = ArgReader("decide", Json::parse(R"({"decision": "maybe"})")).variant("decision", words);
  EXPECT_EQ(unknown.error(),
            "invalid args `decision` for command `decide`: unknown variant `maybe`, expected one of `allow`, "
            "`deny`, `always`, `answer`");
  // The object form needs null beside the word: a known word with the payload 1 is refused.
  EXPECT_FALSE(ArgReader("decide", Json::parse(R"({"decision": {"deny": 1}})")).variant("decision", words).ok());
}

TEST(CommandTable, NamesMatchExactly) {
  EXPECT_TRUE(command_mode("decide").has_value());
  EXPECT_EQ(*command_mode("get_diary"), CommandMode::kAsync);
  EXPECT_EQ(*command_mode("get_state"), CommandMode::kMain);
  // The last two are prefixes of get_state, so a lookup by prefix would fail here.
  for (const char* name : {"Decide", "decide ", "get", "get_stat"}) {
    EXPECT_FALSE(command_mode(name).has_value()) << name;
  }
  EXPECT_EQ(command_not_found("Decide").text, "Command Decide not found");
  EXPECT_EQ(command_not_found("Decide").kind, ErrorKind::kNotFound);
}

}  // namespace
}  // namespace velmora
