// The updater of the running app against a local HTTPS stand-in with a
// private authority and the test's own signing key: what it downloads, what
// it refuses, and the restart into the new build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/app_harness.h"
#include "support/test_signer.h"
#include "support/tls_front.h"

namespace velmora::test {
namespace {

constexpr char kDescPath[] = "/update/linux-x86_64.json";
// This is just the start of the message: what follows the bracket varies, so tests compare the
// beginning with rfind(text, 0) == 0.
constexpr char kSignatureMessage[] = "받은 파일의 서명이 맞지 않아 설치하지 않았어요 (";

// The update service: a description and a build, both changeable mid-test.
class UpdateService {
 public:
  // The stub calls answer() on this object, so the state answer() reads has to exist before the
  // stub does. Members are built in declaration order, which is why stub_ and front_ stand last,
  // with front_ after the stub it wraps.
  UpdateService()
      : stub_([this](const StubRequest& r) { return answer(r); }), front_(stub_) {}

  const TlsFront& front() const { return front_; }
  std::string build_url() const { return front_.url("/build"); }
  // Description and build change under one lock, so a request sees either the old offer or the new
  // one and no half-written string. The signature is passed in separately from the bytes, which
  // lets a test offer a pair that does not match.
  void offer(const std::string& version, const std::string& signature, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    desc_ = Json{{"version", version},
                 {"notes", "새 기능"},
                 {"platforms", {{"linux-x86_64", {{"url", build_url()}, {"signature", signature}}}}}}
                .dump();
    bytes_ = bytes;
  }
  void delay_description(int ms) {
    std::lock_guard<std::mutex> lock(mu_);
    delay_ms_ = ms;
  }
  // Counts the requests the stub has recorded for one path since it was built. Tests use it to
  // show that something was not fetched, which the app's own answer cannot prove.
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& r : stub_.requests()) n += r.path == path;
    return n;
  }

 private:
  StubReply answer(const StubRequest& r) {
    std::lock_guard<std::mutex> lock(mu_);
    // The delay applies to the description alone; the build is sent at once. Slowing this step
    // keeps a check in progress for a known time.
    if (r.path == kDescPath) return StubReply{.status = 200, .headers = {}, .body = desc_, .delay_ms = delay_ms_};
    if (r.path == "/build") return StubReply{.status = 200, .headers = {}, .body = bytes_};
    return StubReply{.status = 404, .headers = {}, .body = "no"};
  }
  std::mutex mu_;
  std::string desc_ = "{}", bytes_;
  int delay_ms_ = 0;
  StubHttpServer stub_;
  TlsFront front_;
};

// SetUp prepares the environment but does not launch the app. Each test calls start() itself,
// after changing whatever variables or offer the app should meet at launch.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(signer_.error(), "");
    ASSERT_EQ(service_.front().error(), "");
    h_.set_env("VELMORA_CA_FILE", service_.front().ca_file());
    h_.set_env("VELMORA_UPDATE_PUBKEY", signer_.public_base64());
    h_.set_env("VELMORA_UPDATE_URL", service_.front().url(kDescPath));
  }
  void start() { ASSERT_TRUE(h_.start()); }
  // A check that fails still answers with ok true; the reason stands in result["error"]. Hence
  // this helper insists on ok, and the tests look at "error", "ready" and "available" in what it
  // returns.
  Json check() {
    const Json r = h_.ipc().call("update_check");
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r["result"];
  }

  TestSigner signer_;
  UpdateService service_;
  AppHarness h_;
  const std::string build_ = "#!/bin/sh\necho new build\n";
};

