/*
 * Checks the JSON snapshot of adventurer sessions and the words for their status. Hand-written
 * texts fix the key order, the defaults and the null cases of write_state_snapshot. A second check
 * compares that direct writer with the slower route through JSON values, state_snapshot_json
 * followed by dump_compact, over lists that SnapshotListMaker draws from fixed seeds. The two
 * routes must agree byte for byte, so a field added to one has to be added to the other in the
 * same place.
 */
#include "core/adventurer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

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
  // From here to suggestions the values are for memory only: the expected text closes the pending
  // entry right after detail.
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
  // One companion without a tool and one with it, so the expected text shows both null and a
  // string for the same key.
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
  q.since = 1700000000110;
  a.question = q;

  a.term = 3;
  a.goals = {{"g1", "테스트", "in_progress"}};
  a.unseen = false;

  // The five values from here on must not show in the snapshot. The word kind does appear in the
  // expected text, but only as a companion's key.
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
  // note and chat are null because full_record leaves them unset. The pieces of the literal join
  // with nothing between them, so a split may fall anywhere, and the text holds no white space
  // outside strings.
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
  // A cost of zero is written as 0.0, since the field is a double. Absent optionals are written as
  // null and empty lists as [], so the set of keys stays the same for each session.
  const std::string expected =
      R"({"adventurers":[{"id":"x","agent":"codex","account":"","machine":"","name":"","cwd":"",)"
      R"("status":"entering","tool":null,"note":null,"updated":5,"pending":[],"terminalWait":false,)"
      R"("terminalWhy":"","costKrw":0.0,"contextPct":null,"model":null,"memMb":null,"companions":[],)"
      R"("entry":"","hostId":null,"canType":false,"question":null,"term":null,"chat":null,"goals":[],)"
      R"("unseen":false}]})";
  Adventurer a = new_adventurer("x", "codex", 5);
  EXPECT_EQ(write_state_snapshot({a}), expected);
  // The one time argument fills two fields: created here and updated in the text above.
  EXPECT_EQ(a.created, 5u);
  EXPECT_EQ(a.wait_since, 0u);
  EXPECT_EQ(a.missed_rounds, 0);
  EXPECT_FALSE(a.from_file);
  EXPECT_FALSE(a.pid.has_value());
}

TEST(AdventurerSnapshot, ListKeepsInsertionOrder) {
  // The ids b, a, c are in neither rising nor falling order, so sorting by id would change the
  // result. Equal times leave no order to take from them either.
  std::vector<Adventurer> list = {new_adventurer("b", "claude", 1), new_adventurer("a", "claude", 1),
                                  new_adventurer("c", "codex", 1)};
  OJson snap = OJson::parse(write_state_snapshot(list));
  ASSERT_EQ(snap["adventurers"].size(), 3u);
  EXPECT_EQ(snap["adventurers"][0]["id"], "b");
  EXPECT_EQ(snap["adventurers"][1]["id"], "a");
  EXPECT_EQ(snap["adventurers"][2]["id"], "c");
}

// JSON has no literal for infinity or NaN, which is why the rows below expect null for them.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row edits a fresh record and names one fragment the snapshot must hold.
TEST(AdventurerSnapshot, ValuesTheUiCannotReadBecomeNull) {
  struct Row {
    const char* label;
    // Lambdas without captures convert to this plain pointer. kInf is a constant at namespace
    // scope, so they can use it without capturing it.
    void (*edit)(Adventurer&);
    const char* fragment;
  };
  // The finite cost row is the counterpart of the null rows: a writer giving null for each cost
  // would fail there.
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
         // req_id stays unset, so the question is only shown and its reqId is null.
         q.text = "계속할까요?";
         q.since = 9;
         a.question = q;
       },
       R"("question":{"text":"계속할까요?","options":[],"reqId":null,"items":[],"since":9})"},
      {"pending request without always wording",
       [](Adventurer& a) {
         PendingRequest p;
         // always_label is left unset. The expected fragment runs on into risks, which ties the
         // null to this pending entry.
         p.req_id = 1;
         a.pending.push_back(p);
       },
       R"("alwaysLabel":null,"risks":[])"},
      {"texts escaped", [](Adventurer& a) { a.note = "a\"b\\c\nd"; }, R"("note":"a\"b\\c\nd")"},
  };
  for (const Row& row : rows) {
    // A new record for each row keeps one edit from showing up in the next row's snapshot.
    Adventurer a = new_adventurer("s", "claude", 1);
    row.edit(a);
    EXPECT_NE(write_state_snapshot({a}).find(row.fragment), std::string::npos) << row.label;
  }
}

