// What the chat harnesses share: one world for the whole run (the chat
// threads an approval starts outlive the input, as in the app), one chat in
// the registry whose input goes nowhere, and the fuzz input as the agent's
// output, read from a memory file by the app's own reader.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "chat/chat_deps.h"
#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "fuzz_support.h"
#include "proc/pipe_writer.h"
#include "util/json.h"
#include "util/unique_fd.h"

namespace velmora::fuzz {

class QuietApp : public AppHandle {
 public:
  void emit_event(const std::string&, const OJson&) override {}
  void emit_event_text(const std::string&, const std::string&) override {}
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string&, const std::string&) override {}
};

struct ChatWorld {
  Core core{scratch_dir() + "/chat-data", Settings{}, JournalState{}};
  QuietApp app;
  Chats chats;
};

inline ChatWorld& chat_world() {
  static ChatWorld* w = new ChatWorld;
  return *w;
}

// Chat 1 of `agent` for session `sid`, fresh, its input written to /dev/null.
inline void reset_chat(const std::string& agent, const std::string& sid) {
  ChatWorld& w = chat_world();
  {
    std::lock_guard<std::mutex> lock(w.core.sessions_mu);
    w.core.sessions.list.clear();
  }
  ChatEntry e;
  e.info.id = 1;
  e.info.sid = sid;
  e.info.cwd = "/w/proj";
  e.info.agent = agent;
  e.info.account = "기본";
  e.input = std::make_shared<PipeWriter>(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::lock_guard<std::mutex> lock(w.chats.mu);
  w.chats.entries.clear();
  w.chats.entries[1] = std::move(e);
}

// The bytes as a readable descriptor at their start.
inline UniqueFd output_of(const uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("agent-output", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  std::size_t off = 0;
  while (off < size) {
    const ssize_t n = ::write(fd, data + off, size - off);
    FUZZ_CHECK(n > 0);
    off += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  return UniqueFd(fd);
}

// The chat as the UI would receive it, written out.
inline void show_chat() {
  for (const ChatInfo& info : list_chats(chat_world().chats)) (void)dump_compact(chat_info_json(info));
}

}  // namespace velmora::fuzz
