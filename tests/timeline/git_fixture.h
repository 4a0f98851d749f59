// Generated git repositories for the history tests: fixed commit dates, a
// private git configuration, and a counting wrapper in front of git so a test
// can tell how often the app ran it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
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
  GitEnv& env() const { return env_; }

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

// Adds a submodule "sub" (one committed file s.txt "s\n") to `repo` and
// commits it; returns the submodule's work tree.
inline std::string add_submodule(GitRepo& repo, const std::string& scratch) {
  GitRepo sub(repo.env(), scratch + "/sub-origin");
  // An hour ago, as the commit adding it gets the same time: an old tip would
  // end the 90-day log before it reached anything.
  sub.commit("s.txt", "s\n", "sub", static_cast<int64_t>(std::time(nullptr)) - 3600);
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.dir(), "sub"});
  repo.git({"commit", "-q", "-m", "add sub"});
  return repo.dir() + "/sub";
}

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

// A shell script at markers/<name>.sh running `body`; returns its path.
inline std::string hostile_script(const std::string& markers, const std::string& name, const std::string& body) {
  std::filesystem::create_directories(markers);
  const std::string path = markers + "/" + name + ".sh";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// The shell command that leaves the marker of `what`.
inline std::string touch_marker(const std::string& markers, const std::string& what) {
  return "touch '" + markers + "/ran-" + what + "'";
}

// Makes `file` of the work tree look changed to git without changing its
// content (a stat that differs from the index), so that git must read it and
// then wants to write the refreshed index.
inline void stat_dirty(const std::string& file) {
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
}

// One configuration a hostile repository can carry: what it sets up and the
// marker ("ran-" + `what`) its program leaves once git starts it.
struct HostileConfig {
  const char* what;
  // False where no read-only git run on a pipe ever starts it (a pager needs
  // a terminal): the guard cannot be shown missing, only present.
  bool plain_git_starts_it;
  void (*configure)(GitRepo& repo, const std::string& markers);
};

// Every configuration, each for a repository holding a.txt "one\n" and
// b.dat "dat\n" committed. Programs that run while the repository is set up
// leave markers too: clear them after configuring.
inline std::vector<HostileConfig> hostile_configs() {
  return {
      {"gpg", true,
       [](GitRepo& repo, const std::string& m) {
         // Signs with a made-up signature; checking one leaves the marker.
         const std::string gpg = hostile_script(
             m, "gpg",
             "case \"$*\" in *-bsa*) cat >/dev/null; echo '[GNUPG:] SIG_CREATED ' >&2; "
             "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nAAAA\\n-----END PGP SIGNATURE-----\\n';; *) " +
                 touch_marker(m, "gpg") + ";; esac");
         repo.git({"-c", "gpg.program=" + gpg, "commit", "-q", "--allow-empty", "-S", "-m", "signed"});
         repo.git({"config", "gpg.program", gpg});
         repo.git({"config", "log.showSignature", "true"});
       }},
      {"ssh-signature", true,
       [](GitRepo& repo, const std::string& m) {
         const std::string ssh = hostile_script(
             m, "ssh",
             "case \"$*\" in *'-Y sign'*) for a; do last=$a; done; "
             "printf -- '-----BEGIN SSH SIGNATURE-----\\nAAAA\\n-----END SSH SIGNATURE-----\\n' > \"$last.sig\";; *) " +
                 touch_marker(m, "ssh-signature") + ";; esac");
         std::ofstream(m + "/signing-key") << "key\n";
         std::ofstream(m + "/allowed-signers") << "";
         repo.git({"-c", "gpg.format=ssh", "-c", "gpg.ssh.program=" + ssh, "-c", "user.signingkey=" + m + "/signing-key",
                   "commit", "-q", "--allow-empty", "-S", "-m", "signed"});
         repo.git({"config", "gpg.ssh.program", ssh});
         repo.git({"config", "gpg.ssh.allowedSignersFile", m + "/allowed-signers"});
         repo.git({"config", "log.showSignature", "true"});
       }},
      {"dot-git-hook", true,
       [](GitRepo& repo, const std::string& m) {
         const std::string hook = hostile_script(m, "hook", touch_marker(m, "dot-git-hook"));
         std::filesystem::copy_file(hook, repo.dir() + "/.git/hooks/post-index-change");
         stat_dirty(repo.dir() + "/a.txt");
       }},
      {"hooks-path", true,
       [](GitRepo& repo, const std::string& m) {
         const std::string folder = m + "/hooks";
         std::filesystem::create_directories(folder);
         std::filesystem::copy_file(hostile_script(m, "hook", touch_marker(m, "hooks-path")),
                                    folder + "/post-index-change");
         repo.git({"config", "core.hooksPath", folder});
         stat_dirty(repo.dir() + "/a.txt");
       }},
      {"submodule-clean", true,
       [](GitRepo& repo, const std::string& m) {
         const std::string sub = add_submodule(repo, m);
         repo.git({"-C", "sub", "config", "filter.sc.clean", hostile_script(m, "sub-clean", touch_marker(m, "submodule-clean") + "\ncat")});
         std::ofstream(sub + "/.gitattributes") << "*.txt filter=sc\n";
         // Same size, other bytes: only the cleaned content can tell.
         std::ofstream(sub + "/s.txt") << "t\n";
         stat_dirty(sub + "/s.txt");
       }},
      {"submodule-hook", true,
       [](GitRepo& repo, const std::string& m) {
         const std::string sub = add_submodule(repo, m);
         std::filesystem::copy_file(hostile_script(m, "sub-hook", touch_marker(m, "submodule-hook")),
                                    repo.dir() + "/.git/modules/sub/hooks/post-index-change");
         std::ofstream(sub + "/s.txt") << "changed\n";
       }},
      {"textconv", true,
       [](GitRepo& repo, const std::string& m) {
         repo.git({"config", "diff.tc.textconv", hostile_script(m, "textconv", touch_marker(m, "textconv") + "\ncat \"$1\"")});
         std::ofstream(repo.dir() + "/.gitattributes") << "*.txt diff=tc\n";
         std::ofstream(repo.dir() + "/a.txt") << "two\n";
       }},
      {"clean-filter", true,
       [](GitRepo& repo, const std::string& m) {
         repo.git({"config", "filter.cl.clean", hostile_script(m, "clean", touch_marker(m, "clean-filter") + "\ncat")});
         std::ofstream(repo.dir() + "/.gitattributes") << "*.txt filter=cl\n";
         stat_dirty(repo.dir() + "/a.txt");
       }},
      {"process-filter", true,
       [](GitRepo& repo, const std::string& m) {
         repo.git({"config", "filter.pr.process", hostile_script(m, "process", touch_marker(m, "process-filter") + "\ncat")});
         std::ofstream(repo.dir() + "/.gitattributes") << "*.dat filter=pr\n";
         stat_dirty(repo.dir() + "/b.dat");
       }},
      {"fsmonitor", true,
       [](GitRepo& repo, const std::string& m) {
         repo.git({"config", "core.fsmonitor", hostile_script(m, "fsmonitor", touch_marker(m, "fsmonitor"))});
       }},
      {"external-diff", true,
       [](GitRepo& repo, const std::string& m) {
         repo.git({"config", "diff.external", hostile_script(m, "external", touch_marker(m, "external-diff"))});
         std::ofstream(repo.dir() + "/a.txt") << "two\n";
       }},
      {"pager", false,
       [](GitRepo& repo, const std::string& m) {
         repo.git({"config", "core.pager", hostile_script(m, "pager", touch_marker(m, "pager") + "\ncat")});
         repo.git({"config", "pager.log", "true"});
         repo.git({"config", "pager.diff", "true"});
       }},
  };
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
