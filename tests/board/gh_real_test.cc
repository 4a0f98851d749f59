// The real gh (Debian's package) on the board's failure paths: not installed,
// not logged in, no GitHub remote, no network. gh runs with a private home
// and configuration and every proxy variable pointing at a loopback port that
// refuses connections, so nothing it tries can leave the machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/github.h"
#include "board/repo_scan.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "timeline/git_fixture.h"
#include "util/clock.h"

namespace velmora {
namespace {

constexpr char kGh[] = "/usr/bin/gh";

// A loopback port bound but never listening: connections to it are refused,
// and no other process can take it while the test runs.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~RefusingPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

class RealGh : public ::testing::Test {
 protected:
  RealGh()
      : git_(tmp_),
        env_({"HOME", "GH_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "GH_TOKEN",
              "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "GH_HOST", "GH_REPO", "HTTPS_PROXY",
              "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy", "NO_PROXY", "no_proxy", "CI"}) {
    if (::access(kGh, X_OK) != 0) return;
    const std::string home = tmp_.sub("home");
    std::filesystem::create_directories(home);
    env_.set("HOME", home);
    env_.set("GH_CONFIG_DIR", home + "/gh");
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) env_.set(xdg, home + "/xdg");
    for (const char* t : {"GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "GH_HOST", "GH_REPO",
                          "NO_PROXY", "no_proxy"}) {
      env_.unset(t);
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing_.port());
    for (const char* p : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"}) env_.set(p, proxy);
  }

  void SetUp() override {
    ASSERT_EQ(::access(kGh, X_OK), 0) << "gh is not installed: scripts/deps.sh test installs it";
    ASSERT_GT(refusing_.port(), 0);
  }

  // A repository with one commit and `remote` as origin (none when empty).
  std::string repo(const std::string& name, const std::string& remote) {
    GitRepo r(git_, tmp_.sub(name));
    r.commit("a.txt", "a\n", "base", now_ms() / 1000 - 3600);
    if (!remote.empty()) r.git({"remote", "add", "origin", remote});
    return r.dir();
  }

  TempDir tmp_;
  RefusingPort refusing_;
  GitEnv git_;
  EnvGuard env_;
};

TEST_F(RealGh, EachFailureGivesItsSentence) {
  const std::string github = repo("github", "https://github.com/velmora-test/none.git");
  const std::string elsewhere = repo("elsewhere", "https://git.example.invalid/o/r.git");
  const std::string no_remote = repo("no-remote", "");
  const struct {
    const char* label;
    std::string folder;
    const char* token;  // GH_TOKEN, or none
    std::string want_prefix;
    bool ci = false;  // gh words its missing login apart when CI is set
  } rows[] = {
      {"not logged in", github, nullptr, "gh 로그인이 필요해요 — 터미널에서 gh auth login"},
      {"not logged in, CI set", github, nullptr, "gh 로그인이 필요해요 — 터미널에서 gh auth login", true},
      // gh's sentence names its login command too.
      {"a remote on another host", elsewhere, "x", "이 저장소에는 GitHub 원격이 없어요 — 브랜치만 보여요"},
      {"no remote at all", no_remote, "x", "이 저장소에는 GitHub 원격이 없어요 — 브랜치만 보여요"},
      {"no network", github, "x", "GitHub 을 읽지 못했어요: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.token) {
      env_.set("GH_TOKEN", row.token);
    } else {
      env_.unset("GH_TOKEN");
    }
    if (row.ci) {
      env_.set("CI", "1");
    } else {
      env_.unset("CI");
    }
    for (const GhCall call : {GhCall::kRepoView, GhCall::kPrList, GhCall::kRunList}) {
      const Result<std::string> r = run_gh(call, row.folder);
      ASSERT_FALSE(r.ok()) << *r;
      const std::string note = gh_error_text(r.error());
      EXPECT_EQ(note.rfind(row.want_prefix, 0), 0u) << r.error() << " → " << note;
      if (std::string(row.label) == "no network") {
        EXPECT_NE(r.error().find(std::to_string(refusing_.port())), std::string::npos) << "it tried the refusing port: " << r.error();
      }
    }
  }
  env_.unset("GH_TOKEN");
}

// gh missing from PATH: the scan still lists the branches and says how to get it.
TEST_F(RealGh, NotInstalledThroughTheScan) {
  const std::string dir = repo("github", "https://github.com/velmora-test/none.git");
  // Only the git wrapper's folder: git is found, gh is not.
  git_.env().set("PATH", tmp_.sub("gitbin"));
  const Result<RepoBoard> b = scan_repo(dir);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->gh_note, "GitHub CLI(gh)가 이 PC에 없어요 — 설치하면 PR·CI 도 보여요(sudo apt install gh)");
  EXPECT_EQ(b->branches.size(), 1u);
  EXPECT_TRUE(b->prs.empty());
}

// The git that gh runs itself to find the remotes starts none of the
// hostile repository's programs either.
TEST_F(RealGh, GhInAHostileRepositoryRunsNoneOfItsPrograms) {
  env_.set("GH_TOKEN", "x");
  for (const HostileConfig& c : hostile_configs()) {
    SCOPED_TRACE(c.what);
    const std::string dir = tmp_.sub(std::string("hostile-") + c.what);
    GitRepo r(git_, dir + "/repo");
    std::ofstream(dir + "/repo/b.dat") << "dat\n";
    r.git({"add", "b.dat"});
    r.commit("a.txt", "one\n", "base", now_ms() / 1000 - 3600);
    r.git({"remote", "add", "origin", "https://github.com/velmora-test/none.git"});
    c.configure(r, dir + "/markers");
    for (const std::string& m : markers_made(dir + "/markers")) std::filesystem::remove(dir + "/markers/" + m);
    for (const GhCall call : {GhCall::kRepoView, GhCall::kPrList, GhCall::kRunList}) (void)run_gh(call, dir + "/repo");
    const std::vector<std::string> ran = markers_made(dir + "/markers");
    EXPECT_TRUE(ran.empty()) << ran.front();
  }
  env_.unset("GH_TOKEN");
}

}  // namespace
}  // namespace velmora
