// Opening checks, sending a turn and saving attachments, against chats whose
// input is a pipe the test reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <poll.h>

#include <filesystem>
#include <future>

#include "proc/agent_env.h"
#include "chat/attachments.h"
#include "chat/open.h"
#include "chat/send.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Runs sending, opening and saving against a real registry whose chats write into pipes. Add a
// chat first, call the function with deps(), then read its lines with written() and its state with
// info().
class ChatTurnTest : public ::testing::Test {
 protected:
  // Chats holds a std::mutex and cannot be copied, so the deps refer to the fixture's own registry
  // and changes show up in chats_.
  ChatDeps deps() { return ChatDeps{core_, app_, chats_}; }

  // A live chat of `agent` for session `sid`, its input a pipe read by the test.
  void add_chat(uint32_t id, const std::string& sid, const std::string& agent = "claude") {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The position in read_fds_ follows the order of add_chat calls, not the chat id. Just the
    // read end becomes non-blocking, so written() stops at an empty pipe; the write end still
    // blocks when the pipe is full.
    read_fds_.push_back(fds[0]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ChatEntry e;
    e.info.id = id;
    e.info.sid = sid;
    e.info.agent = agent;
    e.input = std::make_shared<PipeWriter>(fds[1]);
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[id] = std::move(e);
  }

  // Everything written to the last chat's input so far, as JSON lines.
  std::vector<Json> written(std::size_t chat = 0) {
    // `chat` is a position in read_fds_, with 0 for the first chat added. Reading drains the pipe,
    // so a later call returns nothing but newer lines.
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(read_fds_.at(chat), buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    std::vector<Json> out;
    std::size_t start = 0;
    // Splits at line feeds; a last piece without one is dropped, so a half-written line does not
    // show up as JSON.
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(Json::parse(all.substr(start, nl - start)));
    }
    return out;
  }

  // Dereferences the lookup without a check, so the id must be in the registry; the result is a
  // copy and does not follow later changes.
  ChatInfo info(uint32_t id) { return *chat_info(chats_, id); }

  void TearDown() override {
    for (int fd : read_fds_) ::close(fd);
  }

  // Members are destroyed in reverse order, so the folder goes last, after the core whose data
  // directory lies in it.
  TempDir tmp_;
  test::RecordingAppHandle app_;  // outlives the core's tray worker
  Core core_{tmp_.sub("data"), Settings{}, JournalState{}};
  Chats chats_;
  std::vector<int> read_fds_;
};

ImageIn data_image(const std::string& type, std::string data) { return ImageIn{std::move(data), type, std::nullopt}; }
ImageIn path_image(const std::string& path) { return ImageIn{std::nullopt, std::nullopt, path}; }

TEST_F(ChatTurnTest, ClaudeTurnCarriesImagesThenTextAndCountsQueuedTurns) {
  add_chat(1, "s");
  const std::string png_path = tmp_.sub("shot.PNG");
  write_text(png_path, "\x89PNG-bytes");
  const std::string big_png = tmp_.sub("big.png");
  // 4,000,000 bytes exceed the 3,750,000 limit for an inline image; a path image over it is listed
  // as a file, not refused.
  write_text(big_png, std::string(4'000'000, 'p'));
  // Not created on disk: a name that is not an image type goes to the file list without the file
  // having to exist.
  const std::string notes = tmp_.sub("notes.txt");

  ASSERT_TRUE(send_chat_turn(deps(), "s", "  hi  ", {data_image("image/gif", "R0lG"), path_image(png_path),
                                                    path_image(big_png), path_image(notes)},
                             {"/w/a.md", "  "}, false)
                  .ok());
  const std::vector<Json> lines = written();
  ASSERT_EQ(lines.size(), 1u);
  const Json& content = lines[0]["message"]["content"];
  EXPECT_EQ(lines[0]["type"], "user");
  EXPECT_EQ(lines[0]["message"]["role"], "user");
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0]["source"]["media_type"], "image/gif");
  EXPECT_EQ(content[0]["source"]["data"], "R0lG");
  EXPECT_EQ(content[1]["source"]["media_type"], "image/png");
  EXPECT_EQ(content[1]["source"]["data"], base64_encode("\x89PNG-bytes"));
  // The 4 MB image and the text file go as file lines, after the given files.
  EXPECT_EQ(content[2]["text"], "hi\n\n첨부 파일:\n- /w/a.md\n- " + big_png + "\n- " + notes);

  ChatInfo c = info(1);
  EXPECT_TRUE(c.busy);
  EXPECT_EQ(c.queued, 1u);
  EXPECT_EQ(c.activity, "보내는 중");
  ASSERT_TRUE(send_chat_turn(deps(), "s", "again", {}, {}, false).ok());
  EXPECT_EQ(info(1).queued, 2u);
  EXPECT_EQ(app_.events().back().name, "chat://list");
}

