// One app per user: the first launch holds a lock file and listens on a Unix
// socket beside it; a second launch asks the first to show its window and
// exits. Command-line modes never come here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velmora {

class SingleInstance {
 public:
  // The folder for the lock and socket: $XDG_RUNTIME_DIR/com.orlenta.tessark,
  // else the data folder.
  static std::string default_dir();

  // Takes the lock in `dir`. When another instance holds it, asks that one to
  // show its window and returns null (the caller exits 0). `on_show` runs on
  // the listener thread for every later launch.
  static std::unique_ptr<SingleInstance> acquire(const std::string& dir, std::function<void()> on_show);
  ~SingleInstance();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::string socket_path, std::function<void()> on_show);
  void listen_loop();

  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
  std::function<void()> on_show_;
  std::thread thread_;  // "velmora-single", joined in the destructor
};

}  // namespace velmora
