// Folding transcript lines into a timeline cache entry: a fixture transcript
// gives the expected entry, then the rules one line at a time.
#include "timeline/line_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeline/cache.h"
#include "util/json.h"

namespace velmora {
namespace {

// A whole second, so stamp(kT0) ends in ".000Z" and an offset such as kT0 + 1 shows only in the
// fraction.
constexpr int64_t kT0 = 1'750'000'000'000;  // 2025-06-15T15:06:40Z

// Builds a UTC time with exactly three digits of milliseconds. Adding 1000 keeps the leading
// zeros: for ms % 1000 == 7, "1007" loses its first character and leaves "007". This holds for
// times from zero up, since a negative remainder would break the padding.
std::string stamp(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// A line as Claude Code writes it: compact JSON, keys without blanks.
std::string line(OJson v) { return v.dump() + "\n"; }

// Members of extra go to the top level of the line and replace a member of the same name. The
// timestamp is set after them, so the line's own time wins over one in extra.
std::string user(int64_t ms, const OJson& content, OJson extra = OJson::object()) {
  OJson v = {{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}};
  for (auto& [k, x] : extra.items()) v[k] = x;
  v["timestamp"] = stamp(ms);
  return line(v);
}

// Same shape as user(), but both the outer type and the inner role say assistant. Tool calls
// travel in these lines, their results in user() lines.
std::string assistant(int64_t ms, const OJson& content, OJson extra = OJson::object()) {
  OJson v = {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", content}}}};
  for (auto& [k, x] : extra.items()) v[k] = x;
  v["timestamp"] = stamp(ms);
  return line(v);
}

// Gives the content of an assistant line: a list holding one call. Its id is the fixed "t1" that
// tool_result() refers to.
OJson tool_use(const std::string& name, OJson input) {
  // OJson::array is spelled out because a bare brace list can be read as an object when its
  // elements look like key and value pairs.
  return OJson::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", name}, {"input", std::move(input)}}});
}

// Gives the content for a user() line, since results come back under the user role. The error flag
// is written even when false, so cases can tell a failed result from a good one with the same
// text.
OJson tool_result(const std::string& text, bool error) {
  return OJson::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", text}, {"is_error", error}}});
}

// Folds the lines in order into one fresh entry, so identity, spans and goals carry over from line
// to line. A case that needs isolation passes a single line.
FileIdx scan(const std::vector<std::string>& lines) {
  FileIdx e;
  for (const std::string& l : lines) scan_transcript_line(e, l);
  return e;
}

// Keeps only the kind and text of each event, in entry order. Times are left out, so a test that
// cares about them has to look at e.events itself.
std::vector<std::pair<std::string, std::string>> events_of(const FileIdx& e) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Ev& ev : e.events) out.emplace_back(ev.k, ev.text);
  return out;
}

// One transcript runs through each kind of event and both title members. The title lines carry no
// time, so they may stand at either end without moving first or last.
TEST(TimelineLineScan, FixtureTranscriptGivesTheExpectedEntry) {
  // Only the first prompt gets the session id. The later lines without one must leave "s-1" in
  // place.
  const OJson head = {{"sessionId", "s-1"}, {"cwd", "/w/app"}, {"gitBranch", "main"}};
  const std::vector<std::string> lines = {
      line({{"type", "summary"}, {"customTitle", "  결제 버그  "}}),
      user(kT0, "고쳐 줘", head),
      assistant(kT0 + 1000, tool_use("TodoWrite", {{"todos",
                                                    {{{"content", "재현"}, {"status", "completed"}},
                                                     {{"activeForm", "고치는 중"}, {"status", "in_progress"}},
                                                     {{"content", "  "}}}}})),
      user(kT0 + 2000, tool_result("Exit code 1\nboom", true)),
      user(kT0 + 3000, tool_result("User rejected the edit", true)),
      user(kT0 + 4000, tool_result("fine", false)),
      assistant(kT0 + 5000, tool_use("AskUserQuestion", {{"questions", {{{"question", "어느 쪽?"}}}}})),
      user(kT0 + 6000, tool_result("User has answered your questions: \"어느 쪽?\"=\"왼쪽\"", false)),
      user(kT0 + 7000, "[Request interrupted by user]"),
      user(kT0 + 20 * 60'000, "<command-name>/review</command-name>\n<command-args>main</command-args>",
           {{"gitBranch", "fix"}, {"cwd", "/w/app/sub"}}),
      assistant(kT0 + 20 * 60'000 + 1, "oops", {{"isApiErrorMessage", true}}),
      line({{"type", "summary"}, {"aiTitle", "Fix the payment bug"}}),
  };
  const FileIdx e = scan(lines);
  EXPECT_EQ(e.sid, "s-1");
  EXPECT_EQ(e.cwd, "/w/app/sub");  // the latest prompt's folder
  // The command prompt at twenty minutes names "fix", which replaces the "main" of the first
  // prompt.
  EXPECT_EQ(e.branch, "fix");
  EXPECT_EQ(e.title, "결제 버그");
  EXPECT_EQ(e.ai_title, "Fix the payment bug");
  EXPECT_EQ(e.first, kT0);
  EXPECT_EQ(e.last, kT0 + 20 * 60'000 + 1);
  // Every timed line extends the running span, tool results included. From kT0 + 7000 to the
  // command at 1,200,000 ms is a gap of 1,193,000 ms, more than the 600,000 allowed, so a second
  // span begins.
  EXPECT_EQ(e.spans, (std::vector<std::pair<int64_t, int64_t>>{{kT0, kT0 + 7000},
                                                                {kT0 + 20 * 60'000, kT0 + 20 * 60'000 + 1}}));
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(events_of(e), (std::vector<P>{{"prompt", "고쳐 줘"},
                                          {"error", "Exit code 1\nboom"},
                                          {"question", "어느 쪽?"},
                                          {"answer", "\"어느 쪽?\"=\"왼쪽\""},
                                          {"stop", "중단"},
                                          {"prompt", "/review main"},
                                          {"error", "API: oops"}}));
  EXPECT_EQ(e.goals, (std::vector<Goal>{{"1", "재현", "completed"}, {"2", "고치는 중", "in_progress"}}));
  EXPECT_EQ(e.goals_at, kT0 + 1000);
  // An event takes the time of its own line, here the failed tool result two seconds in.
  EXPECT_EQ(e.events[1].ts, kT0 + 2000);
}

// Each entry is compared whole with a default one, so a row fails even if only a time or a span
// slips in. The sidechain row has a valid time and still must not set first.
TEST(TimelineLineScan, LinesThatYieldNothing) {
  const struct {
    const char* name;
    std::string line;
  } rows[] = {
      {"sidechain", user(kT0, "hi", {{"isSidechain", true}})},
      {"no timestamp", line({{"type", "user"}, {"message", {{"role", "user"}, {"content", "hi"}}}})},
      {"bad timestamp", line({{"type", "user"}, {"message", {{"role", "user"}, {"content", "hi"}}},
                              {"timestamp", "2025-13-01T00:00:00Z"}})},
      {"neither role", line({{"type", "progress"}, {"timestamp", stamp(kT0)}})},
  };
  for (const auto& row : rows) {
    const FileIdx e = scan({row.line});
    EXPECT_EQ(e, FileIdx{}) << row.name;
  }
}

// Each content is wrapped in a user line at the same time, so the text alone decides between a
// prompt, a stop and nothing.
TEST(TimelineLineScan, PromptTextsAndTheirKinds) {
  using P = std::pair<std::string, std::string>;
  // Limits worth knowing: 301 characters are cut to 300 plus an ellipsis, an image part is skipped
  // while the text parts around it are joined by a line feed, and a command name ends before the
  // next tag, so " /a <command-name>/b" gives "/a".
  const struct {
    OJson content;
    std::vector<P> want;
  } rows[] = {
      {"   \n\t", {}},
      {"[Request interrupted by user for tool use] and more", {{"stop", "중단"}}},
      {"<command-name>/x</command-name>", {{"prompt", "/x"}}},
      {"<command-name> /a <command-name>/b</command-name>", {{"prompt", "/a"}}},
      {"<system-reminder>x</system-reminder>", {}},
      {"Caveat: the messages below", {}},
      {"<bash-stdout>ls</bash-stdout>", {}},
      {OJson::array({{{"type", "text"}, {"text", "one"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "two"}}}),
       {{"prompt", "one\ntwo"}}},
      {std::string(301, 'p'), {{"prompt", std::string(300, 'p') + "…"}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(events_of(scan({user(kT0, row.content)})), row.want) << row.content.dump();
  }
  // Meta and compact-summary lines are the agent's, not the user's.
  EXPECT_TRUE(scan({user(kT0, "x", {{"isMeta", true}})}).events.empty());
  EXPECT_TRUE(scan({user(kT0, "x", {{"isCompactSummary", true}})}).events.empty());
}

// A refusal arrives as a failed tool result, just like a real failure. Only its wording tells them
// apart, so these phrases must be recognised or each refusal would show up as an error.
TEST(TimelineLineScan, ToolErrorsLeaveOutTheUsersOwnRefusals) {
  const char* refused[] = {
      "  The user doesn't want to proceed with this tool use.",
      "User rejected update to file",
      "Permission to use Bash has been denied",
      "사용자가 벨모라(Velmora) 앱에서 이 요청을 거절했어요. (Denied by the user in Velmora.)",
  };
  // The flag is true in every case here, so an empty event list can only come from the text. The
  // first phrase also has leading blanks.
  for (const char* text : refused) EXPECT_TRUE(scan({user(kT0, tool_result(text, true))}).events.empty()) << text;
  // Without the error flag a result never is an error.
  EXPECT_TRUE(scan({user(kT0, tool_result("Error: boom", false))}).events.empty());
  // The content of a result may be a list of parts instead of a string. The second part has no
  // type and its text still counts; the texts are joined with a line feed.
  const OJson parts = OJson::array({{{"type", "tool_result"},
                                     {"is_error", true},
                                     {"content", {{{"type", "text"}, {"text", "a"}}, {{"text", "b"}}}}}});
  EXPECT_EQ(events_of(scan({user(kT0, parts)})), (std::vector<std::pair<std::string, std::string>>{{"error", "a\nb"}}));
  // The lead-in phrase is removed wherever it occurs, not just at the start. It ends at its colon,
  // so the blanks on both sides of the second one remain and the trimmed text is "a  b" with two.
  const FileIdx twice = scan({user(kT0, tool_result(
      "User has answered your questions: a User has answered your questions: b", false))});
  ASSERT_EQ(twice.events.size(), 1u);
  EXPECT_EQ(twice.events[0].text, "a  b");
}

TEST(TimelineLineScan, TimeComesFromTheLastMarkAndSpansBreakAfterTenMinutes) {
  // The message itself quotes a timestamp mark; the line's own comes last.
  const FileIdx quoted = scan({user(kT0, "see \"timestamp\":\"2001-01-01T00:00:00Z\" here")});
  // Had the quoted mark been taken, this would be a time in 2001.
  EXPECT_EQ(quoted.first, kT0);
  // The gaps are 600,000 ms from a to b, which still joins, and 600,001 ms from b to c, which does
  // not. The last line lies before all the others.
  const FileIdx e = scan({user(kT0, "a"), user(kT0 + 600'000, "b"), user(kT0 + 1'200'001, "c"), user(kT0 - 5, "d")});
  // A line that goes back in time opens a span of its own and does not stretch an earlier one
  // backwards, so spans are in reading order, not sorted by time.
  EXPECT_EQ(e.spans, (std::vector<std::pair<int64_t, int64_t>>{
                         {kT0, kT0 + 600'000}, {kT0 + 1'200'001, kT0 + 1'200'001}, {kT0 - 5, kT0 - 5}}));
  // First and last are the smallest and largest times seen, whatever the order of the lines.
  EXPECT_EQ(e.first, kT0 - 5);
  EXPECT_EQ(e.last, kT0 + 1'200'001);
}

// Assistant lines are used on purpose: a prompt line replaces the folder even when one is known,
// as the fixture test shows.
TEST(TimelineLineScan, IdentityComesFromTheFirstLinesThatGiveIt) {
  FileIdx e;
  scan_transcript_line(e, assistant(kT0, "x", {{"sessionId", "first"}}));
  EXPECT_EQ(e.sid, "first");
  // Still no folder: the next line is read for its head too.
  scan_transcript_line(e, assistant(kT0, "x", {{"sessionId", "second"}, {"cwd", "/w"}}));
  // The head is read as a whole while the folder is missing, so the id is replaced along with it.
  EXPECT_EQ(e.sid, "second");
  EXPECT_EQ(e.cwd, "/w");
  scan_transcript_line(e, assistant(kT0, "x", {{"sessionId", "third"}, {"cwd", "/z"}}));
  // Id and folder are both known by now, so the third line's head no longer counts.
  EXPECT_EQ(e.sid, "second");
  // A head member of another type makes the head unreadable.
  FileIdx typed;
  // The id itself is a proper string, yet it is not kept, because the numeric cwd beside it voids
  // the whole head. The time does not depend on the head and is still recorded.
  scan_transcript_line(typed, assistant(kT0, "x", {{"sessionId", "s"}, {"cwd", 5}}));
  EXPECT_EQ(typed.sid, "");
  EXPECT_EQ(typed.first, kT0);
}

// Three tool families write the same goal list. In each of them the time of the goals moves on
// with a call, even one that changes no goal.
TEST(TimelineLineScan, GoalsFollowTheTaskAndPlanTools) {
  // TodoWrite: an element without text keeps its position.
  FileIdx todo = scan({assistant(kT0, tool_use("TodoWrite", {{"todos", {{{"content", "a"}}, {{"x", 1}},
                                                                       {{"content", "c"}, {"status", "done"}}}}}))});
  // The second element has no text and gives no goal, but the third keeps id "3". A missing status
  // reads as pending, and "done" is stored as completed.
  EXPECT_EQ(todo.goals, (std::vector<Goal>{{"1", "a", "pending"}, {"3", "c", "completed"}}));
  // An empty list is a real update: it clears the goals and moves their time.
  scan_transcript_line(todo, assistant(kT0 + 1, tool_use("TodoWrite", {{"todos", OJson::array()}})));
  EXPECT_TRUE(todo.goals.empty());
  EXPECT_EQ(todo.goals_at, kT0 + 1);

  // Tasks are numbered by creation; an update names them by number or text.
  FileIdx tasks = scan({assistant(kT0, tool_use("TaskCreate", {{"subject", "one"}})),
                        assistant(kT0, tool_use("TaskCreate", {{"description", "two"}})),
                        assistant(kT0, tool_use("TaskUpdate", {{"taskId", 2}, {"status", "done"}})),
                        assistant(kT0, tool_use("TaskUpdate", {{"taskId", "1"}, {"status", "deleted"}})),
                        assistant(kT0, tool_use("TaskCreate", {{"subject", "three"}}))});
  // Task 2 takes its text from the description and is completed by a numeric id; task 1 is deleted
  // by a string id. The next task is 3, because numbers are not given out again after a deletion.
  EXPECT_EQ(tasks.goals, (std::vector<Goal>{{"2", "two", "completed"}, {"3", "three", "pending"}}));
  EXPECT_EQ(tasks.goal_seq, 3u);
  // No task 7 exists, so the list stays as it is, but the time still moves.
  scan_transcript_line(tasks, assistant(kT0 + 9, tool_use("TaskUpdate", {{"taskId", 7}, {"status", "done"}})));
  EXPECT_EQ(tasks.goals.size(), 2u);
  EXPECT_EQ(tasks.goals_at, kT0 + 9);

  // update_plan: items, then advance, done and start.
  FileIdx plan = scan({assistant(kT0, tool_use("mcp__x__update_plan",
                                               {{"items", {{{"content", "a"}}, {{"content", "b"}}, {{"content", "c"}}}},
                                                {"advance", true}}))});
  // No item was in progress, so advance starts the first one. The tool is recognised although its
  // name has a prefix before update_plan.
  EXPECT_EQ(plan.goals[0].status, "in_progress");
  // Item numbers start at 1 and there are three items, so 0 and 5 are both out of range and
  // ignored.
  scan_transcript_line(plan, assistant(kT0 + 5, tool_use("update_plan", {{"done", {0, 5}}})));
  EXPECT_EQ(plan.goals[0].status, "in_progress");
  EXPECT_EQ(plan.goals_at, kT0 + 5);
  // Done and start act on the items they name, so item 2 may stay pending between a completed one
  // and a running one.
  scan_transcript_line(plan, assistant(kT0 + 6, tool_use("update_plan", {{"done", {1}}, {"start", 3}})));
  EXPECT_EQ(plan.goals, (std::vector<Goal>{{"1", "a", "completed"}, {"2", "b", "pending"}, {"3", "c", "in_progress"}}));
}

// Lines written by hand, not by a JSON writer: marks in any order, at the
// very end, cut short, or next to other quotes are found exactly where the
// raw bytes hold them.
TEST(TimelineLineScan, MarksAreFoundWhereverTheBytesHoldThem) {
  // The complete mark with its closing quote, so a row can put it anywhere in its line.
  const std::string ts = "\"timestamp\":\"" + stamp(kT0) + "\"";
  using P = std::pair<std::string, std::string>;
  const struct {
    const char* name;
    std::string line;
    std::vector<P> want;
  } rows[] = {
      {"type last, no line feed", "{\"message\":{\"role\":\"user\",\"content\":\"hi\"}," + ts + ",\"type\":\"user\"}",
       {{"prompt", "hi"}}},
      {"role cut at the end", "{\"type\":\"user\"," + ts + ",\"message\":{\"content\":\"hi\"},\"x\":\"role\":\"use", {}},
      {"quotes right before a mark", "{\"a\":\"\\\"\\\"\",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"q\"}," + ts + "}",
       {{"prompt", "q"}}},
      {"sidechain after the time", "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"hi\"}," + ts +
                                       ",\"isSidechain\":true}",
       {}},
      {"the last of two time marks", "{\"type\":\"user\",\"timestamp\":\"bad\",\"message\":{\"role\":\"user\",\"content\":\"t\"}," +
                                         ts + "}",
       {{"prompt", "t"}}},
      {"a time mark that starts inside another", "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"o\"},"
                                                 "\"timestamp\":\"timestamp\":\"" + stamp(kT0) + "\"}",
       {}},
      {"a plan tool by a longer name",
       "{\"type\":\"assistant\",\"isApiErrorMessage\":true,\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\","
       "\"text\":\"down\"},{\"type\":\"tool_use\",\"name\":\"mcp__p__update_plan\",\"input\":{\"items\":[{\"content\":\"g\"}]}}]}," +
           ts + "}",
       {{"error", "API: down"}}},
  };
  for (const auto& row : rows) {
    // No line feed is added to these rows, so the scan must also cope with a line that ends at its
    // last byte.
    const FileIdx e = scan({row.line});
    EXPECT_EQ(events_of(e), row.want) << row.name;
  }
  // Rows are picked by index here and below: 6 is the plan tool and 5 the overlapping time mark.
  // Inserting a row before them means changing both numbers.
  const FileIdx plan = scan({rows[6].line});
  EXPECT_EQ(plan.goals, (std::vector<Goal>{{"1", "g", "pending"}}));
  // A time mark that begins at the last quote of another is the line's last
  // one and gives its time (the line is no JSON, so it gives no prompt).
  EXPECT_EQ(scan({rows[5].line}).first, kT0);
}

// Prompt lines read the same whichever parser reads them: a repeated key
// counts with its last value, JSON beyond simdjson's numbers still reads, and
// text that is not JSON (or not UTF-8) yields nothing.
TEST(TimelineLineScan, PromptLinesReadLikeTheTreeParse) {
  const std::string ts = "\"timestamp\":\"" + stamp(kT0) + "\"";
  FileIdx twice;
  // Id and folder are set beforehand, so the new folder below can come only from the rule that a
  // prompt brings its own, not from filling a gap.
  twice.sid = "s";
  twice.cwd = "/first";
  // Keys repeat at three depths: the head, the message content, which changes from string to list,
  // and the text inside a part.
  scan_transcript_line(twice, "{\"type\":\"user\",\"cwd\":\"/a\",\"cwd\":\"/b\",\"gitBranch\":\"x\",\"gitBranch\":\"\","
                              "\"message\":{\"role\":\"user\",\"content\":\"one\",\"content\":[{\"type\":\"text\",\"text\":"
                              "\"two\",\"text\":\"three\"}]}," + ts + "}\n");
  EXPECT_EQ(twice.cwd, "/b");
  // The last value wins even when it is empty, so "x" must not survive.
  EXPECT_EQ(twice.branch, "");
  EXPECT_EQ(events_of(twice), (std::vector<std::pair<std::string, std::string>>{{"prompt", "three"}}));

  // Deeper than simdjson goes, and an integer wider than 64 bits.
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  // The number is 2^64 with three more digits behind it, too wide for any 64-bit integer. Neither
  // member matters to the prompt, which must still come through.
  const FileIdx big = scan({"{\"type\":\"user\",\"d\":" + deep + ",\"n\":18446744073709551616123,\"message\":{"
                            "\"role\":\"user\",\"content\":\"big\"}," + ts + "}\n"});
  EXPECT_EQ(events_of(big), (std::vector<std::pair<std::string, std::string>>{{"prompt", "big"}}));

  // In order: the closing brace is missing, a byte is not valid UTF-8, and text follows the
  // finished object.
  const std::string broken[] = {
      "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"cut\"}," + ts + "\n",
      "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"\xff\"}," + ts + "}\n",
      "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"x\"}," + ts + "} trailing\n",
  };
  for (const std::string& l : broken) {
    const FileIdx e = scan({l});
    EXPECT_TRUE(e.events.empty()) << l;
    EXPECT_EQ(e.first, kT0) << l;  // the time is taken before the parse
  }
}

TEST(TimelineLineScan, TitleLinesNeedNoTime) {
  // The line has neither type nor time. The numeric aiTitle is ignored by itself and does not
  // spoil the title next to it.
  const FileIdx e = scan({line({{"customTitle", std::string(130, 't')}, {"aiTitle", 3}})});
  // 130 characters are cut to 120, and the ellipsis is added on top of the limit.
  EXPECT_EQ(e.title, std::string(120, 't') + "…");
  EXPECT_EQ(e.ai_title, "");
  EXPECT_EQ(e.first, 0);
}

TEST(TimelineClipChars, TrimsThenCutsWholeCharacters) {
  // The leading blanks are gone before counting starts, so the limit of 3 covers "abc".
  EXPECT_EQ(clip_chars("  abcdef  ", 3), "abc…");
  EXPECT_EQ(clip_chars("abc", 3), "abc");
  // The limit counts characters: each of these takes three bytes in UTF-8, and none may be split.
  EXPECT_EQ(clip_chars("가나다라", 2), "가나…");
  // Only white space past the limit: the trimmed text fits whole.
  EXPECT_EQ(clip_chars("abc \u3000\n ", 3), "abc");
  // The cut falls after the first of two blanks. It is kept, since trimming applies to the whole
  // text and not to the cut piece.
  EXPECT_EQ(clip_chars("ab  c", 3), "ab …");
  // A byte that is not valid UTF-8 becomes one replacement character.
  EXPECT_EQ(clip_chars("\xff abc", 10), "\uFFFD abc");
  EXPECT_EQ(clip_chars(std::string(1 << 20, 'x') + " ", 4), "xxxx…");
}

}  // namespace
}  // namespace velmora