TEST_F(ChatTurnTest, RefusedTurnsWriteNothing) {
  add_chat(1, "s");
  std::vector<ImageIn> eleven(11, data_image("image/png", "iVBO"));
  // The last rows fix the order of the checks: images first, then the chat, then the text. A BMP
  // for "nobody" gives the image error, and a blank text for "nobody" gives the chat error. The
  // size is judged from the Base64 length: 5,000,004 characters times 3/4 are 3,750,003 bytes,
  // three over the limit.
  struct Row {
    const char* label;
    std::string sid, text;
    std::vector<ImageIn> images;
    std::string error;
  } rows[] = {
      {"eleven images", "s", "x", eleven, "이미지는 한 번에 10장까지 보낼 수 있어요"},
      {"a BMP", "s", "x", {data_image("image/bmp", "Qk0=")}, "PNG·JPEG·GIF·WebP 이미지만 보낼 수 있어요"},
      {"no media type", "s", "x", {ImageIn{"Qk0=", std::nullopt, std::nullopt}}, "PNG·JPEG·GIF·WebP 이미지만 보낼 수 있어요"},
      {"over 3,750,000 by estimate", "s", "x", {data_image("image/png", std::string(5'000'004, 'A'))},
       "이미지가 너무 커요(한 장 3.5MB까지)"},
      {"unreadable image file", "s", "x", {path_image("/nonexistent/a.png")},
       "이미지를 읽지 못했어요(/nonexistent/a.png): No such file or directory"},
      {"image error before the chat lookup", "nobody", "x", {data_image("image/bmp", "Qk0=")},
       "PNG·JPEG·GIF·WebP 이미지만 보낼 수 있어요"},
      {"no chat", "nobody", " ", {}, "대화창에서 연 세션이 아니에요"},
      {"only spaces", "s", "   ", {}, "보낼 말이 비어 있어요"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(send_chat_turn(deps(), r.sid, r.text, r.images, {}, false).error(), r.error);
  }
  EXPECT_TRUE(written().empty());
  EXPECT_FALSE(info(1).busy);
  // Exactly at the limit passes: 5,000,000 Base64 characters are 3,750,000 bytes.
  auto reader = std::async(std::launch::async, [fd = read_fds_[0]] {
    // A second thread must read, because a line of 5 MB does not fit the pipe and the blocking
    // write would wait for ever.
    std::string got;
    char buf[65536];
    while (got.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      // The descriptor is non-blocking, so poll does the waiting; five silent seconds end the loop
      // and a failed send cannot hang the test.
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got.size();
  });
  EXPECT_TRUE(send_chat_turn(deps(), "s", "", {data_image("image/png", std::string(5'000'000, 'A'))}, {}, false).ok());
  EXPECT_GT(reader.get(), 5'000'000u);
}

TEST_F(ChatTurnTest, FileListWording) {
  EXPECT_EQ(compose_turn_text("", {"/a", "/b"}), "첨부한 파일을 읽어 주세요:\n- /a\n- /b");
  EXPECT_EQ(compose_turn_text("t", {"/a"}), "t\n\n첨부 파일:\n- /a");
  EXPECT_EQ(compose_turn_text("t", {}), "t");
}

TEST_F(ChatTurnTest, CodexTurnSavesPastedImagesAndKeepsPathsAsGiven) {
  add_chat(1, "older", "claude");
  add_chat(2, "thr", "claude");
  add_chat(3, "thr", "codex");  // the newest running chat of the session takes the turn
  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    chats_.entries[3].info.approval_policy = OJson("on-request");
    // A busy chat still takes the turn, and the count of 0 set here must be 0 afterwards.
    chats_.entries[3].info.busy = true;
    chats_.entries[3].info.queued = 0;
  }
  // Codex accepts what a Claude turn refuses: a BMP type, and a path with no file behind it.
  ASSERT_TRUE(send_chat_turn(deps(), "thr", "look", {data_image("image/bmp", base64_encode("BMPDATA")),
                                                     path_image("/not/there.jpg")},
                             {}, false)
                  .ok());
  // Position 2 is chat 3; position 1 is chat 2 of the same session, which must stay silent.
  const std::vector<Json> lines = written(2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(written(1).empty());
  EXPECT_EQ(lines[0]["method"], "turn/start");
  EXPECT_EQ(lines[0]["id"], 1);
  const Json& p = lines[0]["params"];
  EXPECT_EQ(p["threadId"], "thr");
  EXPECT_EQ(p["approvalPolicy"], "on-request");
  ASSERT_EQ(p["input"].size(), 3u);
  // A pasted image is decoded and saved in the session's attachment folder, and the turn carries
  // its path instead of its bytes.
  const std::string saved = p["input"][0]["path"];
  EXPECT_EQ(saved.substr(0, saved.rfind('/')), core_.data_dir + "/attachments/chat-thr");
  EXPECT_TRUE(saved.ends_with("-붙여넣은이미지.png")) << saved;
  EXPECT_EQ(read_file(saved).bytes, "BMPDATA");
  EXPECT_EQ(p["input"][1], (Json{{"type", "localImage"}, {"path", "/not/there.jpg"}}));
  EXPECT_EQ(p["input"][2], (Json{{"type", "text"}, {"text", "look"}, {"text_elements", Json::array()}}));
  EXPECT_EQ(info(3).queued, 0u) << "a Codex chat does not count turns";

  // From the team the policy is always "untrusted"; two pastes never share a file.
  ASSERT_TRUE(send_chat_turn(deps(), "thr", "", {data_image("image/gif", "R0lG"), data_image("image/gif", "R0lH")},
                             {}, true)
                  .ok());
  // The first turn was drained above, so index 0 is the second one.
  const Json second = written(2).at(0);
  EXPECT_EQ(second["params"]["approvalPolicy"], "untrusted");
  EXPECT_NE(second["params"]["input"][0]["path"], second["params"]["input"][1]["path"]);
  EXPECT_EQ(send_chat_turn(deps(), "thr", "", {data_image("image/png", "@@@")}, {}, false).error(),
            "이미지를 읽지 못했어요");
}

TEST_F(ChatTurnTest, OpenChecksComeBeforeAnyStart) {
  const std::string cwd = tmp_.sub("w");
  std::filesystem::create_directories(cwd);
  // The args are brace-filled by position: folder first, resume id third, agent fifth. An id
  // starting with a dash is refused; it would stand as its own word after --resume and could be
  // read as an option.
  struct Row {
    const char* label;
    ChatOpenArgs args;
    std::string error;
  } rows[] = {
      {"missing folder", {tmp_.sub("none"), {}, {}, {}, {}}, "폴더를 찾을 수 없어요"},
      {"81 characters", {cwd, {}, std::string(81, 'a'), {}, {}}, "세션 id 가 올바르지 않아요"},
      {"underscore", {cwd, {}, "ab_cd", {}, {}}, "세션 id 가 올바르지 않아요"},
      {"dot", {cwd, {}, "ab.cd", {}, {}}, "세션 id 가 올바르지 않아요"},
      {"codex, dot", {cwd, {}, "ab.cd", {}, "codex"}, "세션 id 가 올바르지 않아요"},
      {"shaped like a flag", {cwd, {}, "--dangerously-skip-permissions", {}, {}}, "세션 id 가 올바르지 않아요"},
      {"codex, shaped like a flag", {cwd, {}, "--yolo", {}, "codex"}, "세션 id 가 올바르지 않아요"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(spawn_chat(deps(), r.args).error(), r.error);
  }
  // 80 characters is the longest id allowed, and a dash inside an id is fine.
  EXPECT_TRUE(valid_resume_id(std::string(80, 'a')));
  EXPECT_TRUE(valid_resume_id("0aF-9"));
  EXPECT_TRUE(list_chats(chats_).empty());
}

TEST_F(ChatTurnTest, ALiveChatIsReusedWithoutAStart) {
  const std::string cwd = tmp_.sub("w");
  std::filesystem::create_directories(cwd);
  add_chat(4, "sess-1");
  // The given id belongs to live chat 4, so that chat is returned; the session list gains one
  // entry that points at it.
  const Result<ChatInfo> r = spawn_chat(deps(), {cwd, std::nullopt, std::string("sess-1"), std::nullopt, std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, 4u);
  EXPECT_EQ(list_chats(chats_).size(), 1u);
  std::lock_guard<std::mutex> lock(core_.sessions_mu);
  ASSERT_EQ(core_.sessions.list.size(), 1u);
  EXPECT_EQ(core_.sessions.list[0].chat, 4u);
}

TEST_F(ChatTurnTest, ClaudeArgumentsPerCase) {
  const std::vector<std::string> fixed = {"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                          "--verbose"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> a = fixed;
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  // A new chat gets the fresh id N, a resumed one keeps R and ignores N, and a fork names both: R
  // to read from, N for the copy.
  EXPECT_EQ(claude_chat_args(std::nullopt, false, "N", "/att"), with({"--session-id", "N", "--add-dir", "/att"}));
  EXPECT_EQ(claude_chat_args(std::string("R"), false, "N", "/att"), with({"--resume", "R", "--add-dir", "/att"}));
  EXPECT_EQ(claude_chat_args(std::string("R"), true, "N", "/att"),
            with({"--resume", "R", "--fork-session", "--session-id", "N", "--add-dir", "/att"}));
  const std::string id = new_session_uuid();
  ASSERT_EQ(id.size(), 36u);
  // A random UUID has the version digit 4 at index 14 and a variant digit of 8, 9, a or b at index
  // 19.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
}

TEST(AgentEnv, CleaningDependsOnWhetherTheAppRunsInsideClaudeCode) {
  const std::vector<std::string> base = {"MCP_TIMEOUT=1", "mcp_debug=1", "ANTHROPIC_BASE_URL=http://x",
                                         "CLAUDE_CODE_SSE_PORT=9", "claude_pid=3", "HOME=/h", "CLAUDE_CONFIG_DIR=/c"};
  std::vector<std::string> inside = base;
  // The marker counts even with an empty value. It widens the cleaning to the MCP_ and ANTHROPIC_
  // names, which stay when no marker is set; CLAUDE_CONFIG_DIR stays in all three cases.
  inside.push_back("CLAUDECODE=");
  EXPECT_EQ(scrub_agent_env(inside), (std::vector<std::string>{"HOME=/h", "CLAUDE_CONFIG_DIR=/c"}));
  std::vector<std::string> entry = base;
  entry.push_back("CLAUDE_CODE_ENTRYPOINT=cli");
  EXPECT_EQ(scrub_agent_env(entry), (std::vector<std::string>{"HOME=/h", "CLAUDE_CONFIG_DIR=/c"}));
  EXPECT_EQ(scrub_agent_env(base), (std::vector<std::string>{"MCP_TIMEOUT=1", "mcp_debug=1", "ANTHROPIC_BASE_URL=http://x",
                                                            "HOME=/h", "CLAUDE_CONFIG_DIR=/c"}));
  for (const char* n : {"CLAUDECODE", "claude_pid", "Claude_Agent_SDK_X", "CLAUDE_PREVIEW_Y"}) EXPECT_TRUE(is_agent_env_var(n)) << n;
  for (const char* n : {"CLAUDE_CONFIG_DIR", "CLAUDE", "XCLAUDECODE"}) EXPECT_FALSE(is_agent_env_var(n)) << n;
}

TEST_F(ChatTurnTest, AttachmentNames) {
  struct Row {
    const char* given;
    const char* cleaned;
  } rows[] = {
      {"a/b\\c.txt", "c.txt"},
      {"what: now?.md", "what_ now_.md"},
      {"...", "첨부"},
      {"", "첨부"},
      {"  ..note.. ", "note"},
      {"탭\there<>|\"*.txt", "탭_here_____.txt"},
      {"\x7f\xc2\x85x", "__x"},
  };
  // Both kinds of slash end a folder part, leading and trailing dots and spaces go, and a name
  // with nothing left becomes 첨부. Reserved and control characters turn into one underscore per
  // character, so the two bytes C2 85 (U+0085) give one.
  for (const Row& r : rows) EXPECT_EQ(clean_attachment_name(r.given), r.cleaned) << r.given;
  EXPECT_EQ(clean_attachment_name(std::string(130, 'n')), std::string(120, 'n'));
  std::string korean;
  for (int i = 0; i < 130; ++i) korean += "가";
  // The limit counts characters, not bytes: 120 of these three-byte letters are 360 bytes.
  EXPECT_EQ(utf8_length(clean_attachment_name(korean)), 120u);
}

TEST_F(ChatTurnTest, AttachmentSaveLimitsBase64AndFolders) {
  const std::string limit(kMaxAttachmentBytes, 'z');
  Result<std::string> at_limit = save_attachment(deps(), "big.bin", base64_encode(limit), std::nullopt);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(std::filesystem::file_size(*at_limit), kMaxAttachmentBytes);
  const std::string day = std::filesystem::path(*at_limit).parent_path().filename().string();
  EXPECT_EQ(day.size(), 8u);
  const std::string file = std::filesystem::path(*at_limit).filename().string();
  EXPECT_EQ(file.substr(9), "-big.bin") << "HHMMSS and three digits of milliseconds, then the name";
  EXPECT_EQ(save_attachment(deps(), "big.bin", base64_encode(limit + "z"), std::nullopt).error(),
            "첨부 파일은 50MB까지예요");

  // Padding must be exact: lacking, short, surplus, in the middle, or followed by more data all
  // fail, as does a character outside the alphabet.
  for (const char* bad : {"QQ", "QQ=", "QUJD=", "QU=D", "Q!==", "QQ==QQ=="}) {
    EXPECT_EQ(save_attachment(deps(), "x", bad, std::nullopt).error(), "첨부 내용을 읽지 못했어요") << bad;
  }

  add_chat(1, "sess");
  Result<std::string> in_chat = save_attachment(deps(), "n.txt", base64_encode("hi"), std::string("sess"));
  ASSERT_TRUE(in_chat.ok());
  EXPECT_EQ(std::filesystem::path(*in_chat).parent_path().string(), core_.data_dir + "/attachments/chat-sess");
  EXPECT_EQ(read_file(*in_chat).bytes, "hi");
  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    // Setting an exit time ends the chat, and the same session id then falls back to the dated
    // folder.
    chats_.entries[1].info.exited = 5;
  }
  Result<std::string> after = save_attachment(deps(), "n.txt", base64_encode("hi"), std::string("sess"));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(std::filesystem::path(*after).parent_path().filename().string(), day);
}

}  // namespace
}  // namespace velmora
