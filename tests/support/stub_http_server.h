// A scripted HTTP server on 127.0.0.1 for tests and benchmarks: it accepts
// connections one at a time on its own thread, records each request and
// answers with the reply its handler gives. Plain sockets, no gtest, so the
// benchmarks can build it in too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

struct StubRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  int connection = 0;  // which connection it came on: 1 for the first accepted, and so on
  std::string header(const std::string& lower_name) const;  // "" when absent
};

struct StubReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int delay_ms = 0;        // wait before answering
  bool chunked = false;    // send the body in two chunks
  bool no_length = false;  // no Content-Length: the body ends with the connection
  bool close_without_reply = false;
  // Close the connection after the reply without saying so, as a server
  // whose idle time ran out between a client's requests.
  bool drop_after_reply = false;
};

class StubHttpServer {
 public:
  using Handler = std::function<StubReply(const StubRequest&)>;

  // Listens on an ephemeral loopback port and starts the thread "stub-http".
  // With `concurrent` every connection is served on a thread of its own (a
  // stand-in several apps talk to at once, one of them stalled), and the
  // handler must be safe to call from several threads. With `keep_alive`
  // (concurrent servers only) a connection stays open for the client's next
  // request, as a real server's does, unless the request says
  // "Connection: close" or the reply has no length.
  explicit StubHttpServer(Handler handler, bool concurrent = false, bool keep_alive = false);
  explicit StubHttpServer(StubReply fixed);
  ~StubHttpServer();  // stops and joins the thread
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

  // Copies of the requests received so far, oldest first.
  std::vector<StubRequest> requests() const;

  // A free loopback port with nothing listening on it (closed again at once).
  static uint16_t unused_port();

 private:
  void run();
  void serve(int fd, int connection);
  bool serve_one(int fd, int connection, std::string& buf);  // true: the connection stays open
  void serve_on_thread(int fd);

  Handler handler_;
  bool concurrent_ = false;
  bool keep_alive_ = false;
  struct Served {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Served> served_;  // the accept thread's own
  int accepted_ = 0;            // the accept thread's own
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<StubRequest> requests_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace velmora
