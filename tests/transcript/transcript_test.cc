// Finding and reading one session's record file: id checks that keep every
// lookup inside the agents' folders, the 4 MiB tail, the 400-message cap and
// the cheap unchanged answer.
#include "transcript/transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/core.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "transcript/date_folders.h"
#include "transcript/file_tail.h"
#include "transcript/locate.h"
#include "transcript/transcript_commands.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// One user line of a Claude Code transcript with the given prompt.
std::string claude_user_line(const std::string& text) {
  // The key order matters: parentUuid comes first, and the five-mebibyte test tells prompt lines
  // from noise by the third character of the line.
  return OJson{{"parentUuid", nullptr},
               {"type", "user"},
               {"message", {{"role", "user"}, {"content", text}}},
               {"timestamp", "2025-03-01T10:00:00.000Z"}}
             .dump() +
         "\n";
}

// Bookkeeping lines the agent writes between the messages.
std::string claude_noise_line() { return R"({"type":"queue-operation","operation":"enqueue"})" "\n"; }

// The same user message in Codex form, wrapped in a response_item with a list of content blocks.
std::string codex_user_line(const std::string& text) {
  return OJson{{"timestamp", "2025-03-01T10:00:00.000Z"},
               {"type", "response_item"},
               {"payload",
                {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}}}}
             .dump() +
         "\n";
}

// The first line of a rollout. Its payload id is what identifies the session when the file name
// does not contain it.
std::string codex_meta_line(const std::string& id) {
  return OJson{{"timestamp", "2025-03-01T10:00:00.000Z"},
               {"type", "session_meta"},
               {"payload", {{"id", id}, {"cwd", "/w"}}}}
             .dump() +
         "\n";
}

// Gives each test two Claude folders and one Codex folder under a temporary folder, so the order
// of the search can be tested without touching real records.
class TranscriptFiles : public ::testing::Test {
 protected:
  TranscriptFiles() : env_({"CODEX_HOME", "HOME"}) {
    env_.set("HOME", tmp_.sub("home"));
    env_.set("CODEX_HOME", codex());
    fs::create_directories(codex());
  }
  std::string claude(int n = 1) const { return tmp_.sub("claude" + std::to_string(n)); }
  std::string codex() const { return tmp_.sub("codex"); }
  // Claude records lie one project folder below `projects`. The project name cannot be told from
  // the id, so a lookup has to go through the project folders.
  std::string transcript(const std::string& id, int n = 1, const std::string& project = "-w") const {
    return claude(n) + "/projects/" + project + "/" + id + ".jsonl";
  }
  // Searches Claude folder 1, then 2, then Codex. `known` is the file size the caller saw last;
  // without it the file is read in any case.
  Result<Transcript> load(const std::string& id, std::optional<uint64_t> known = std::nullopt) {
    return load_transcript_from({claude(1), claude(2)}, codex(), id, known);
  }

  TempDir tmp_;
  EnvGuard env_;
};

TEST_F(TranscriptFiles, IdsThatCouldNameAPathAreNotFoundWithoutAnyLookup) {
  // Files exist exactly where a careless join of these ids would land.
  write_text(claude(1) + "/projects/-w/a/b.jsonl", claude_user_line("inside a folder"));
  // Joining "../secret" to the project folder -w would climb one level and reach this file.
  write_text(claude(1) + "/projects/secret.jsonl", claude_user_line("one level up"));
  // The id "x.y" names a file that really exists in the right place, so its refusal must come from
  // the characters of the id, not from a failed search.
  write_text(claude(1) + "/projects/-w/x.y.jsonl", claude_user_line("dotted"));
  // The non-ASCII id is longer than the 8 characters Codex ids need, so its length cannot be the
  // reason it is refused.
  struct Row {
    const char* label;
    std::string id;
  } rows[] = {{"slash", "a/b"},          {"parent folder", "../secret"}, {"dot", "x.y"},
              {"empty", ""},             {"non-ASCII letter", "세션abcdefgh"}, {"space", "a b"},
              {"backslash", "a\\b"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const auto t = load(r.id);
    ASSERT_FALSE(t.ok());
    // A malformed id gets the same answer as an unknown one, so callers have one error to handle.
    EXPECT_EQ(t.error(), kTranscriptNotFound);
    // Both finders must refuse the id themselves, since they can be called without going through
    // load_transcript_from.
    EXPECT_FALSE(find_claude_transcript({claude(1)}, r.id).has_value());
    EXPECT_FALSE(find_codex_rollout_in(codex(), r.id).has_value());
  }
}

TEST_F(TranscriptFiles, CommandAnswersTheNotFoundSentenceForASlashId) {
  Core core(tmp_.sub("data"), Settings{}, JournalState{});
  // The command takes its Claude folders from this cache. Putting claude(1) there makes the file
  // written next reachable by a careless join, so not found means the id was refused.
  core.claude_dir_cache.replace({ClaudeDir{"기본", claude(1), "claude", false}});
  write_text(claude(1) + "/projects/-w/a/b.jsonl", claude_user_line("inside a folder"));
  test::RecordingAppHandle app;
  const auto r = get_transcript_command(core, app, "a/b", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kTranscriptNotFound);
}

TEST_F(TranscriptFiles, ClaudeFoldersAreSearchedInOrderAndWinOverCodex) {
  const std::string id = "5f1c2d3e-0000-4000-8000-000000000001";
  // The record lies in the second Claude folder and under another project name, while a Codex
  // rollout has the same id. Finding it shows that the search passes the first folder and stops
  // before Codex.
  write_text(transcript(id, 2, "-other"), claude_user_line("second folder"));
  write_text(codex() + "/sessions/2025/03/01/rollout-2025-03-01T10-00-00-" + id + ".jsonl",
             codex_meta_line(id) + codex_user_line("codex copy"));
  auto t = load(id);
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_EQ(t->messages.size(), 1u);
  EXPECT_EQ(t->messages[0].text, "second folder");

  // The same id now exists in the first folder too. The next load must switch to it, so the place
  // found earlier must not be remembered.
  write_text(transcript(id, 1), claude_user_line("first folder"));
  t = load(id);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->messages[0].text, "first folder");
}

