#include "lib/single_instance.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "config/data_dir.h"
#include "util/line_log.h"
#include "util/fs.h"

namespace velmora {
namespace {

bool fill_addr(const std::string& path, sockaddr_un* addr) {
  if (path.size() >= sizeof addr->sun_path) return false;
  *addr = {};
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

constexpr std::size_t kAnswerMax = 4096;
constexpr int kAnswerWaitSecs = 5;
// How long a launch that finds the lock taken but nobody answering keeps
// trying for it: a command-line mode looks at the lock for a moment, and an
// instance that is just ending lets go of it a moment later.
constexpr int kLockRetries = 20;
constexpr auto kLockRetryPause = std::chrono::milliseconds(25);

// Tells the running instance to show itself; its answer line (without the
// line feed), or none when nobody answered.
std::optional<std::string> ask_running_instance(const std::string& socket_path) {
  sockaddr_un addr;
  if (!fill_addr(socket_path, &addr)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5) {
    timeval tv{kAnswerWaitSecs, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find('\n') != std::string::npos || got.size() >= kAnswerMax) break;
    }
    if (!got.empty()) answer = got.substr(0, got.find('\n'));
  }
  ::close(fd);
  return answer;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

}  // namespace

std::string SingleInstance::default_dir() {
  const std::string run = env_or_empty("XDG_RUNTIME_DIR");
  if (!run.empty() && run[0] == '/' && is_dir(run)) return join_path(run, kAppId);
  return resolve_data_dir();
}

bool SingleInstance::held(const std::string& dir) {
  const int fd = ::open(join_path(dir, "app.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no lock file: no instance ever ran here
  const bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also lets go of the shared lock when it was granted
  return taken;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& dir, OnShow on_show,
                                                        std::string* answer) {
  (void)ensure_dir(dir, 0700);  // without it the lock cannot open and this launch runs unguarded
  const std::string lock_path = join_path(dir, "app.lock");
  const std::string socket_path = join_path(dir, "app.sock");
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd >= 0) {
    for (int attempt = 0;; ++attempt) {
      if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
      if (auto said = ask_running_instance(socket_path)) {
        ::close(lock_fd);
        if (answer) *answer = std::move(*said);
        return nullptr;
      }
      if (attempt >= kLockRetries) {
        // Held, yet nobody answers: an instance still starting. It shows itself.
        ::close(lock_fd);
        return nullptr;
      }
      std::this_thread::sleep_for(kLockRetryPause);
    }
  }
  // We hold the lock: any socket there is stale.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  if (listen_fd >= 0 && fill_addr(socket_path, &addr) &&
      ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::chmod(socket_path.c_str(), 0600);
    ::listen(listen_fd, 8);
  } else if (listen_fd >= 0) {
    ::close(listen_fd);
    listen_fd = -1;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path, std::move(on_show)));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path, OnShow on_show)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), on_show_(std::move(on_show)) {
  if (listen_fd_ >= 0) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "velmora-single");
      listen_loop();
    });
  }
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
  }
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstance::listen_loop() {
  for (;;) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The answer can carry a one-time link into the app: only this user's
    // launches get one (the folder is private too; this does not rely on it).
    std::string reply = "k";
    char buf[16];
    const ssize_t n = peer_is_this_user(client) ? ::read(client, buf, sizeof buf) : -1;
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).rfind("show", 0) == 0 && on_show_) {
      if (std::string said = on_show_(); !said.empty()) reply = said.substr(0, said.find('\n'));
    }
    reply += '\n';
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace velmora
