// What the harnesses share: a scratch folder on a memory file system for the
// parsers that read files, and a check that stops the run loudly (libFuzzer
// keeps the input that made it stop).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace velmora::fuzz {

// Fails the run when `cond` is false: the harness found an input the code
// mishandles without crashing (a round trip that does not hold).
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

inline std::string_view as_text(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh folder for this process, under /dev/shm when there is one so the
// file-reading harnesses do not wear a disk; removed at exit.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/velmora-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string keep = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return tmpl;
  }();
  return dir;
}

// Empties `dir` (made when missing) so one input never sees another's files.
inline void reset_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
}

// Points HOME and the agents' folders into the scratch folder, so nothing a
// harness reaches ever touches the real user's files.
inline void isolate_home() {
  const std::string& root = scratch_dir();
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("TESSARK_CLAUDE_DIR", (root + "/home/.claude").c_str(), 1);
  ::setenv("CLAUDE_CONFIG_DIR", (root + "/home/.claude").c_str(), 1);
  ::setenv("CODEX_HOME", (root + "/home/.codex").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
  std::error_code ec;
  std::filesystem::create_directories(root + "/home/.claude", ec);
  std::filesystem::create_directories(root + "/home/.codex", ec);
}

}  // namespace velmora::fuzz