TEST_F(TranscriptFiles, CodexRolloutsAreFoundByNameOrByTheirFirstLineInRecentDays) {
  // This rollout lies in a folder from January 2024. A file name that ends in the id is found
  // however old its folder is.
  const std::string by_name = "019a0000-aaaa-7000-8000-000000000001";
  write_text(codex() + "/sessions/2024/01/09/rollout-2024-01-09T08-00-00-" + by_name + ".jsonl",
             codex_meta_line(by_name) + codex_user_line("found by name"));
  auto t = load(by_name);
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_EQ(t->messages.size(), 1u);
  EXPECT_EQ(t->messages[0].text, "found by name");

  // A rollout named before its id was known: found only in today's or yesterday's folder.
  const std::string recent = "019a0000-bbbb-7000-8000-000000000002";
  const std::string old_id = "019a0000-cccc-7000-8000-000000000003";
  const std::string root = codex() + "/sessions";
  // The file name does not contain the id, so it can only be matched by the id on its first line.
  // That is done for yesterday's folder but not for the one two days back.
  write_text(local_day_folder(root, now_ms(), 1) + "/rollout-unnamed-1.jsonl",
             codex_meta_line(recent) + codex_user_line("found by first line"));
  write_text(local_day_folder(root, now_ms(), 2) + "/rollout-unnamed-2.jsonl",
             codex_meta_line(old_id) + codex_user_line("too old"));
  t = load(recent);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->messages.at(0).text, "found by first line");
  EXPECT_FALSE(load(old_id).ok());

  // Codex ids are at least 8 characters; Claude ids have no minimum.
  write_text(root + "/2024/01/09/rollout-x-abc1234.jsonl", codex_meta_line("abc1234") + codex_user_line("short"));
  // "abc1234" has seven characters, one too few for Codex, and is refused although both the file
  // name and the first line match it.
  EXPECT_FALSE(load("abc1234").ok());
  write_text(transcript("abc"), claude_user_line("short claude id"));
  EXPECT_TRUE(load("abc").ok());
}

TEST_F(TranscriptFiles, AFiveMebibyteTranscriptGivesItsTailTruncatedWithTheFullSize) {
  const std::string id = "big";
  // 20 KiB prompts: fewer than 400 messages fit in 4 MiB, so only the cut truncates.
  std::string text;
  int lines = 0;
  while (text.size() < 5u * 1024 * 1024) {
    // Each prompt takes a little over 20,000 bytes, so 4 MiB hold at most 209 of them, and even
    // the whole file stays below the cap of 400 messages.
    const std::string prompt = "line " + std::to_string(lines++) + " " + std::string(20000, 'x');
    text += claude_user_line(prompt) + claude_noise_line();
  }
  write_text(transcript(id), text);
  const auto t = load(id);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_TRUE(t->truncated);
  EXPECT_FALSE(t->unchanged);
  // The size is that of the whole file, not of the tail; a caller passes it back as the known size
  // on its next poll.
  EXPECT_EQ(t->size, text.size());
  ASSERT_FALSE(t->messages.empty());
  EXPECT_LT(t->messages.size(), 400u);
  // Every whole line that starts inside the last 4 MiB is there, newest last.
  const std::size_t tail_start = text.size() - kTranscriptTailBytes;
  // The tail most likely starts inside a line, and that partial line is dropped. The first line
  // that counts begins after the next line feed.
  const std::size_t first_whole = text.find('\n', tail_start) + 1;
  int expected = 0;
  // Counts the prompt lines: they start with {"p from parentUuid, the noise lines with {"t from
  // type. The loop ends because the text ends in a line feed, which puts p at text.size(); without
  // it, npos + 1 would wrap to 0 and start over.
  for (std::size_t p = first_whole; p < text.size(); p = text.find('\n', p) + 1) expected += text[p + 2] == 'p';
  EXPECT_EQ(static_cast<int>(t->messages.size()), expected);
  // `lines` was raised after each use, so the last prompt written carries the number lines - 1.
  EXPECT_TRUE(t->messages.back().text.starts_with("line " + std::to_string(lines - 1) + " "));
}

