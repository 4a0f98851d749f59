/*
 * Checks the helpers that shorten text, flatten it to one line, summarise a tool's input, read a
 * timestamp and recognise injected text. The tests are independent tables of inputs and exact
 * results, with a label or the input itself printed for a failing row. Lengths are counted in
 * characters, not bytes, which the Korean rows show. The helpers under test report bad input
 * through their result, such as 0 for an unreadable time, so the rows cover malformed input in the
 * same way as good input.
 */
#include "rozid/text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Here n counts pieces, not bytes, and 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The added tail does not count towards the limit. The text "가나다라" has 4 characters in 12 bytes,
// so a limit of 2 keeps "가나" and reports 2 dropped. A byte that is not valid UTF-8 becomes U+FFFD,
// the bytes EF BF BD.
TEST(TextHelpers, ClipTextCountsCharactersAndNamesWhatWasDropped) {
  struct Row {
    const char* label;
    std::string text;
    std::size_t limit;
    std::string want;
  };
  const Row rows[] = {
      {"83 of 80", repeat("a", 83), 80, repeat("a", 80) + "\n… (3자 더)"},
      {"exactly the limit stays", repeat("a", 80), 80, repeat("a", 80)},
      {"Korean counts per character, not byte", "가나다라", 2, "가나\n… (2자 더)"},
      {"20,001 of 20,000", repeat("x", 20001), 20000, repeat("x", 20000) + "\n… (1자 더)"},
      {"nothing is trimmed", "  a  ", 5, "  a  "},
      {"invalid bytes are repaired, not split", std::string("ab\xff"), 80, "ab\xEF\xBF\xBD"},
  };
  for (const auto& r : rows) EXPECT_EQ(clip_text(r.text, r.limit), r.want) << r.label;
}

// White space is joined and trimmed before the cut: "가  나  다" becomes the 5 characters "가 나 다",
// and a limit of 3 leaves "가 나" plus the ellipsis. The ellipsis comes on top of the limit, and
// text that fits exactly gets none.
TEST(TextHelpers, OneLineJoinsWhiteSpaceRunsAndCuts) {
  struct Row {
    const char* label;
    std::string text;
    std::size_t limit;
    std::string want;
  };
  const Row rows[] = {
      {"blanks, line feeds and tabs", "   a\n\nb\tc   ", 240, "a b c"},
      {"300 letters", repeat("a", 300), 240, repeat("a", 240) + "…"},
      {"only white space", " \n\t ", 240, ""},
      {"ideographic space is white space", "가\u3000나", 240, "가 나"},
      {"cut counts the joined text", "가  나  다", 3, "가 나…"},
      {"limit exactly", "abc", 3, "abc"},
  };
  for (const auto& r : rows) EXPECT_EQ(one_line(r.text, r.limit), r.want) << r.label;
}