TEST_F(Updater, NewerSignedBuildDownloadsOnceIntoTheSlot) {
  service_.offer("0.2.17", signer_.sign_release(build_, "0.2.17"), build_);
  start();
  const Json first = check();
  EXPECT_EQ(first["error"], nullptr) << first.dump();
  EXPECT_EQ(first["ready"], true);
  EXPECT_EQ(first["available"], "0.2.17");
  EXPECT_EQ(first["notes"], "새 기능");
  EXPECT_EQ(first["current"], "0.2.16");
  EXPECT_EQ(first["checking"], false);
  EXPECT_GT(first["checked"].get<uint64_t>(), 0u);
  const Json second = check();
  EXPECT_EQ(second["ready"], true);
  // Both checks ask for the description, since the offer may have changed, but the build is
  // fetched for the first one alone.
  EXPECT_EQ(service_.count(kDescPath), 2);
  EXPECT_EQ(service_.count("/build"), 1) << "the version already in the slot is not downloaded again";
}

TEST_F(Updater, SameOrOlderVersionIsNoUpdate) {
  start();
  // The running version is 0.2.16. "0.2.9" is the telling case: as text it sorts after "0.2.16",
  // but by number 9 is less than 16, so it is older. "v0.1.99" shows the same with a leading "v"
  // and a large last part.
  for (const char* version : {"0.2.16", "0.2.9", "v0.1.99"}) {
    service_.offer(version, signer_.sign(build_), build_);
    const Json r = check();
    EXPECT_EQ(r["ready"], false) << version;
    EXPECT_EQ(r["available"], nullptr) << version;
    EXPECT_EQ(r["error"], nullptr) << version;
  }
  // The version is judged from the description, before any download, so the signature offered here
  // is not reached.
  EXPECT_EQ(service_.count("/build"), 0);
}

TEST_F(Updater, BadSignaturesGiveTheSignatureMessageAndLeaveTheSlotEmpty) {
  TestSigner other;
  ASSERT_EQ(other.error(), "");
  const std::string good = signer_.sign_release(build_, "0.2.17");
  std::string changed_comment = good;
  const auto at = changed_comment.find("\ntrusted comment: ");
  ASSERT_NE(at, std::string::npos);
  // The searched text, from its newline to the space after the colon, is 18 characters long. The
  // "x" therefore becomes the first character of the trusted comment's own text, while the
  // signature lines stay as they were.
  changed_comment.insert(at + 18, "x");
  struct Case {
    const char* what;
    std::string signature, bytes;
  } cases[] = {
      {"tampered bytes", good, build_ + "rm -rf ~\n"},
      {"another key", other.sign_release(build_, "0.2.17"), build_},
      {"tampered trusted comment", changed_comment, build_},
  };
  start();
  // The app runs on through the cases, so a build wrongly kept from one of them would show up in
  // "ready" or in the install call. The install must find an empty slot, not merely refuse a bad
  // one.
  for (const Case& c : cases) {
    service_.offer("0.2.17", c.signature, c.bytes);
    const Json r = check();
    ASSERT_TRUE(r["error"].is_string()) << c.what << ": " << r.dump();
    EXPECT_EQ(r["error"].get<std::string>().rfind(kSignatureMessage, 0), 0u) << c.what << ": " << r["error"];
    EXPECT_EQ(r["ready"], false) << c.what;
    const Json install = h_.ipc().call("update_install");
    EXPECT_EQ(install["error"], "받아 둔 업데이트가 없어요 — '업데이트 확인'을 먼저 눌러 주세요") << c.what;
  }
}

