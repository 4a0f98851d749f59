// One app per user: the first launch holds a lock file and listens on a Unix
// socket beside it; a second launch asks the first to show itself (its window,
// or a fresh one-time link when it runs without one), prints what the first
// answered and exits. The command-line modes only look at the lock.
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

  // What the first instance does for a later launch; the text it returns
  // (one line, may be empty) is handed to that launch. Runs on the listener
  // thread, only for launches by this user.
  using OnShow = std::function<std::string()>;

  // Takes the lock in `dir`. When another instance holds it, asks that one to
  // show itself, puts its answer into `answer` (when given) and returns null
  // (the caller exits 0).
  static std::unique_ptr<SingleInstance> acquire(const std::string& dir, OnShow on_show,
                                                 std::string* answer = nullptr);

  // Whether an instance holds the lock in `dir` right now. Takes nothing that
  // an instance starting at the same moment could trip over for long.
  static bool held(const std::string& dir);

  ~SingleInstance();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::string socket_path, OnShow on_show);
  void listen_loop();

  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
  OnShow on_show_;
  std::thread thread_;  // "velmora-single", joined in the destructor
};

}  // namespace velmora