TEST(AdventurerSnapshot, InvalidUtf8IsReplacedNotFatal) {
  Adventurer a = new_adventurer("s", "claude", 1);
  a.cwd = std::string("/tmp/\xff\xfe");
  std::string snap;
  // The JSON library's default dump throws on text that is not valid UTF-8, so one odd folder name
  // could cost the whole snapshot.
  ASSERT_NO_THROW(snap = write_state_snapshot({a}));
  // The three expected bytes are U+FFFD, the replacement character, in UTF-8. Only the first
  // replacement is looked for; how many follow is left open.
  EXPECT_NE(snap.find("\"cwd\":\"/tmp/\xEF\xBF\xBD"), std::string::npos) << snap;
  // With exceptions turned off, a failed parse returns a discarded value, which is tested here.
  EXPECT_FALSE(OJson::parse(snap, nullptr, false).is_discarded());
}

TEST(AdventurerSnapshot, ItemWritersGiveThePhoneTheSameForm) {
  // The list writers also work on their own, outside a snapshot, and must use the same keys in the
  // same order as the full record above.
  EXPECT_EQ(dump_compact(write_detail_items({{"파일", "a.txt", false}})),
            R"([{"label":"파일","text":"a.txt","code":false}])");
  EXPECT_EQ(dump_compact(write_detail_items({})), "[]");
  EXPECT_EQ(dump_compact(write_question_items({{"q", "h", {}, false}})),
            R"([{"question":"q","header":"h","options":[],"multi":false}])");
}

// The snapshot text as it was first made: the ordered_json values dumped
// compactly. The direct writer must give exactly these bytes.
std::string reference_snapshot_text(const std::vector<Adventurer>& list) {
  return dump_compact(state_snapshot_json(list));
}

// Varied sessions from a fixed seed: texts with Hangul, controls, quotes and
// broken UTF-8; numbers at the edges; every optional both absent and present.
class SnapshotListMaker {
 public:
  // One seed repeats the same list within a build. It may give another list elsewhere, because the
  // standard leaves open both the distribution's algorithm and the order in which call arguments
  // are evaluated.
  explicit SnapshotListMaker(uint32_t seed) : rng_(seed) {}

  std::vector<Adventurer> list(int n) {
    std::vector<Adventurer> out;
    for (int i = 0; i < n; ++i) out.push_back(session(i));
    return out;
  }

 private:
  std::string text() {
    static const char* const kPieces[] = {
        "",          "a",         "기본",      "항상 허용: rm", "\"",         "\\",           "\n",
        "\t\r\b\f",  "\x01",      "\x1f",      "\x7f",          "/",          "\xff",         "\xc0\xaf",
        "\xed\xa0\x80", "\xe2\x82", "\xea\xb0", "\xf0\x9f\x98\x80", "\x80",   "npm run build", " ",
    };
    std::string t;
    // Joining up to four pieces puts a cut byte sequence next to ordinary text, where both writers
    // must resume at the same byte. Zero parts give an empty text.
    const int parts = pick(0, 4);
    // pick includes its upper end, so the last index is the size minus one.
    for (int k = 0; k < parts; ++k) t += kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
    // Added with push_back because a NUL in a literal piece would end the C string and be lost.
    if (pick(0, 9) == 0) t.push_back('\0');  // NUL inside the text, not its end
    return t;
  }

  std::optional<std::string> opt_text() {
    if (coin()) return std::nullopt;
    return text();
  }

