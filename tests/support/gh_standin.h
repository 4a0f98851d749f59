// The gh stand-in (gh_standin.sh) installed as `gh` in a folder of its own,
// with the answers and fault switches it reads; path_entry() goes first on
// PATH for the process or the app under test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora {

class GhStandin {
 public:
  // Installs the stand-in under `dir` (created).
  explicit GhStandin(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(answers());
    const std::string link = bin() + "/gh";
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/tests/support/gh_standin.sh", link,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(link.c_str(), 0755);
  }

  // The folder to put first on PATH, and the value of GH_STANDIN_DIR.
  std::string bin() const { return dir_ + "/bin"; }
  std::string answers() const { return dir_ + "/answers"; }

  // What `call` ("repo-view", "pr-list", "run-list") prints on success.
  void answer(const std::string& call, const std::string& json) const { write_text(answers() + "/" + call + ".json", json); }
  // Makes `call` fail with `stderr_text` and exit status `code`.
  void fail(const std::string& call, const std::string& stderr_text, int code = 1) const {
    write_text(answers() + "/" + call + ".err", stderr_text);
    write_text(answers() + "/" + call + ".code", std::to_string(code));
  }
  // Makes `call` start a sleeping child and wait for it.
  void hang(const std::string& call) const { write_text(answers() + "/" + call + ".hang", ""); }
  // The pid of the child a hanging `call` started; 0 before it wrote it.
  int hung_child(const std::string& call) const {
    std::ifstream in(answers() + "/" + call + ".child");
    int pid = 0;
    in >> pid;
    return pid;
  }
  // Every call starts with this pause.
  void delay(const std::string& seconds) const { write_text(answers() + "/delay", seconds); }

  // One line per call so far: the working folder, a tab, the arguments.
  std::vector<std::string> calls() const {
    std::ifstream in(answers() + "/calls.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear_calls() const { std::filesystem::remove(answers() + "/calls.log"); }

 private:
  std::string dir_;
};

}  // namespace velmora
