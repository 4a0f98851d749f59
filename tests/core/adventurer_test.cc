#include "core/adventurer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

// A session with every serialised field set, and the in-memory fields set to
// values that must not leak into the JSON.
Adventurer full_record() {
  Adventurer a = new_adventurer("s1", "claude", 1700000000000);
  a.account = "기본";
  a.machine = "studio";
  a.name = "Rozi";
  a.cwd = "/home/u/proj";
  a.status = AdventurerStatus::kAwaiting;
  a.tool = "Bash";
  a.updated = 1700000000123;

  PendingRequest p;
  p.req_id = 7;
  p.tool = "Bash";
  p.summary = "rm -rf build";
  p.since = 1700000000100;
  p.always_label = "항상 허용: rm";
  p.risks = {"삭제"};
  p.prior_allows = 2;
  p.prior_denies = 1;
  p.suggest_always = true;
  p.detail = {{"명령", "rm -rf build", true}, {"이유", "정리", false}};
  p.share_key = "0123456789abcdef0123456789abcdef";
  p.tool_name = "Bash";
  p.input = OJson{{"command", "rm -rf build"}};
  p.suggestions = OJson::array({OJson{{"type", "addRules"}}});
  a.pending.push_back(p);

  a.terminal_wait = true;
  a.terminal_why = "질문";
  a.cost_krw = 1234.5;
  a.context_pct = 42.25;
  a.model = "opus";
  a.mem_mb = 512;
  a.companions = {{"c1", "Explore", std::nullopt, true, 1700000000050},
                  {"c2", "", std::string("Read"), false, 1700000000060}};
  a.entry = "cli";
  a.host_id = "h1";
  a.can_type = true;

  PendingQuestion q;
  q.req_id = 8;
  q.text = "어느 쪽?";
  q.options = {"A", "B"};
  q.items = {{"어느 쪽?", "선택", {{"A", "첫째"}, {"B", "둘째"}}, true}};
  q.input = OJson{{"questions", OJson::array()}};
  q.since = 1700000000110;
  a.question = q;

  a.term = 3;
  a.goals = {{"g1", "테스트", "in_progress"}};
  a.unseen = false;

  a.kind = "bg";
  a.pid = 4242;
  a.wait_since = 1700000000100;
  a.from_file = true;
  a.missed_rounds = 3;
  return a;
}

TEST(AdventurerSnapshot, EmptyListIsAnEmptyArray) {
  EXPECT_EQ(write_state_snapshot({}), R"({"adventurers":[]})");
}

TEST(AdventurerSnapshot, FullRecordHasEveryKeyInOrder) {
  const std::string expected =
      R"({"adventurers":[{"id":"s1","agent":"claude","account":"기본","machine":"studio",)"
      R"("name":"Rozi","cwd":"/home/u/proj","status":"awaiting","tool":"Bash","note":null,)"
      R"("updated":1700000000123,"pending":[{"reqId":7,"tool":"Bash","summary":"rm -rf build",)"
      R"("since":1700000000100,"alwaysLabel":"항상 허용: rm","risks":["삭제"],"priorAllows":2,)"
      R"("priorDenies":1,"suggestAlways":true,"detail":[{"label":"명령","text":"rm -rf build",)"
      R"("code":true},{"label":"이유","text":"정리","code":false}]}],"terminalWait":true,)"
      R"("terminalWhy":"질문","costKrw":1234.5,"contextPct":42.25,"model":"opus","memMb":512,)"
      R"("companions":[{"id":"c1","kind":"Explore","tool":null,"done":true,"since":1700000000050},)"
      R"({"id":"c2","kind":"","tool":"Read","done":false,"since":1700000000060}],"entry":"cli",)"
      R"("hostId":"h1","canType":true,"question":{"text":"어느 쪽?","options":["A","B"],"reqId":8,)"
      R"("items":[{"question":"어느 쪽?","header":"선택","options":[{"label":"A","description":"첫째"},)"
      R"({"label":"B","description":"둘째"}],"multi":true}],"since":1700000000110},"term":3,)"
      R"("chat":null,"goals":[{"id":"g1","text":"테스트","status":"in_progress"}],"unseen":false}]})";
  EXPECT_EQ(write_state_snapshot({full_record()}), expected);
}

TEST(AdventurerSnapshot, FreshRecordHasTheDefaults) {
  const std::string expected =
      R"({"adventurers":[{"id":"x","agent":"codex","account":"","machine":"","name":"","cwd":"",)"
      R"("status":"entering","tool":null,"note":null,"updated":5,"pending":[],"terminalWait":false,)"
      R"("terminalWhy":"","costKrw":0.0,"contextPct":null,"model":null,"memMb":null,"companions":[],)"
      R"("entry":"","hostId":null,"canType":false,"question":null,"term":null,"chat":null,"goals":[],)"
      R"("unseen":false}]})";
  Adventurer a = new_adventurer("x", "codex", 5);
  EXPECT_EQ(write_state_snapshot({a}), expected);
  EXPECT_EQ(a.created, 5u);
  EXPECT_EQ(a.wait_since, 0u);
  EXPECT_EQ(a.missed_rounds, 0);
  EXPECT_FALSE(a.from_file);
  EXPECT_FALSE(a.pid.has_value());
}