// The tool name decides which key is shown. A value that is missing or not text makes the file
// tools try notebook_path, and if nothing fits, the whole input is shown as compact JSON with its
// keys in input order. An empty text still counts as found, so it gives "" and not the JSON.
TEST(TextHelpers, SummarizeToolInputPicksTheTellingValue) {
  struct Row {
    const char* label;
    const char* tool;
    const char* input;
    std::string want;
  };
  const Row rows[] = {
      {"Bash command", "Bash", R"({"command":"ls\n  -la","description":"x"})", "ls -la"},
      {"PowerShell command", "PowerShell", R"({"command":"Get-Item ."})", "Get-Item ."},
      {"Edit file", "Edit", R"({"old_string":"a","file_path":"/w/a.rs"})", "/w/a.rs"},
      {"NotebookEdit falls back to notebook_path", "NotebookEdit",
       R"({"notebook_path":"/w/n.ipynb"})", "/w/n.ipynb"},
      {"Read with a non-text path falls back to notebook_path", "Read",
       R"({"file_path":3,"notebook_path":"/w/n"})", "/w/n"},
      {"Grep pattern", "Grep", R"({"pattern":"fn main","path":"/w"})", "fn main"},
      {"WebFetch url", "WebFetch", R"({"url":"https://x.test","prompt":"p"})", "https://x.test"},
      {"WebSearch query", "WebSearch", R"({"query":"rust mutex"})", "rust mutex"},
      {"empty chosen text", "Bash", R"({"command":""})", ""},
      {"missing key: compact JSON in line order", "Bash", R"({"z":1, "a":[true, null]})",
       R"({"z":1,"a":[true,null]})"},
      {"unknown tool", "Task", R"({"prompt":"go","b":2})", R"({"prompt":"go","b":2})"},
      {"names are case-sensitive", "bash", R"({"command":"ls"})", R"({"command":"ls"})"},
      {"missing input", "Bash", "null", "null"},
      {"input that is not an object", "Read", R"("x")", R"("x")"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(summarize_tool_input(r.tool, OJson::parse(r.input)), r.want) << r.label;
  }
  // The chosen value is cut as well: 300 letters come back as 240 and an ellipsis.
  const std::string long_cmd = R"({"command":")" + repeat("a", 300) + R"("})";
  EXPECT_EQ(summarize_tool_input("Bash", OJson::parse(long_cmd)), repeat("a", 240) + "…");
}

// The result is unsigned milliseconds since 1970, with 0 for anything unreadable, so a time before
// the epoch gives 0 too. An offset is subtracted to reach UTC: 03:04:05+09:00 is 9 hours, or
// 32400000 ms, earlier than 03:04:05Z, hence 1704164645000 - 32400000 = 1704132245000. Extra
// fraction digits are cut off, not rounded, so .6789999 stays 678.
TEST(TextHelpers, TimestampReadsRfc3339OrGivesZero) {
  struct Row {
    const char* label;
    const char* line;
    uint64_t want;
  };
  const Row rows[] = {
      {"UTC with millis", R"({"timestamp":"2024-01-02T03:04:05.678Z"})", 1704164645678},
      {"no fraction", R"({"timestamp":"2024-01-02T03:04:05Z"})", 1704164645000},
      {"sub-millisecond digits dropped", R"({"timestamp":"2024-01-02T03:04:05.6789999Z"})",
       1704164645678},
      {"one fraction digit", R"({"timestamp":"2024-01-02T03:04:05.5Z"})", 1704164645500},
      {"offset", R"({"timestamp":"2024-01-02T03:04:05+09:00"})", 1704132245000},
      {"lower-case t and z", R"({"timestamp":"2024-01-02t03:04:05z"})", 1704164645000},
      {"leap day", R"({"timestamp":"2024-02-29T23:59:59Z"})", 1709251199000},
      {"no leap day in 2023", R"({"timestamp":"2023-02-29T00:00:00Z"})", 0},
      {"no zone", R"({"timestamp":"2024-01-02T03:04:05"})", 0},
      {"date only", R"({"timestamp":"2024-01-02"})", 0},
      {"trailing junk", R"({"timestamp":"2024-01-02T03:04:05Zx"})", 0},
      {"hour 24", R"({"timestamp":"2024-01-02T24:00:00Z"})", 0},
      {"before the epoch", R"({"timestamp":"1969-12-31T23:59:59Z"})", 0},
      {"not a text", R"({"timestamp":1704164645})", 0},
      {"missing", R"({"type":"user"})", 0},
      {"not an object", R"(["2024-01-02T03:04:05Z"])", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(timestamp_ms(OJson::parse(r.line)), r.want) << r.label;
}

// A marker counts at the start of the text, after optional white space; "<command-x>" in the
// middle of a sentence does not. Matching is case-sensitive.
TEST(TextHelpers, InjectedBlocksAreRecognisedAfterLeadingSpace) {
  struct Row {
    const char* text;
    bool claude;
    bool codex;
  };
  const Row rows[] = {
      {"<command-name>/clear</command-name>", true, false},
      {"\n  <local-command-stdout>ok</local-command-stdout>", true, false},
      {"<system-reminder>x", true, false},
      {"Caveat: the messages below", true, false},
      {"<task-notification>", true, false},
      {" \n<environment_context>", false, true},
      {"<user_instructions>", false, true},
      {"<permissions instructions>", false, true},
      {"# AGENTS.md instructions", false, true},
      {"<INSTRUCTIONS>", false, true},
      {"<turn_aborted>", false, true},
      {"<user_shell_command>", false, true},
      {"please fix <command-x>", false, false},
      {"caveat: lower case", false, false},
      {"", false, false},
  };
  // Both checks run on each row, so a marker of one format is also shown not to match the other.
  // No row expects both to be true.
  for (const auto& r : rows) {
    EXPECT_EQ(is_claude_injected(r.text), r.claude) << r.text;
    EXPECT_EQ(is_codex_injected(r.text), r.codex) << r.text;
  }
}

}  // namespace
}  // namespace velmora
