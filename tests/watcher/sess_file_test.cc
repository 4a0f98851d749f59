// The status-file reader: the strict shape of one file, the row it gives, and
// the scan of the configuration folders' "sessions" folders.
#include "watcher/sess_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "support/temp_dir.h"

namespace velmora {
namespace {

// A file that cannot be opened reads as empty text, which the parser rejects, so a missing fixture
// shows up as a failed parse.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The extra text goes in right after the sessionId, so it has to start with a comma.
std::string minimal(const std::string& extra = "") {
  return R"({"pid":42,"sessionId":"s-1")" + extra + "}";
}

TEST(SessFile, AcceptsAndRejectsByShape) {
  struct Case {
    const char* label;
    std::string text;
    bool accepted;
  };
  // The number limits are those of the field types: a pid fits up to 4294967295, which is 2^32 -
  // 1, and a time up to 2^64 - 1. Times must also be written as plain integers, so 1.0 and 1e3
  // fail although their values are whole. A key given twice at the top level rejects the file even
  // if the key is unknown, while a repeat inside an ignored value passes. The array form needs
  // exactly 13 elements.
  const Case cases[] = {
      {"the two required fields", minimal(), true},
      {"white space around the object", " \n\t" + minimal() + "\n ", true},
      {"trailing text after the object", minimal() + "x", false},
      {"a second object after the first", minimal() + minimal(), false},
      {"empty text", "", false},
      {"a bare number", "42", false},
      {"no sessionId", R"({"pid":42})", false},
      {"no pid", R"({"sessionId":"s"})", false},
      {"null pid", R"({"pid":null,"sessionId":"s"})", false},
      {"pid -1", R"({"pid":-1,"sessionId":"s"})", false},
      {"pid 0 is read (skipped later)", R"({"pid":0,"sessionId":"s"})", true},
      {"pid 4294967295 is read (skipped later)", R"({"pid":4294967295,"sessionId":"s"})", true},
      {"pid 4294967296", R"({"pid":4294967296,"sessionId":"s"})", false},
      {"pid as text", R"({"pid":"42","sessionId":"s"})", false},
      {"pid true", R"({"pid":true,"sessionId":"s"})", false},
      {"sessionId a number", R"({"pid":42,"sessionId":7})", false},
      {"empty sessionId is read (skipped later)", R"({"pid":42,"sessionId":""})", true},
      {"name given twice", minimal(R"(,"name":"a","name":"b")"), false},
      {"an unknown key given twice", minimal(R"(,"foo":1,"foo":2)"), false},
      {"startedAt 1.5", minimal(R"(,"startedAt":1.5)"), false},
      {"startedAt 1.0", minimal(R"(,"startedAt":1.0)"), false},
      {"startedAt 1e3", minimal(R"(,"startedAt":1e3)"), false},
      {"startedAt negative", minimal(R"(,"startedAt":-5)"), false},
      {"startedAt at the top of u64", minimal(R"(,"startedAt":18446744073709551615)"), true},
      {"startedAt past u64", minimal(R"(,"startedAt":18446744073709551616)"), false},
      {"updatedAt as text", minimal(R"(,"updatedAt":"1700000000000")"), false},
      {"null optional fields", minimal(R"(,"cwd":null,"name":null,"updatedAt":null)"), true},
      {"cwd a number", minimal(R"(,"cwd":5)"), false},
      {"procStart a number", minimal(R"(,"procStart":239800)"), false},
      {"status an object", minimal(R"(,"status":{"word":"busy"})"), false},
      {"extra key foo holding an array", minimal(R"(,"foo":[1,{"a":1,"a":2},[null]])"), true},
      {"extra keys of every kind", minimal(R"(,"x":{"y":[true,false]},"z":null,"w":1.5,"v":-3)"), true},
      {"the array form with 13 elements",
       R"([42,"s",null,null,null,null,null,null,null,null,null,null,null])", true},
      {"the array form with 12 elements", R"([42,"s",null,null,null,null,null,null,null,null,null,null])",
       false},
      {"the array form with 14 elements",
       R"([42,"s",null,null,null,null,null,null,null,null,null,null,null,null])", false},
      {"the array form with a nested array", R"([42,"s",[],null,null,null,null,null,null,null,null,null,null])",
       false},
      {"invalid UTF-8 in a text", std::string(R"({"pid":42,"sessionId":"s)") + "\xff" + R"("})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_sess_file(c.text).has_value(), c.accepted) << c.label << ": " << c.text;
  }
}

TEST(SessFile, ReadsTheFileClaudeCodeWrites) {
  // The path starts from the source folder given at build time, so the test does not depend on the
  // working directory.
  const auto f = parse_sess_file(read_text(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/watcher/claude-session.json"));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->pid, 21839u);
  EXPECT_EQ(f->session_id, "17fc90ae-6233-4fef-9f8a-faee4d4f3637");
  EXPECT_EQ(f->cwd, "/home/dev/work");
  // Digits, but kept as text; the shape table rejects a procStart written as a number.
  EXPECT_EQ(f->proc_start, "239800");
  EXPECT_EQ(f->started_at, 1797657965619u);
  EXPECT_EQ(f->kind, "interactive");
  EXPECT_EQ(f->name, "work-2a");
  EXPECT_EQ(f->status, "busy");
  // A key that the file leaves out stays empty, which is different from holding an empty text.
  EXPECT_EQ(f->waiting_for, std::nullopt);
  EXPECT_EQ(f->status_updated_at, 1797657965610u);
  EXPECT_EQ(f->updated_at, 1797657965610u);
  EXPECT_EQ(f->entrypoint, "sdk-cli");
  EXPECT_EQ(f->host_session_id, std::nullopt);
}

// Elements have no names in this form, so position alone decides the field. The values differ from
// each other, and a swap of two neighbours such as the times 20 and 30 would show.
TEST(SessFile, TheArrayFormFillsFieldsInOrder) {
  const auto f = parse_sess_file(
      R"([7,"s","/w","ps",10,"bg","nm","waiting","permission prompt",20,30,"cli","local_x"])");
  ASSERT_TRUE(f.has_value());
  // Filled by position as well, so reordering the members of SessFile changes what this test
  // expects.
  const SessFile want{7,     "s",     "/w", "ps", 10u, "bg", "nm", "waiting", "permission prompt",
                      20u,   30u,     "cli", "local_x"};
  EXPECT_EQ(*f, want);
}

TEST(SessFile, RowFields) {
  struct Case {
    const char* label;
    std::string extra;
    std::string host;
    uint64_t last_update;
  };
  // The host id is kept only with its "local_" prefix, and otherwise becomes empty text. For the
  // time, statusUpdatedAt comes first even when it stands later in the text: 9 is taken over 5.
  // Then comes updatedAt, then 0.
  const Case cases[] = {
      {"hostSessionId local_7 is kept", R"(,"hostSessionId":"local_7")", "local_7", 0},
      {"hostSessionId remote_7 is dropped", R"(,"hostSessionId":"remote_7")", "", 0},
      {"hostSessionId local is too short", R"(,"hostSessionId":"local")", "", 0},
      {"updatedAt stands in for statusUpdatedAt", R"(,"updatedAt":1700000000000)", "", 1700000000000},
      {"statusUpdatedAt wins over updatedAt", R"(,"updatedAt":5,"statusUpdatedAt":9)", "", 9},
      {"neither time gives 0", "", "", 0},
  };
  for (const Case& c : cases) {
    const auto f = parse_sess_file(minimal(c.extra));
    ASSERT_TRUE(f.has_value()) << c.label;
    const SessionRow r = session_row_from(*f, "work");
    EXPECT_EQ(r.host_session_id, c.host) << c.label;
    EXPECT_EQ(r.last_update, c.last_update) << c.label;
    EXPECT_EQ(r.account, "work") << c.label;
    // A row has no absent values here: a missing folder turns into empty text and a missing start
    // into 0.
    EXPECT_EQ(r.cwd, "") << c.label;
    EXPECT_EQ(r.started_at, 0u) << c.label;
  }
}

TEST(SessFile, FileNamesNeedTheJsonExtension) {
  // The extension is matched by case and needs at least one character before it. ".json" has none
  // and fails, while "..json" has a dot there and passes.
  const std::pair<const char*, bool> cases[] = {
      {"1234.json", true}, {"a.b.json", true}, {"a.JSON", false}, {".json", false},
      {"a.json.bak", false}, {"json", false}, {"1234.abc.key", false}, {"..json", true},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_status_file_name(name), ok) << name;
}

class SessFileFolders : public ::testing::Test {
 protected:
  // The pid is wider than the field it ends up in, so that -1 and 4294967295 can be written out as
  // they are.
  std::string status(const std::string& sid, long long pid, const std::string& extra = "") {
    return R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + sid + R"(")" + extra + "}";
  }
  // Makes the configuration folder but not the "sessions" folder inside it. A test that needs that
  // one to exist and be empty makes it itself.
  ClaudeDir dir(const std::string& label) {
    const std::string d = tmp_.sub(label);
    std::filesystem::create_directories(d);
    return ClaudeDir{label, d, label, false};
  }
  // An absent result and an empty one both come out as an empty list here, so a test that cares
  // must check has_value itself.
  std::vector<std::string> ids(const std::optional<std::vector<SessionRow>>& rows) {
    std::vector<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.session_id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir tmp_;
  // The test's own process is alive for the whole run, so a file carrying this pid is never
  // skipped for its process.
  const long long me_ = ::getpid();
};

TEST_F(SessFileFolders, SkipsByNameSizeAndProcess) {
  const ClaudeDir d = dir("main");
  const std::string s = d.dir + "/sessions/";
  write_text(s + "a.JSON", status("upper", me_));
  write_text(s + ".json", status("dotonly", me_));
  write_text(s + "a.json.bak", status("bak", me_));
  write_text(s + "a.b.json", status("twodots", me_));
  write_text(s + "1.key", status("key", me_));

  // Exactly 65,536 bytes is read; one more byte is not.
  std::string at_limit = status("at-limit", me_);
  // Spaces after the object are legal JSON, so padding changes the size and nothing else. Whether
  // the file is read then depends on the limit alone.
  at_limit += std::string(kMaxSessFileBytes - at_limit.size(), ' ');
  ASSERT_EQ(at_limit.size(), 65'536u);
  write_text(s + "limit.json", at_limit);
  // Repeats the id of limit.json. Were it read, "at-limit" would appear twice in the sorted list.
  write_text(s + "over.json", at_limit + " ");
  std::string over_id = status("over", me_);
  write_text(s + "over2.json", over_id + std::string(kMaxSessFileBytes + 1 - over_id.size(), ' '));

  // 0 and 4294967295 pass the parser and are dropped by the scan, as is an empty id further down.
  // -1 already fails in the parser.
  write_text(s + "zero.json", status("pid-zero", 0));
  write_text(s + "minus.json", status("pid-minus", -1));
  write_text(s + "max.json", status("pid-max", 4294967295LL));
  write_text(s + "empty-sid.json", status("", me_));
  write_text(s + "broken.json", "{not json");

  // A process that has ended (reaped) does not count.
  const pid_t child = ::fork();
  // _exit ends the child without running the parent's exit handlers or the rest of the test. The
  // wait that follows matters too: until it is reaped, an ended child still has an entry in the
  // process table.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  write_text(s + "dead.json", status("dead", child));

  // A FIFO under a status name must not hang the scan.
  ASSERT_EQ(::mkfifo((s + "fifo.json").c_str(), 0600), 0);

  // Runs on another thread, because opening a FIFO for reading can block until a writer comes. The
  // wait below then reports a blocked scan as a failure.
  auto rows = std::async(std::launch::async, [&] { return read_session_files({d}); });
  ASSERT_EQ(rows.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the scan blocked";
  const auto got = rows.get();
  // Every file above holds either a wrong name, size, id, shape or process, except these two.
  EXPECT_EQ(ids(got), (std::vector<std::string>{"at-limit", "twodots"}));
}

TEST_F(SessFileFolders, FolderPresenceDecidesBetweenEmptyAndAbsent) {
  EXPECT_FALSE(read_session_files({}).has_value()) << "no folders";
  const ClaudeDir none = dir("none");  // no "sessions" folder
  // Absent is not the same as empty: the watcher skips its merge when it has no list, while an
  // empty list lets it end sessions.
  EXPECT_FALSE(read_session_files({none}).has_value()) << "no folder could be listed";
  const ClaudeDir empty = dir("empty");
  std::filesystem::create_directories(empty.dir + "/sessions");
  // The folder that cannot be listed comes first, which shows that it neither stops the scan nor
  // spoils the result of the next one.
  const auto rows = read_session_files({none, empty});
  ASSERT_TRUE(rows.has_value()) << "one listable folder gives a list";
  EXPECT_TRUE(rows->empty());
}

TEST_F(SessFileFolders, RowsCarryTheirFolderLabelInFolderOrder) {
  const ClaudeDir a = dir("기본");
  const ClaudeDir b = dir("work");
  write_text(a.dir + "/sessions/1.json", status("in-default", me_, R"(,"cwd":"/p","name":"n1","status":"idle")"));
  write_text(b.dir + "/sessions/2.json", status("in-work", me_));
  const auto rows = read_session_files({a, b});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // Rows follow the order in which the folders were passed. With one file in each, the test says
  // nothing about the order within a folder.
  EXPECT_EQ((*rows)[0].session_id, "in-default");
  EXPECT_EQ((*rows)[0].account, "기본");
  EXPECT_EQ((*rows)[0].cwd, "/p");
  EXPECT_EQ((*rows)[0].name, "n1");
  EXPECT_EQ((*rows)[0].status, "idle");
  EXPECT_EQ((*rows)[0].pid, static_cast<uint32_t>(me_));
  EXPECT_EQ((*rows)[1].session_id, "in-work");
  EXPECT_EQ((*rows)[1].account, "work");
}

}  // namespace
}  // namespace velmora