TEST_F(TranscriptFiles, ExactlyFourMebibytesIsReadWholeAndALineWithoutBreaksGivesNothing) {
  std::string text = claude_user_line("first");
  // Fills up with one line of spaces so that, with its line feed, the file has exactly the limit.
  // That line gives no message, and a file of this size must still be read whole.
  text += std::string(kTranscriptTailBytes - text.size() - 1, ' ') + "\n";
  ASSERT_EQ(text.size(), kTranscriptTailBytes);
  write_text(transcript("exact"), text);
  auto t = load("exact");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_FALSE(t->truncated);
  ASSERT_EQ(t->messages.size(), 1u);
  EXPECT_EQ(t->messages[0].text, "first");

  // The file is 10 bytes over the limit and has no line feed, so the tail contains no whole line.
  // The answer is an empty, truncated transcript, not an error.
  write_text(transcript("oneline"), std::string(kTranscriptTailBytes + 10, 'z'));
  t = load("oneline");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_TRUE(t->truncated);
  EXPECT_TRUE(t->messages.empty());
}

TEST_F(TranscriptFiles, AKnownSizeThatStillMatchesAnswersUnchanged) {
  const std::string text = claude_user_line("hello") + claude_user_line("again");
  write_text(transcript("poll"), text);
  // When the known size equals the file size, the answer carries no messages. The caller has to
  // keep those it already has and must not take the empty list as the new content.
  auto t = load("poll", text.size());
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_TRUE(t->unchanged);
  EXPECT_TRUE(t->messages.empty());
  EXPECT_FALSE(t->truncated);
  EXPECT_EQ(t->size, text.size());
  EXPECT_EQ(dump_compact(transcript_json(*t)), R"({"messages":[],"truncated":false,"size":)" +
                                                    std::to_string(text.size()) + R"(,"unchanged":true})");

  // Only an exact match counts as unchanged. One byte less or one more gives a full read, so a
  // file that shrank is read again too, and 0 is compared like any other size.
  for (const uint64_t other : {uint64_t{0}, uint64_t{text.size() - 1}, uint64_t{text.size() + 1}}) {
    t = load("poll", other);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_FALSE(t->unchanged) << other;
    EXPECT_EQ(t->messages.size(), 2u) << other;
  }
}

TEST_F(TranscriptFiles, FourHundredAndOneMessagesKeepTheLastFourHundred) {
  std::string text;
  // The noise lines do not count towards the cap: 802 lines give 401 messages, and only m0 has to
  // go.
  for (int i = 0; i < 401; ++i) text += claude_user_line("m" + std::to_string(i)) + claude_noise_line();
  // The unfinished last line has no closing quote, brace or line feed. It must give no message and
  // no error, so m400 stays the newest.
  text += R"({"type":"user","message":{"content":"cut at the end of the fi)";  // being appended
  write_text(transcript("many"), text);
  const auto t = load("many");
  ASSERT_TRUE(t.ok()) << t.error();
  // The file is far below 4 MiB, so here the message cap alone sets the flag.
  EXPECT_TRUE(t->truncated);
  ASSERT_EQ(t->messages.size(), 400u);
  EXPECT_EQ(t->messages.front().text, "m1");
  EXPECT_EQ(t->messages.back().text, "m400");

  // Exactly 400 are not truncated.
  text.clear();
  for (int i = 0; i < 400; ++i) text += claude_user_line("m" + std::to_string(i));
  write_text(transcript("four-hundred"), text);
  const auto u = load("four-hundred");
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u->truncated);
  EXPECT_EQ(u->messages.size(), 400u);
  EXPECT_EQ(u->messages.front().text, "m0");
}

