// The chat registry: lookups, the line writers, pruning of ended chats and
// the small path helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "chat/claude_stream.h"
#include "chat/registry.h"
#include "util/fs.h"

namespace velmora {
namespace {

// A chat whose input is a pipe the test reads (or leaves unread).
struct PipedChat {
  // -1 means no descriptor is held, so a test that closes the read end itself must put -1 back or
  // the destructor closes that number again.
  int read_fd = -1;
  ~PipedChat() {
    if (read_fd >= 0) ::close(read_fd);
  }
};

// Takes chats.mu for the insertion, so call it without holding that lock; a second call with the
// same id replaces the entry. A failed ASSERT here leaves just this helper, and the test goes on
// without the chat.
void add_chat(Chats& chats, uint32_t id, const std::string& sid, PipedChat* pipe_out = nullptr,
              std::optional<int64_t> exited = std::nullopt) {
  ChatEntry e;
  e.info.id = id;
  e.info.sid = sid;
  e.info.agent = "claude";
  e.info.exited = exited;
  if (pipe_out) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pipe_out->read_fd = fds[0];
    // The write end is handed to the PipeWriter; the test itself closes nothing but the read end.
    e.input = std::make_shared<PipeWriter>(fds[1]);
  }
  std::lock_guard<std::mutex> lock(chats.mu);
  chats.entries[id] = std::move(e);
}

std::string read_some(int fd) {
  char buf[4096];
  // One read blocks while the pipe is empty and a writer is open, so call it after a successful
  // write; end of input and errors both give an empty string.
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(ChatRegistry, FindsTheNewestLiveChatOfASession) {
  Chats chats;
  EXPECT_TRUE(list_chats(chats).empty());
  EXPECT_EQ(dump_compact(chat_list_json(list_chats(chats))), "[]");
  add_chat(chats, 3, "s", nullptr, 100);
  add_chat(chats, 5, "s");
  EXPECT_EQ(find_chat_by_session(chats, "s"), 5u);
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    chats.entries[5].info.exited = 200;
  }
  EXPECT_FALSE(find_chat_by_session(chats, "s").has_value());
}

TEST(ChatRegistry, PublicRecordHasFourteenKeysAndNullsInPlace) {
  ChatInfo c;
  c.id = 7;
  c.agent = "claude";
  // Both fields hold values here, so the exact comparison fails if either one reaches the public
  // record.
  c.held_request_ids = {1};
  c.rpc_seq = 9;
  EXPECT_EQ(dump_compact(chat_info_json(c)),
            R"({"id":7,"agent":"claude","sid":"","cwd":"","account":"","pid":null,"started":0,"exited":null,)"
            R"("busy":false,"queued":0,"activity":null,"error":null,"lastEvent":0,"forkedFrom":null})");
}

TEST(ChatRegistry, LineWritersAndTheirTexts) {
  Chats chats;
  PipedChat p;
  add_chat(chats, 1, "s", &p);
  ASSERT_TRUE(write_chat_line(chats, 1, "{\"a\":1}").ok());
  EXPECT_EQ(read_some(p.read_fd), "{\"a\":1}\n");

  Result<uint64_t> first = send_rpc_request(chats, 1, "initialize", OJson::object());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(read_some(p.read_fd), R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n");
  // The sequence moves from 1 to 2 on the same chat; this line stays unread.
  EXPECT_EQ(*send_rpc_request(chats, 1, "x", nullptr), 2u);

  EXPECT_EQ(write_chat_line(chats, 9, "x").error(), kChatNotFound);
  ::close(p.read_fd);
  p.read_fd = -1;
  const Status dead = write_chat_line(chats, 1, "x");
  // rfind with position 0 tests for a prefix, since the message may go on after the constant.
  EXPECT_EQ(dead.error().rfind(kChatWriteFailed, 0), 0u) << dead.error();  // EPIPE, and the app lives on

  {
    std::lock_guard<std::mutex> lock(chats.mu);
    (void)mark_chat_ended(chats, 1, 100);
  }
  // Once ended, the chat gives the closed text, not the write failure of a moment ago.
  EXPECT_EQ(write_chat_line(chats, 1, "x").error(), kChatInputClosed);
}

// A child that stops reading stalls only its own writer: the registry stays
// free for the list, quit and the session watcher, and closing the chat
// wakes the stalled writer.
TEST(ChatRegistry, ABlockedWriteNeverHoldsTheRegistry) {
  Chats chats;
  PipedChat p;  // never read
  add_chat(chats, 1, "s", &p);
  // 8 MiB is far beyond a pipe's buffer (64 KiB by default on Linux), so the write must stall.
  const std::string big(8 * 1024 * 1024, 'x');
  auto writer = std::async(std::launch::async, [&] { return write_chat_line(chats, 1, big); });
  ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the pipe took it all";

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(list_chats(chats).size(), 1u);
  EXPECT_EQ(find_chat_by_session(chats, "s"), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));

  {
    std::lock_guard<std::mutex> lock(chats.mu);
    chats.entries[1].input->close();  // as chat_close and quit do, under the lock
  }
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(writer.get().error(), kChatInputClosed);
}

TEST(ChatRegistry, ANinthEndedChatPrunesTheOldest) {
  Chats chats;
  for (uint32_t id = 1; id <= 8; ++id) add_chat(chats, id, "s" + std::to_string(id), nullptr, 1000 + id);
  add_chat(chats, 9, "s9", nullptr, 1001);  // ties chat 1 on time; the lower id goes first
  add_chat(chats, 10, "live");
  {
    std::lock_guard<std::mutex> lock(chats.mu);
    // Nine chats have ended, one above the eight kept: 1 and 9 share time 1001 and 1 goes. The
    // live chat 10 is not counted.
    EXPECT_EQ(prune_ended_chats(chats).size(), 1u);
    EXPECT_FALSE(chats.entries.contains(1));
    EXPECT_TRUE(chats.entries.contains(9));
    EXPECT_TRUE(chats.entries.contains(10));
    EXPECT_TRUE(prune_ended_chats(chats).empty());
  }
}

TEST(ChatRegistry, AttachmentFolderAndImageTypes) {
  EXPECT_EQ(chat_attachment_dir("/b", "ab-12-CD"), "/b/chat-ab-12-CD");
  // Slashes, dots and underscores are dropped, letters, digits and dashes stay, and the cleaned id
  // is cut at 80 characters.
  EXPECT_EQ(chat_attachment_dir("/b", "x/../y"), "/b/chat-xy");
  EXPECT_EQ(chat_attachment_dir("/b", "._/"), "/b/chat-");
  EXPECT_EQ(chat_attachment_dir("/b", std::string(100, 'q')), "/b/chat-" + std::string(80, 'q'));

  struct Row {
    const char* name;
    std::optional<std::string> type;
  } rows[] = {{"a.PNG", "image/png"}, {"a.JPEG", "image/jpeg"}, {"b.jpg", "image/jpeg"}, {"c.gif", "image/gif"},
              {"d.webp", "image/webp"}, {"e.heic", std::nullopt}, {"png", std::nullopt}, {".png", "image/png"}};
  // The type follows the extension in either case; "png" has no dot and so no type, while ".png"
  // has one.
  for (const Row& r : rows) EXPECT_EQ(image_media_type(r.name), r.type) << r.name;
}

}  // namespace
}  // namespace velmora