// The version stands in the signed trusted comment and must be the offered
// one, and newer than the running build: an old build, genuinely signed,
// cannot be brought back under a higher version number.
TEST_F(Updater, TheSignedVersionMustBeTheOfferedOneAndNewer) {
  // The key and the bytes are right in each row; what differs is the version in the trusted
  // comment. A missing version, two versions, or one that differs from the offer in either
  // direction must be refused, even when one of the two matches.
  struct Case {
    const char* what;
    std::string offered, signature;
  } cases[] = {
      {"older signed build offered as newer", "0.2.17", signer_.sign_release(build_, "0.2.10")},
      {"signed as the running version", "0.2.17", signer_.sign_release(build_, "0.2.16")},
      {"no version in the trusted comment", "0.2.17", signer_.sign(build_, false, "timestamp:1 file:velmora")},
      {"two versions in the trusted comment", "0.2.17",
       signer_.sign(build_, false, "timestamp:1 version:0.2.17 version:0.2.10")},
      {"signed newer than offered", "0.2.17", signer_.sign_release(build_, "0.2.18")},
  };
  start();
  for (const Case& c : cases) {
    service_.offer(c.offered, c.signature, build_);
    const Json r = check();
    ASSERT_TRUE(r["error"].is_string()) << c.what << ": " << r.dump();
    EXPECT_EQ(r["error"].get<std::string>().rfind(kSignatureMessage, 0), 0u) << c.what << ": " << r["error"];
    EXPECT_EQ(r["ready"], false) << c.what;
    EXPECT_EQ(h_.ipc().call("update_install")["error"], "받아 둔 업데이트가 없어요 — '업데이트 확인'을 먼저 눌러 주세요")
        << c.what;
  }
  // A "v" in front of either is the same version.
  service_.offer("v0.2.17", signer_.sign_release(build_, "0.2.17"), build_);
  // Coming after the refusals in the same app, this also shows that they do not block a later good
  // offer.
  const Json good = check();
  EXPECT_EQ(good["error"], nullptr) << good.dump();
  EXPECT_EQ(good["ready"], true);
}

TEST_F(Updater, OverridesThatAreNotHttpsAreIgnoredOrFail) {
  // A plain http stand-in that would offer an update: never asked.
  StubHttpServer plain(StubReply{.status = 200, .headers = {}, .body = "{\"version\":\"9.9.9\"}"});
  // This replaces the address from SetUp and has to happen before start(), so that the app is
  // launched with it.
  h_.set_env("VELMORA_UPDATE_URL", plain.url(kDescPath));
  start();
  const Json r = check();
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(r["ready"], false);
  EXPECT_TRUE(r["error"].is_string()) << "the built-in endpoint is not reachable from the test";
  h_.stop();

  // The scheme is https this time, but the space in the host makes the address unusable. Unlike
  // the http override it is not passed over: the check reports that it failed.
  h_.set_env("VELMORA_UPDATE_URL", "https://exa mple.invalid/u.json");
  start();
  const Json bad = check();
  ASSERT_TRUE(bad["error"].is_string()) << bad.dump();
  EXPECT_EQ(bad["error"].get<std::string>().rfind("업데이트를 확인하지 못했어요 (", 0), 0u) << bad["error"];
}

TEST_F(Updater, ACheckDuringACheckAnswersAtOnce) {
  service_.offer("0.2.17", signer_.sign_release(build_, "0.2.17"), build_);
  service_.delay_description(2000);
  start();
  Json first;
  std::thread slow([&] { first = check(); });
  // Half a second lets the first check reach the delayed description, leaving about 1500 ms of its
  // 2000 ms. A second call that waited for it would break the 1000 ms limit below.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The first call is still waiting on the harness's own client in the other thread, so the second
  // needs a connection of its own.
  IpcClient second_client(h_.socket_path());
  const auto t0 = std::chrono::steady_clock::now();
  const Json second = second_client.call("update_check");
  const auto took = std::chrono::steady_clock::now() - t0;
  // The thread writes `first`, so it may be read only after the join. No fatal check stands before
  // this line: leaving the test with the thread still joinable would end the whole program.
  slow.join();
  EXPECT_EQ(second["result"]["checking"], true) << second.dump();
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(first["checking"], false);
  EXPECT_EQ(first["ready"], true);
  EXPECT_EQ(service_.count(kDescPath), 1);
  int update_events = 0;
  for (const Json& e : h_.events()) update_events += e["event"] == "rozid://update";
  EXPECT_EQ(update_events, 2) << "the running check's start and end; the second call emits nothing";
}

