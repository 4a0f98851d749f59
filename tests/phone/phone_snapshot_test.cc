// The PC's snapshot for the phone: which asks, which sessions, in what order,
// and the exact JSON the phone reads.
#include "phone/phone_snapshot.h"

#include <gtest/gtest.h>

#include "phone/phone_code.h"

namespace velmora {
namespace {

Adventurer session(const std::string& id, AdventurerStatus status) {
  Adventurer a = new_adventurer(id, "claude", 1);
  a.name = id;
  a.status = status;
  return a;
}

PendingRequest request(uint64_t id, uint64_t since) {
  PendingRequest r;
  r.req_id = id;
  r.share_key = std::string(31, 'a') + static_cast<char>('a' + id % 6);
  r.tool = "Bash";
  r.summary = "ls";
  r.since = since;
  return r;
}

Settings paired() {
  Settings s;
  s.machine_name = "PC";
  s.phone = new_phone_config("https://relay.example", 1);
  return s;
}

TEST(PhoneSnapshot, TheTwelveOldestAsksAndTheRestInListOrder) {
  std::vector<Adventurer> list;
  Adventurer a = session("a", AdventurerStatus::kAwaiting);
  for (uint64_t i = 0; i < 7; ++i) a.pending.push_back(request(i, 100 - i));
  Adventurer b = session("b", AdventurerStatus::kAwaiting);
  for (uint64_t i = 7; i < 13; ++i) b.pending.push_back(request(i, 50));
  list = {a, b};
  const PhoneSnapshot snap = build_phone_snapshot(paired(), list, {}, 5);
  ASSERT_EQ(snap.asks.size(), 12u);
  // Six of b at 50 keep their order, then a's from 94 upward; a's 100 is cut.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(snap.asks[static_cast<std::size_t>(i)].session, "b");
  EXPECT_EQ(snap.asks[6].since, 94u);
  EXPECT_EQ(snap.asks[11].since, 99u);
}

TEST(PhoneSnapshot, QuestionsHeldAsRequestsAndLeavingSessions) {
  Adventurer a = session("a", AdventurerStatus::kAwaiting);
  a.pending = {request(1, 10), request(2, 11)};
  a.question = PendingQuestion{7, "Q?", {}, {QuestionItem{"Q?", "H", {{"A", "d"}}, false}}, 12};
  Adventurer shown = session("b", AdventurerStatus::kAwaiting);
  shown.question = PendingQuestion{std::nullopt, "Q?", {}, {}, 12};
  Adventurer gone = session("c", AdventurerStatus::kLeaving);
  gone.pending = {request(3, 1)};
  const PhoneSnapshot snap = build_phone_snapshot(paired(), {a, shown, gone}, {}, 5);
  ASSERT_EQ(snap.asks.size(), 3u);
  EXPECT_EQ(snap.asks[2].kind, "question");
  EXPECT_EQ(snap.asks[2].rid, question_key("a", 7, 12));
  EXPECT_EQ(snap.asks[2].tool, "질문");
  EXPECT_EQ(snap.sessions.size(), 2u);
}

TEST(PhoneSnapshot, ClipsRoundsAndOrdersSessions) {
  Adventurer a = session("q", AdventurerStatus::kQuesting);
  a.cost_krw = 99.96;
  PendingRequest r = request(1, 1);
  r.summary = std::string(400, 'x');
  for (int i = 0; i < 8; ++i) r.detail.push_back(DetailItem{"l", std::string(2001, 'y'), true});
  Adventurer w = session("w", AdventurerStatus::kAwaiting);
  w.pending = {r};
  w.cost_krw = 99.94;
  Adventurer ret = session("r", AdventurerStatus::kReturned);
  ret.unseen = true;
  ret.cost_krw = 0.25;
  Adventurer idle = session("i", AdventurerStatus::kIdle);
  Adventurer hurt = session("h", AdventurerStatus::kInjured);
  idle.terminal_wait = true;
  PendingRequest long_one = request(2, 2);
  long_one.summary = std::string(401, 'z');
  hurt.pending = {long_one};
  const PhoneSnapshot snap = build_phone_snapshot(paired(), {a, w, ret, idle, hurt}, {}, 5);
  EXPECT_EQ(snap.asks[0].summary, std::string(400, 'x'));
  EXPECT_EQ(snap.asks[1].summary, std::string(400, 'z') + "…");
  EXPECT_EQ(snap.asks[0].detail.size(), 6u);
  EXPECT_EQ(snap.asks[0].detail[0].text, std::string(2000, 'y') + "…");
  std::vector<std::string> order;
  for (const PhoneSession& s : snap.sessions) order.push_back(s.name);
  EXPECT_EQ(order, (std::vector<std::string>{"w", "h", "r", "q", "i"}));
  EXPECT_TRUE(snap.sessions[4].terminal);
  EXPECT_FALSE(snap.sessions[1].terminal);

  const std::string text = write_phone_snapshot(snap);
  EXPECT_NE(text.find(R"("name":"q","agent":"claude","status":"questing","tool":null,"terminal":false,"unseen":false,"cost":100})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("cost":99.9})"), std::string::npos);
  EXPECT_NE(text.find(R"("cost":0.3})"), std::string::npos);
  EXPECT_EQ(text.substr(0, 35), R"({"v":1,"kind":"pc","name":"PC","at")");
}

TEST(PhoneSnapshot, TheExactAckAndAskForm) {
  Adventurer w = session("w", AdventurerStatus::kAwaiting);
  PendingRequest r = request(1, 9);
  r.risks = {"삭제"};
  r.detail = {DetailItem{"명령", "rm x", true}};
  w.pending = {r};
  Settings s = paired();
  s.theme_id = "joseon-court";
  const PhoneSnapshot snap =
      build_phone_snapshot(s, {w}, {PhoneAck{"n-1", false, "왜", 3}, PhoneAck{"n-2", true, std::nullopt, 4}}, 5);
  const OJson j = OJson::parse(write_phone_snapshot(snap));
  EXPECT_EQ(j["court"], true);
  EXPECT_EQ(j["vapid"].get<std::string>().size(), 87u);
  EXPECT_EQ(dump_compact(j["asks"][0]),
            R"({"rid":")" + r.share_key +
                R"(","kind":"perm","session":"w","agent":"claude","tool":"Bash","summary":"ls","detail":[{"label":"명령","text":"rm x","code":true}],"risks":["삭제"],"since":9,"always":null,"items":[]})");
  EXPECT_EQ(dump_compact(j["acks"]), R"([{"n":"n-1","ok":false,"err":"왜","at":3},{"n":"n-2","ok":true,"err":null,"at":4}])");
  s.phone->vapid = "broken=";
  EXPECT_EQ(build_phone_snapshot(s, {}, {}, 5).vapid, "");
}

}  // namespace
}  // namespace velmora