TEST_F(TranscriptFiles, LinesGivingSeveralMessagesKeepTheirOrderAcrossTheCap) {
  // Each assistant line gives two messages; 201 lines give 402: the oldest two go.
  std::string text;
  // The cap counts messages, not lines: 402 minus 400 drops a0 and b0, which are exactly the first
  // line. The last position, 2 * (200 - 1) + 1 = 399, must hold b200, so the two blocks of a line
  // may not be swapped.
  for (int i = 0; i < 201; ++i) {
    text += OJson{{"type", "assistant"},
                  {"message",
                   {{"role", "assistant"},
                    {"content",
                     {{{"type", "text"}, {"text", "a" + std::to_string(i)}},
                      {{"type", "text"}, {"text", "b" + std::to_string(i)}}}}}}}
                .dump() +
            "\n";
  }
  write_text(transcript("pairs"), text);
  const auto t = load("pairs");
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->messages.size(), 400u);
  EXPECT_EQ(t->messages[0].text, "a1");
  EXPECT_EQ(t->messages[1].text, "b1");
  EXPECT_EQ(t->messages[399].text, "b200");
}

TEST(TranscriptTail, TailStartsAtALineAndKeepsTheWholeSize) {
  TempDir tmp;
  const std::string path = tmp.sub("f");
  // The text has 12 bytes, with lines starting at offsets 0, 5 and 10. The limits below are
  // measured against these.
  write_text(path, "aaaa\nbbbb\ncc");
  struct Row {
    const char* label;
    uint64_t limit;
    std::string text;
    bool cut;
  } rows[] = {{"whole file", 100, "aaaa\nbbbb\ncc", false},
              {"exact size", 12, "aaaa\nbbbb\ncc", false},
              {"cut mid-line drops the partial line", 9, "bbbb\ncc", true},
              {"cut at a line start still drops one line", 7, "cc", true},
              {"no line feed in the tail", 2, "", true}};
  // Limit 9 starts at offset 3, inside "aaaa", and leaves "bbbb\ncc". Limit 7 starts at offset 5,
  // a line start, but "bbbb" is dropped all the same, because the tail alone does not show what
  // came before it. Limit 2 finds no line feed and leaves nothing.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const auto t = read_file_tail(path, r.limit);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->text, r.text);
    EXPECT_EQ(t->cut, r.cut);
    EXPECT_EQ(t->size, 12u);
  }
  // Invalid bytes are replaced, never passed on.
  write_text(path, "ok\xff\n");
  // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, three bytes long, so the text can be
  // longer than the bytes read.
  EXPECT_EQ(read_file_tail(path, 100)->text, "ok\xEF\xBF\xBD\n");
  const auto missing = read_file_tail(tmp.sub("none"), 100);
  ASSERT_FALSE(missing.ok());
  // The error is the system's own text for ENOENT, passed on unchanged.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The fast first pass must never change what the line parsers make of a line.
TEST(TranscriptSieve, EveryLineGivesWhatTheLineParserGives) {
  const std::string claude_lines[] = {
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok","is_error":true}]},"toolUseResult":{"stdout":"ok","stderr":""},"timestamp":"2025-03-01T10:00:00.000Z"})",
      R"({"type":"assistant","isSidechain":true,"message":{"content":[{"type":"text","text":"sub-agent"}]}})",
      R"({"type":"user","isMeta":true,"message":{"content":"meta"}})",
      R"({"type":"user","isSidechain":false,"isMeta":false,"message":{"content":"plain"},"timestamp":"2025-03-01T10:00:01Z"})",
      R"({"type":"user","big":123456789012345678901234567890,"message":{"content":"huge number elsewhere"}})",
      R"({"t\u0079pe":"user","message":{"content":"escaped key"}})",
      R"({"type":"us\u0065r","message":{"content":"escaped value \u00e9 \ud83d\ude00"}})",
      R"({"type":"user","message":{"content":"<command-name>/clear</command-name>"}})",
      R"({"type":"user","message":"not an object"})",
      R"({"type":"user","message":{"content":"cut off)",
      R"(["type","user"])",
      R"({"type":"summary","summary":"x"})",
      R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hmm"},{"type":"tool_use","id":"t","name":"Read","input":{"file_path":"/a/b.c"}}]},"timestamp":"bad"})",
  };
  for (const std::string& line : claude_lines) {
    bool more = false;
    // The expected value is whatever the line parser returns, so a change to the parser needs no
    // change here, but the two must stay in step. The lines have no line feed, so the last line of
    // a text must be read without one.
    EXPECT_EQ(tail_messages(line, RecordKind::kClaude, 400, &more), claude_line_messages(line)) << line;
  }
  // Covers a tool call, an event record and a user message without a timestamp, since the Codex
  // path has a line parser of its own.
  const std::string codex_lines[] = {
      R"({"timestamp":"2025-03-01T10:00:00Z","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"}})",
      R"({"timestamp":"2025-03-01T10:00:00Z","type":"event_msg","payload":{"type":"agent_message","message":"x"}})",
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}})",
  };
  for (const std::string& line : codex_lines) {
    bool more = false;
    EXPECT_EQ(tail_messages(line, RecordKind::kCodex, 400, &more), codex_line_messages(line)) << line;
  }
}

}  // namespace
}  // namespace velmora
