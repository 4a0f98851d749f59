// The children the app starts hold none of its sockets. A chat's agent or a
// terminal's shell that kept a connection the UI bridge accepted would hold
// the browser's keep-alive connection open after the app closed it, and the
// page's next request on it (a part loaded on first use) would never be
// answered; one that kept a listening socket would keep the port after the
// app.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "util/fs.h"

namespace velmora {
namespace {

// A connection to `port`, waiting for the server to listen (the hook server
// binds on its own loop after the test socket is up); -1 when it never does.
int connect_to(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "nothing listens on " << port;
  return -1;
}

std::vector<std::string> sockets_of(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.starts_with("socket:")) out.push_back(fd.path().filename().string() + " " + target);
  }
  return out;
}

void executable(const std::string& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(ChildSockets, ChatsAndTerminalsGetNoneOfTheAppsSockets) {
  AppHarness h;
  // A Claude Code that only waits, and a login shell that only waits.
  std::filesystem::create_directories(h.home() + "/.local/bin");
  executable(h.home() + "/.local/bin/claude", "exec sleep 60\n");
  executable(h.root() + "/login-shell", "exec sleep 60\n");
  h.set_env("SHELL", h.root() + "/login-shell");
  ASSERT_TRUE(h.start());
  const int page = connect_to(h.ui_port());
  const int agent = connect_to(h.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both accepted by now

  const Json chat = h.ipc().call(
      "chat_open", {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", nullptr}, {"fork", nullptr}, {"agent", nullptr}});
  ASSERT_TRUE(chat.value("ok", false)) << chat.dump();
  const Json term = h.ipc().call("term_open", {{"cwd", h.work_dir()}, {"kind", "shell"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(term.value("ok", false)) << term.dump();
  for (const Json& child : {chat["result"], term["result"]}) {
    ASSERT_TRUE(child["pid"].is_number()) << child.dump();
    EXPECT_EQ(sockets_of(child["pid"].get<pid_t>()), std::vector<std::string>{}) << child.dump();
  }
  ::close(page);
  ::close(agent);
}

}  // namespace
}  // namespace velmora