  // Holds the spots where number formatting tends to differ: negative zero, very large and very
  // small magnitudes, a fraction with no exact binary form, and the values that must become null.
  double number() {
    static const double kValues[] = {0.0, -0.0, 0.5, 1234.5, 42.25, 1e20, 1e-7, 1.0 / 3.0, 100.0,
                                     std::nan(""), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
    return kValues[pick(0, static_cast<int>(std::size(kValues)) - 1)];
  }

  // Half of the draws give the 64-bit maximum; the others are 32-bit, the width mt19937 produces.
  uint64_t big() { return coin() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(rng_()); }

  Adventurer session(int i) {
    // No text piece contains a digit, so the appended index keeps the ids within one list
    // distinct, even when the drawn text is empty.
    Adventurer a = new_adventurer(text() + std::to_string(i), text(), big());
    a.account = text();
    a.machine = text();
    a.name = text();
    a.cwd = text();
    // Seven values, as many as the states in the status word test below. A new state needs a
    // higher upper bound here, or it is left out of the comparison.
    a.status = static_cast<AdventurerStatus>(pick(0, 6));
    a.tool = opt_text();
    a.note = opt_text();
    // The count is drawn once, in the loop's initializer, and then counted down. Drawing it in the
    // condition would give a new limit on each pass.
    for (int k = pick(0, 2); k > 0; --k) {
      PendingRequest p;
      p.req_id = big();
      p.tool = text();
      p.summary = text();
      p.since = big();
      p.always_label = opt_text();
      for (int r = pick(0, 2); r > 0; --r) p.risks.push_back(text());
      p.prior_allows = static_cast<uint32_t>(rng_());
      p.prior_denies = static_cast<uint32_t>(pick(0, 3));
      p.suggest_always = coin();
      // Inside braces the draws run from left to right, unlike the arguments of a plain call.
      for (int d = pick(0, 3); d > 0; --d) p.detail.push_back({text(), text(), coin()});
      p.share_key = text();
      // share_key and input vary as well, though neither belongs in the text; a route that wrote
      // them would break the comparison.
      p.input = OJson{{"command", text()}};
      a.pending.push_back(std::move(p));
    }
    a.terminal_wait = coin();
    a.terminal_why = text();
    a.cost_krw = number();
    // Leaves two ways to a null contextPct: no value at all, or a value that is not finite.
    if (coin()) a.context_pct = number();
    a.model = opt_text();
    if (coin()) a.mem_mb = big();
    for (int k = pick(0, 2); k > 0; --k) a.companions.push_back({text(), text(), opt_text(), coin(), big()});
    a.entry = text();
    a.host_id = opt_text();
    a.can_type = coin();
    if (coin()) {
      PendingQuestion q;
      // Covers both a question that can be answered and one that is only shown.
      if (coin()) q.req_id = big();
      q.text = text();
      for (int k = pick(0, 2); k > 0; --k) q.options.push_back(text());
      for (int k = pick(0, 2); k > 0; --k) {
        QuestionItem item{text(), text(), {}, coin()};
        for (int o = pick(0, 2); o > 0; --o) item.options.push_back({text(), text()});
        q.items.push_back(std::move(item));
      }
      q.since = big();
      a.question = std::move(q);
    }
    if (coin()) a.term = static_cast<uint32_t>(rng_());
    if (coin()) a.chat = static_cast<uint32_t>(rng_());
    for (int k = pick(0, 2); k > 0; --k) a.goals.push_back({text(), text(), text()});
    a.unseen = coin();
    return a;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool coin() { return pick(0, 1) == 1; }

  // All draws share this one generator, so adding or moving a draw changes each value drawn after
  // it for the same seed.
  std::mt19937 rng_;
};

TEST(AdventurerSnapshot, DirectWriterMatchesTheJsonValuePath) {
  EXPECT_EQ(write_state_snapshot({full_record()}), reference_snapshot_text({full_record()}));
  // The remainder by 7 gives lists of 0 to 6 sessions: seed 7 gives an empty list, seed 13 gives
  // six.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::vector<Adventurer> list = SnapshotListMaker(seed).list(static_cast<int>(seed % 7));
    // Stops at the first seed that differs; its number is enough to build the same list again.
    ASSERT_EQ(write_state_snapshot(list), reference_snapshot_text(list)) << "seed " << seed;
  }
}

TEST(AdventurerStatusWord, WordsRoundTripAndOthersAreRefused) {
  const std::pair<AdventurerStatus, const char*> rows[] = {
      {AdventurerStatus::kEntering, "entering"}, {AdventurerStatus::kIdle, "idle"},
      {AdventurerStatus::kQuesting, "questing"}, {AdventurerStatus::kAwaiting, "awaiting"},
      {AdventurerStatus::kReturned, "returned"}, {AdventurerStatus::kInjured, "injured"},
      {AdventurerStatus::kLeaving, "leaving"},
  };
  for (const auto& [status, word] : rows) {
    // Compares characters and not pointers, since both sides are C strings.
    EXPECT_STREQ(adventurer_status_word(status), word);
    EXPECT_EQ(parse_adventurer_status(word), status) << word;
  }
  // Matching is exact: other case, a trailing space, an empty text and a word outside the table
  // are each refused with no value.
  for (const char* bad : {"", "Idle", "idle ", "waiting"}) {
    EXPECT_FALSE(parse_adventurer_status(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velmora
