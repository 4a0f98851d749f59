// What a failed check stores for the UI: the message its words pick (network
// words first), then the start of the failure text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/link.h"
#include "update/updater.h"

namespace velmora::test {
namespace {

TEST(UpdateFailureMessage, PicksByTheFirstMatchingWordGroup) {
  const std::string kNet = "인터넷에 닿지 않았어요 — 연결되면 다시 확인해요";
  const std::string kSig = "받은 파일의 서명이 맞지 않아 설치하지 않았어요";
  const std::string kMissing = "업데이트 정보를 찾지 못했어요 — 잠시 뒤 다시 확인해 주세요";
  const std::string kOther = "업데이트를 확인하지 못했어요";
  // Two rows hold words of two groups and so fix the order: "could not Connect; signature invalid"
  // counts as network, and "signature and 404" as signature. The mixed capitals show that matching
  // ignores case. Text that fits no group, the empty one included, falls to kOther.
  const struct {
    std::string failure, message;
  } cases[] = {
      {"Operation TIMED OUT after 30000 ms", kNet},
      {"DNS lookup failed", kNet},
      {"could not Connect; signature invalid", kNet},
      {"Network unreachable", kNet},
      {"timeout", kNet},
      {"signature: the file does not match", kSig},
      {"status 404", kMissing},
      {"Not Found", kMissing},
      {"signature and 404", kSig},
      {"bad gateway 502", kOther},
      {"", kOther},
  };
  // The parentheses are written even around an empty failure, which gives kOther followed by "
  // ()".
  for (const auto& c : cases) EXPECT_EQ(update_failure_message(c.failure), c.message + " (" + c.failure + ")");
}

TEST(UpdateFailureMessage, KeepsTheFirst120CharactersOfTheText) {
  // 300 characters in all, so the cut keeps "signature " and 110 of the z's, with the closing
  // parenthesis right after them and no ellipsis.
  const std::string long_text = "signature " + std::string(290, 'z');
  EXPECT_EQ(update_failure_message(long_text),
            "받은 파일의 서명이 맞지 않아 설치하지 않았어요 (" + long_text.substr(0, 120) + ")");
  // Characters, not bytes: a cut never splits a Hangul syllable.
  std::string korean;
  // Each syllable takes 3 bytes in UTF-8, so this is 390 bytes; a limit counted in bytes would
  // stop after 40 syllables.
  for (int i = 0; i < 130; ++i) korean += "가";
  // No group word occurs in the text, so kOther is chosen; it has no parenthesis of its own, and
  // the first "(" therefore opens the quoted text.
  const std::string m = update_failure_message(korean);
  EXPECT_EQ(m.substr(m.find('(') + 1, 120 * 3), korean.substr(0, 120 * 3));
}

// The interval is held to 2..10 and the deadline to 60..900, each from the same given number: 30
// is too long for an interval and too short for a deadline, so it becomes 10 and 60. UINT64_MAX
// must land on the upper bounds without wrapping.
TEST(LinkClamps, BringTheServiceNumbersIntoBounds) {
  const struct {
    uint64_t given, interval, deadline;
  } cases[] = {{0, 2, 60}, {1, 2, 60}, {2, 2, 60}, {7, 7, 60}, {10, 10, 60}, {30, 10, 60},
               {61, 10, 61}, {900, 10, 900}, {3600, 10, 900}, {UINT64_MAX, 10, 900}};
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_link_interval(c.given), c.interval) << c.given;
    EXPECT_EQ(clamp_link_deadline(c.given), c.deadline) << c.given;
  }
}

// A field counts only if it starts with "version:", so "file:version:0.9.9" gives nothing.
// "version: 0.2.17" splits at the blank and leaves an empty value, which is no version either. Two
// version fields are ambiguous and yield none, rather than the first or the last. A leading "v" is
// kept as written.
TEST(TrustedCommentVersion, OneVersionFieldAmongBlankOrTabSeparatedFields) {
  const struct {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1700000000 file:velmora-0.2.17 version:0.2.17", "0.2.17"},
      {"timestamp:1700000000\tfile:velmora\tversion:v1.0.0\thashed", "v1.0.0"},
      {"version:0.3.0", "0.3.0"},
      {"timestamp:1 file:velmora", std::nullopt},
      {"timestamp:1 file:version:0.9.9", std::nullopt},
      {"version: 0.2.17", std::nullopt},
      {"version:0.2.17 version:0.2.18", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace velmora::test
