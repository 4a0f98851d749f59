// Generated git repositories for the history tests: fixed commit dates, a
// private git configuration, and a counting wrapper in front of git so a test
// can tell how often the app ran it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proc/run.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velmora {

// Isolates git from the machine's configuration and puts a wrapper that logs
// every run in front of it on PATH.
class GitEnv {
 public:
  explicit GitEnv(const TempDir& tmp)
      : env_({"PATH", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_AUTHOR_DATE", "GIT_COMMITTER_DATE",
              "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}),
        bin_(tmp.sub("gitbin")),
        log_(tmp.sub("git-runs.log")) {
    std::filesystem::create_directories(bin_);
    const std::string wrapper = bin_ + "/git";
    std::ofstream(wrapper) << "#!/bin/sh\necho \"$PWD $*\" >> '" << log_ << "'\nexec /usr/bin/git \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin_ + ":" + (path ? path : "/usr/bin:/bin"));
    env_.set("GIT_CONFIG_GLOBAL", "/dev/null");
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
  }

  // The runs logged so far whose line contains `part`.
  int runs(const std::string& part = "") const {
    std::ifstream in(log_);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  void clear_runs() const { std::ofstream(log_, std::ios::trunc); }
  EnvGuard& env() { return env_; }

 private:
  EnvGuard env_;
  std::string bin_;
  std::string log_;
};

class GitRepo {
 public:
  GitRepo(GitEnv& env, std::string dir) : env_(env), dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    git({"init", "-q", "-b", "main"});
  }
  const std::string& dir() const { return dir_; }

  // Runs git in the repository; fails the test when git fails.
  std::string git(const std::vector<std::string>& args) {
    const Result<std::string> r = run_command("/usr/bin/git", args, dir_, 30);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::string();
  }

  // Commits `text` as `file` at `secs` (committer and author time) by `email`.
  void commit(const std::string& file, const std::string& text, const std::string& subject, int64_t secs,
              const std::string& email = "me@example.com", const std::string& name = "Me") {
    std::ofstream(dir_ + "/" + file, std::ios::binary) << text;
    git({"add", "--", file});
    at(secs, email, name);
    git({"commit", "-q", "-m", subject});
  }

  // Sets the identity and time of the next commit or merge.
  void at(int64_t secs, const std::string& email = "me@example.com", const std::string& name = "Me") {
    const std::string date = "@" + std::to_string(secs) + " +0000";
    env_.env().set("GIT_AUTHOR_DATE", date);
    env_.env().set("GIT_COMMITTER_DATE", date);
    env_.env().set("GIT_AUTHOR_NAME", name);
    env_.env().set("GIT_AUTHOR_EMAIL", email);
    env_.env().set("GIT_COMMITTER_NAME", name);
    env_.env().set("GIT_COMMITTER_EMAIL", email);
  }

 private:
  GitEnv& env_;
  std::string dir_;
};

// Configures `repo` so that every program its configuration can start
// (textconv, clean and smudge filters, fsmonitor, pager, external diff)
// creates a marker file under `markers`.
inline void make_hostile(GitRepo& repo, const std::string& markers) {
  std::filesystem::create_directories(markers);
  for (const char* what : {"textconv", "clean", "smudge", "fsmonitor", "pager", "external", "process"}) {
    const std::string s = markers + "/" + what + ".sh";
    std::ofstream(s) << "#!/bin/sh\ntouch '" << markers << "/ran-" << what << "'\ncat \"$1\" 2>/dev/null || cat\n";
    ::chmod(s.c_str(), 0755);
  }
  repo.git({"config", "diff.tc.textconv", markers + "/textconv.sh"});
  repo.git({"config", "filter.cl.clean", markers + "/clean.sh"});
  repo.git({"config", "filter.cl.smudge", markers + "/smudge.sh"});
  repo.git({"config", "filter.pr.process", markers + "/process.sh"});
  repo.git({"config", "core.fsmonitor", markers + "/fsmonitor.sh"});
  repo.git({"config", "core.pager", markers + "/pager.sh"});
  repo.git({"config", "pager.log", "true"});
  repo.git({"config", "pager.diff", "true"});
  repo.git({"config", "diff.external", markers + "/external.sh"});
  std::ofstream(repo.dir() + "/.gitattributes") << "*.txt diff=tc filter=cl\n*.dat filter=pr\n";
}

inline std::vector<std::string> markers_made(const std::string& markers) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(markers)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("ran-")) out.push_back(name);
  }
  return out;
}

}  // namespace velmora