TEST(AdventurerSnapshot, ListKeepsInsertionOrder) {
  std::vector<Adventurer> list = {new_adventurer("b", "claude", 1), new_adventurer("a", "claude", 1),
                                  new_adventurer("c", "codex", 1)};
  OJson snap = OJson::parse(write_state_snapshot(list));
  ASSERT_EQ(snap["adventurers"].size(), 3u);
  EXPECT_EQ(snap["adventurers"][0]["id"], "b");
  EXPECT_EQ(snap["adventurers"][1]["id"], "a");
  EXPECT_EQ(snap["adventurers"][2]["id"], "c");
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row edits a fresh record and names one fragment the snapshot must hold.
TEST(AdventurerSnapshot, ValuesTheUiCannotReadBecomeNull) {
  struct Row {
    const char* label;
    void (*edit)(Adventurer&);
    const char* fragment;
  };
  const Row rows[] = {
      {"NaN cost", [](Adventurer& a) { a.cost_krw = std::nan(""); }, R"("costKrw":null)"},
      {"infinite cost", [](Adventurer& a) { a.cost_krw = kInf; }, R"("costKrw":null)"},
      {"negative infinite cost", [](Adventurer& a) { a.cost_krw = -kInf; }, R"("costKrw":null)"},
      {"no context reading", [](Adventurer& a) { a.context_pct.reset(); }, R"("contextPct":null)"},
      {"NaN context reading", [](Adventurer& a) { a.context_pct = std::nan(""); }, R"("contextPct":null)"},
      {"infinite context reading", [](Adventurer& a) { a.context_pct = kInf; }, R"("contextPct":null)"},
      {"finite cost kept", [](Adventurer& a) { a.cost_krw = 0.5; }, R"("costKrw":0.5)"},
      {"shown-only question",
       [](Adventurer& a) {
         PendingQuestion q;
         q.text = "계속할까요?";
         q.since = 9;
         a.question = q;
       },
       R"("question":{"text":"계속할까요?","options":[],"reqId":null,"items":[],"since":9})"},
      {"pending request without always wording",
       [](Adventurer& a) {
         PendingRequest p;
         p.req_id = 1;
         a.pending.push_back(p);
       },
       R"("alwaysLabel":null,"risks":[])"},
      {"texts escaped", [](Adventurer& a) { a.note = "a\"b\\c\nd"; }, R"("note":"a\"b\\c\nd")"},
  };
  for (const Row& row : rows) {
    Adventurer a = new_adventurer("s", "claude", 1);
    row.edit(a);
    EXPECT_NE(write_state_snapshot({a}).find(row.fragment), std::string::npos) << row.label;
  }
}

TEST(AdventurerSnapshot, InvalidUtf8IsReplacedNotFatal) {
  Adventurer a = new_adventurer("s", "claude", 1);
  a.cwd = std::string("/tmp/\xff\xfe");
  std::string snap;
  ASSERT_NO_THROW(snap = write_state_snapshot({a}));
  EXPECT_NE(snap.find("\"cwd\":\"/tmp/\xEF\xBF\xBD"), std::string::npos) << snap;
  EXPECT_FALSE(OJson::parse(snap, nullptr, false).is_discarded());
}

TEST(AdventurerSnapshot, ItemWritersGiveThePhoneTheSameForm) {
  EXPECT_EQ(dump_compact(write_detail_items({{"파일", "a.txt", false}})),
            R"([{"label":"파일","text":"a.txt","code":false}])");
  EXPECT_EQ(dump_compact(write_detail_items({})), "[]");
  EXPECT_EQ(dump_compact(write_question_items({{"q", "h", {}, false}})),
            R"([{"question":"q","header":"h","options":[],"multi":false}])");
}

TEST(AdventurerStatusWord, WordsRoundTripAndOthersAreRefused) {
  const std::pair<AdventurerStatus, const char*> rows[] = {
      {AdventurerStatus::kEntering, "entering"}, {AdventurerStatus::kIdle, "idle"},
      {AdventurerStatus::kQuesting, "questing"}, {AdventurerStatus::kAwaiting, "awaiting"},
      {AdventurerStatus::kReturned, "returned"}, {AdventurerStatus::kInjured, "injured"},
      {AdventurerStatus::kLeaving, "leaving"},
  };
  for (const auto& [status, word] : rows) {
    EXPECT_STREQ(adventurer_status_word(status), word);
    EXPECT_EQ(parse_adventurer_status(word), status) << word;
  }
  for (const char* bad : {"", "Idle", "idle ", "waiting"}) {
    EXPECT_FALSE(parse_adventurer_status(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velmora
