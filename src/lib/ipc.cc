/*
 * Serves commands over a Unix socket, one JSON request per line and one answer line for each.
 * start binds the path and hands the descriptor to an IpcServer, whose thread accepts clients and
 * gives each a thread of its own. serve cuts the byte stream into lines, and ipc_answer_line
 * checks each one and passes it to the runner. Requests on one connection are answered in order,
 * while separate connections run side by side.
 */
#include "lib/ipc.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/http_conn.h"
#include "util/answer_envelope.h"
#include "util/fs.h"

namespace velmora {
namespace {

// 96 * 1,048,576 = 100,663,296 bytes.
constexpr std::size_t kMaxLine = 96u << 20;  // room for large attachments

}  // namespace

std::string ipc_answer_line(const RawCommandRunner& run, const std::string& line) {
  const OJson req = parse_ordered_or_discarded(line);
  // The order matters: the value must be known to be an object before "cmd" is looked up, and
  // "cmd" must exist before its type is tested.
  if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
    return error_envelope(R"(request must be {"cmd":…,"args":{…}})", ErrorKind::kInvalid);
  }
  // Left-out args become {}, so a command without arguments can be sent as {"cmd":"get_team"}.
  const OJson args = req.contains("args") ? req["args"] : OJson::object();
  return answer_envelope(run(req["cmd"].get<std::string>(), args));
}

Result<std::unique_ptr<IpcServer>> IpcServer::start(const std::string& path, RawCommandRunner run) {
  using R = Result<std::unique_ptr<IpcServer>>;
  sockaddr_un addr{};
  // An equal length is refused too, to leave room for the closing zero: with Linux's 108-byte
  // sun_path, 107 characters fit. The zeroed addr supplies that zero.
  if (path.size() >= sizeof addr.sun_path) return R::Err("socket path too long");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return R::Err(errno_text(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ::unlink(path.c_str());
  // bind fails on a path that already exists, hence the unlink before it. chmod comes before
  // listen, so no client can connect until the mode is 0600.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return R::Err(errno_text(err));
  }
  return R::Ok(std::unique_ptr<IpcServer>(new IpcServer(fd, path, std::move(run))));
}

IpcServer::IpcServer(int fd, std::string path, RawCommandRunner run)
    : fd_(fd), path_(std::move(path)), run_(std::move(run)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "velmora-ipc");
    accept_loop();
  });
}

IpcServer::~IpcServer() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  if (thread_.joinable()) thread_.join();
  ::unlink(path_.c_str());
}

void IpcServer::accept_loop() {
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      // Out of descriptors or memory for a moment: idle connections make room
      // and the loop goes on, so the socket keeps answering under a flood.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        make_room_for_descriptors();
        continue;
      }
      return;  // the listening socket was closed
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only a peer with this process's effective user id is served; another one, or one whose
    // credentials cannot be read, is closed without an answer.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(client);
      continue;
    }
    // Each client gets its own thread so a slow command never blocks another.
    std::thread([this, client] {
      pthread_setname_np(pthread_self(), "velmora-ipc-c");
      serve(client);
    }).detach();
  }
}

void IpcServer::serve(int client) {
  std::string buf;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(client, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    // One read may hold several lines or part of one: after "A\nB", A is answered and B stays in
    // buf until its newline arrives.
    while ((nl = buf.find('\n')) != std::string::npos) {
      const std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      const std::string out = ipc_answer_line(run_, line) + "\n";
      std::size_t off = 0;
      while (off < out.size()) {
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
        // could end the process. send may take only part of the answer, so the loop goes on from
        // off.
        const ssize_t w = ::send(client, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (w <= 0) {
          ::close(client);
          return;
        }
        off += static_cast<std::size_t>(w);
      }
    }
    // Checked after the finished lines are cut out, so it bounds the unfinished rest and not the
    // total sent over a connection.
    if (buf.size() > kMaxLine) break;
  }
  ::close(client);
}

}  // namespace velmora
