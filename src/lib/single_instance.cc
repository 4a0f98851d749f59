#include "lib/single_instance.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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

// Tells the running instance to show itself; true when it answered.
bool ask_running_instance(const std::string& socket_path) {
  sockaddr_un addr;
  if (!fill_addr(socket_path, &addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
    char c;
    (void)::read(fd, &c, 1);  // wait until the first instance has taken it
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string SingleInstance::default_dir() {
  const std::string run = env_or_empty("XDG_RUNTIME_DIR");
  if (!run.empty() && run[0] == '/' && is_dir(run)) return join_path(run, kAppId);
  return resolve_data_dir();
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& dir, std::function<void()> on_show) {
  (void)ensure_dir(dir, 0700);  // without it the lock cannot open and this launch runs unguarded
  const std::string lock_path = join_path(dir, "app.lock");
  const std::string socket_path = join_path(dir, "app.sock");
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    ask_running_instance(socket_path);
    return nullptr;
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

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path, std::function<void()> on_show)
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
    char buf[16];
    const ssize_t n = ::read(client, buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).rfind("show", 0) == 0 && on_show_) on_show_();
    (void)::send(client, "k", 1, MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace velmora