TEST_F(Updater, AutoUpdateSwitchSavesAndChecksOnlyWhenTurnedOn) {
  service_.offer("0.2.17", signer_.sign_release(build_, "0.2.17"), build_);
  service_.delay_description(500);
  start();
  const Json off = h_.ipc().call("update_auto", {{"on", false}})["result"];
  EXPECT_EQ(off["auto"], false);
  EXPECT_EQ(Json::parse(slurp(h_.data_dir() + "/config.json"))["autoUpdate"], false);
  // A check started by mistake would run in the background, so the test gives it time to show up
  // before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service_.count(kDescPath), 0) << "turning it off checks nothing";
  const auto t0 = std::chrono::steady_clock::now();
  const Json on = h_.ipc().call("update_auto", {{"on", true}})["result"];
  // The description alone takes 500 ms, so an answer within 400 ms cannot have waited for the
  // check.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400)) << "answers before the check ends";
  EXPECT_EQ(on["auto"], true);
  Json status = Json::object();
  // Polls for up to about 5 seconds. The status starts as an empty object, so value() falls back
  // to false and the loop runs at least once.
  for (int i = 0; i < 100 && status.value("ready", false) == false; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = h_.ipc().call("update_status")["result"];
  }
  EXPECT_EQ(status["ready"], true) << "the check ran in the background";
  EXPECT_EQ(status["available"], "0.2.17");
}

TEST_F(Updater, InstallReplacesTheExecutableAndStartsIt) {
  // The app is told through APPIMAGE that this file is its executable. It starts with mode 0700,
  // so the 0755 found at the end must have been set by the install and not left over.
  const std::string target = h_.root() + "/Velmora.AppImage";
  const std::string marker = h_.root() + "/restarted";
  write_text(target, "old build");
  ::chmod(target.c_str(), 0700);
  // The new build records its process id and the path it was started by, then turns into sleep
  // with exec, so the process stays alive under the same id.
  const std::string build = "#!/bin/sh\necho \"$$ $0\" > '" + marker + "'\nexec sleep 60\n";
  service_.offer("0.2.17", signer_.sign_release(build, "0.2.17"), build);
  h_.set_env("APPIMAGE", target);
  start();
  ASSERT_EQ(check()["ready"], true);
  // The process becomes the new build: the answer never comes.
  (void)h_.ipc().call("update_install");
  std::string seen;
  // The shell creates the marker before echo writes to it, so an empty read means "not yet", and
  // the loop tries again for up to about 10 seconds.
  for (int i = 0; i < 200 && seen.empty(); ++i) {
    seen = slurp(marker);
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Replacing a process's program by exec keeps its id, whereas a newly started child would have
  // another. The path shows that the file at the target was run and not a temporary copy.
  EXPECT_EQ(seen, std::to_string(h_.pid()) + " " + target + "\n") << "the same process runs the new program";
  EXPECT_EQ(slurp(target), build);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
  // so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const auto& e : std::filesystem::directory_iterator(h_.root())) {
    EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos) << "no sibling left: " << e.path();
  }
}

TEST_F(Updater, AFailedInstallClearsReadyAndDropsTheBytes) {
  service_.offer("0.2.17", signer_.sign_release(build_, "0.2.17"), build_);
  // The folder does not exist, so the new build cannot be put in place. Checking and downloading
  // do not depend on it, which is why "ready" is still true before the install.
  h_.set_env("APPIMAGE", h_.root() + "/missing-folder/Velmora.AppImage");
  start();
  ASSERT_EQ(check()["ready"], true);
  const Json failed = h_.ipc().call("update_install");
  ASSERT_TRUE(failed["error"].is_string()) << failed.dump();
  EXPECT_EQ(failed["error"].get<std::string>().rfind("업데이트 설치 실패 — ", 0), 0u) << failed["error"];
  // A failed install uses up the download: "ready" goes back to false and a second install finds
  // nothing, so the user has to check again before another try.
  EXPECT_EQ(h_.ipc().call("update_status")["result"]["ready"], false);
  EXPECT_EQ(h_.ipc().call("update_install")["error"], "받아 둔 업데이트가 없어요 — '업데이트 확인'을 먼저 눌러 주세요");
}

}  // namespace
}  // namespace velmora::test
