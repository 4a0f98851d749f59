// The team snapshot's exact bytes (golden texts for an empty and a full
// snapshot), their round trip, and the strict reading of peers' snapshots and
// their addressed items against a table of malformed documents.
#include "team/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "util/read_padding.h"
#include "util/strict_json.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Pins the text form of a team snapshot from both sides: the writer against literal texts, the
// readers against edited copies of what it wrote. full_snapshot() is the common source;
// kFullGolden spells out its bytes, and the reading tests swap one exact fragment of the written
// text and look at the value or the error that comes back. A value changed here therefore has to
// change in kFullGolden and in the fragments that quote it. Later tests hold the different ways of
// reading against each other, and the last one covers the limits applied after a read. Each test
// builds its own snapshot, so their order does not matter.
Snapshot full_snapshot() {
  Snapshot s;
  s.member = "0123456789abcdef01234567";
  s.name = "민지의 \"PC\"\\\n\x01";
  s.machine = "studio";
  s.at = 1765000000123;
  // Sets only the texts, so the golden shows what the defaults look like when written: tool,
  // contextPct and model as null, the numbers as 0 or 0.0, the flags as false.
  SessionSnap plain;
  plain.key = "1a2b3c4d";
  plain.agent = "claude";
  plain.account = "기본";
  plain.label = "velmora";
  plain.status = "idle";
  SessionSnap busy;
  busy.key = "ffeeddcc";
  busy.agent = "codex";
  busy.account = "계정 1";
  busy.label = "세션 2";
  busy.status = "awaiting";
  busy.tool = "Bash";
  busy.waiting = 2;
  busy.question = true;
  busy.cost_krw = 1530.0;
  busy.context_pct = 42.0;
  busy.model = "gpt-5";
  busy.companions = 1;
  busy.talk = true;
  s.sessions = {plain, busy};
  s.today_krw = 12000.0;
  s.month_krw = 345678.5;
  // Put in as "기본" then "Codex", yet written the other way round: accounts go out in byte order,
  // and "C" (0x43) comes before the first byte of "기" (0xEA). Each entry lacks the other's window,
  // so null is seen in both places.
  s.stamina["기본"] = StaminaSnap{81.0, std::nullopt};
  s.stamina["Codex"] = StaminaSnap{std::nullopt, 12.0};
  s.approvers = {"QUJD"};
  // One ask with a key and one without. An absent key is left out of the text, unlike a session's
  // absent tool, which is written as null.
  s.asks = {RemoteAsk{"00112233445566778899aabbccddeeff",
                      "세션 2",
                      "Bash",
                      "rm -rf build",
                      {"위험", "삭제"},
                      1765000000000,
                      std::string("ffeeddcc")},
            RemoteAsk{"ffeeddccbbaa99887766554433221100", "velmora", "Edit", "src/a.cc", {}, 5, std::nullopt}};
  s.decisions = {RemoteDecision{"aaaaaaaaaaaaaaaaaaaaaaaa", "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", "allow", 7}};
  s.talkers = {"REVG", "R0hJ"};
  s.msgs = {RemoteMsg{"bbbbbbbbbbbbbbbbbbbbbbbb", "11111111111111111111111111111111", "1a2b3c4d", 8, "AAAAAAAAAAAAAAAA",
                      "c2VhbGVk"}};
  // The same pair for acks: without an error the "err" key is left out, with one it stands between
  // "ok" and "at".
  s.acks = {RemoteAck{"cccccccccccccccccccccccc", "22222222222222222222222222222222", true, std::nullopt, 9},
            RemoteAck{"cccccccccccccccccccccccc", "33333333333333333333333333333333", false,
                      std::string("세션이 없어요"), 10}};
  s.watch = {RemoteWatch{"dddddddddddddddddddddddd", "99887766"}};
  s.feeds = {RemoteFeed{"eeeeeeeeeeeeeeeeeeeeeeee", "1a2b3c4d", 11, "BBBBBBBBBBBBBBBB", "ZmVlZA=="}};
  s.pk = "cGs=";
  s.sig = "c2ln";
  return s;
}

const char* const kFullGolden =
    R"({"v":1,"member":"0123456789abcdef01234567","name":"민지의 \"PC\"\\\n\u0001","machine":"studio",)"
    R"("at":1765000000123,"sessions":[)"
    R"({"key":"1a2b3c4d","agent":"claude","account":"기본","label":"velmora","status":"idle","tool":null,)"
    R"("waiting":0,"question":false,"costKrw":0.0,"contextPct":null,"model":null,"companions":0,"talk":false},)"
    R"({"key":"ffeeddcc","agent":"codex","account":"계정 1","label":"세션 2","status":"awaiting","tool":"Bash",)"
    R"("waiting":2,"question":true,"costKrw":1530.0,"contextPct":42.0,"model":"gpt-5","companions":1,"talk":true}],)"
    R"("todayKrw":12000.0,"monthKrw":345678.5,)"
    R"("stamina":{"Codex":{"fiveHour":null,"sevenDay":12.0},"기본":{"fiveHour":81.0,"sevenDay":null}},)"
    R"("approvers":["QUJD"],)"
    R"("asks":[{"rid":"00112233445566778899aabbccddeeff","session":"세션 2","tool":"Bash","summary":"rm -rf build",)"
    R"("risks":["위험","삭제"],"since":1765000000000,"key":"ffeeddcc"},)"
    R"({"rid":"ffeeddccbbaa99887766554433221100","session":"velmora","tool":"Edit","summary":"src/a.cc",)"
    R"("risks":[],"since":5}],)"
    R"("decisions":[{"to":"aaaaaaaaaaaaaaaaaaaaaaaa","rid":"0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f","d":"allow","at":7}],)"
    R"("talkers":["REVG","R0hJ"],)"
    R"("msgs":[{"to":"bbbbbbbbbbbbbbbbbbbbbbbb","rid":"11111111111111111111111111111111","session":"1a2b3c4d",)"
    R"("at":8,"iv":"AAAAAAAAAAAAAAAA","blob":"c2VhbGVk"}],)"
    R"("acks":[{"to":"cccccccccccccccccccccccc","rid":"22222222222222222222222222222222","ok":true,"at":9},)"
    R"({"to":"cccccccccccccccccccccccc","rid":"33333333333333333333333333333333","ok":false,"err":"세션이 없어요",)"
    R"("at":10}],)"
    R"("watch":[{"to":"dddddddddddddddddddddddd","session":"99887766"}],)"
    R"("feeds":[{"to":"eeeeeeeeeeeeeeeeeeeeeeee","session":"1a2b3c4d","at":11,"iv":"BBBBBBBBBBBBBBBB",)"
    R"("blob":"ZmVlZA=="}],)"
    R"("pk":"cGs=","sig":"c2ln"})";

TEST(SnapshotWrite, GoldenBytes) {
  Snapshot empty;
  empty.member = "m";
  // "sessions" and "stamina" are written even when empty, since the reader demands stamina. The
  // other lists, pk and sig vanish when they hold nothing.
  EXPECT_EQ(write_member_snapshot(empty),
            R"({"v":1,"member":"m","name":"","machine":"","at":0,"sessions":[],"todayKrw":0.0,"monthKrw":0.0,)"
            R"("stamina":{}})");
  EXPECT_EQ(write_member_snapshot(full_snapshot()), kFullGolden);
}

TEST(SnapshotWrite, WriteReadWriteGivesTheSameBytes) {
  const std::string once = write_member_snapshot(full_snapshot());
  const Result<Snapshot> read = read_snapshot(once);
  ASSERT_TRUE(read.ok()) << read.error();
  // Equal bytes alone would not reveal a field the writer forgets: it would be missing from both
  // texts. Comparing the structs does.
  EXPECT_EQ(*read, full_snapshot());
  EXPECT_EQ(write_member_snapshot(*read), once);

  // Numbers that only just differ, and the extremes, keep their bits.
  Snapshot s = full_snapshot();
  // The sum is 0.30000000000000004, the neighbour of 0.3, so a writer that rounds to fewer digits
  // would change the value.
  s.today_krw = 0.1 + 0.2;
  s.month_krw = 1e300;
  // The smallest positive double; flushing it to zero on either side would show here.
  s.sessions[1].context_pct = 5e-324;
  // Far above 2^53, so a reader that took integers through a double would come back with another
  // number.
  s.at = UINT64_MAX;
  // The highest version the reader takes; 256 is refused in MalformedTable.
  s.v = 255;
  const std::string text = write_member_snapshot(s);
  // Must stop the test on failure, because the next lines dereference the result unchecked.
  ASSERT_TRUE(read_snapshot(text).ok()) << text;
  EXPECT_EQ(*read_snapshot(text), s);
  EXPECT_EQ(write_member_snapshot(*read_snapshot(text)), text);

  // A non-finite number is written as null, which the reader refuses where a number is required.
  s.today_krw = std::nan("");
  EXPECT_NE(write_member_snapshot(s).find(R"("todayKrw":null)"), std::string::npos);
  EXPECT_FALSE(read_snapshot(write_member_snapshot(s)).ok());
}

TEST(SnapshotRead, AcceptsWhatThePeerMayWrite) {
  const std::string base = write_member_snapshot(full_snapshot());
  // Replaces only the first match, so a fragment must be chosen for where it first occurs:
  // "tool":"Bash" hits the busy session, not the ask that follows it. If the fragment is absent,
  // the expectation names it and replace() then throws, so an outdated fragment cannot pass
  // unnoticed.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = base;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // An integer where a float belongs, white space around and inside.
  const Result<Snapshot> integer = read_snapshot(with(R"("todayKrw":12000.0)", R"("todayKrw":1200)"));
  ASSERT_TRUE(integer.ok()) << integer.error();
  EXPECT_EQ(integer->today_krw, 1200.0);
  // The value is kept but not its spelling: 1200 comes in and 1200.0 goes out, so writing a read
  // snapshot again need not give the peer's bytes.
  EXPECT_NE(write_member_snapshot(*integer).find(R"("todayKrw":1200.0,)"), std::string::npos);
  EXPECT_TRUE(read_snapshot(" \r\n\t" + with(R"(,"at":)", R"( , "at" : )") + "\n ").ok());

  // Unknown keys anywhere, with any value, nested ones included.
  const std::string future = R"({"a":[1,{"b":null}],"c":"d"})";
  // One row for each level: the root, a session, a stamina entry, an ask and an ack. The result
  // must equal the untouched snapshot, so unknown members are skipped and not stored.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"({"v":1,)", R"({"future":)" + future + R"(,"v":1,)"},
           {R"("talk":false})", R"("talk":false,"mood":)" + future + "}"},
           {R"("sevenDay":12.0})", R"("sevenDay":12.0,"monthly":3})"},
           {R"("since":5})", R"("since":5,"extra":)" + future + "}"},
           {R"("ok":true,)", R"("ok":true,"why":[],)"},
       }) {
    const Result<Snapshot> r = read_snapshot(with(from, to));
    ASSERT_TRUE(r.ok()) << to << ": " << r.error();
    EXPECT_EQ(*r, full_snapshot()) << to;
  }

  // Optional members missing or null; the version is kept, not judged.
  const struct {
    std::string from, to;
  } rows[] = {
      {R"(,"talk":true})", "}"},
      {R"("tool":"Bash",)", ""},
      {R"("tool":"Bash",)", R"("tool":null,)"},
      {R"("model":"gpt-5",)", ""},
      {R"("fiveHour":81.0,)", ""},
      {R"(,"key":"ffeeddcc"})", R"(,"key":null})"},
      {R"(,"key":"ffeeddcc"})", "}"},
      {R"("ok":false,"err":"세션이 없어요",)", R"("ok":false,"err":null,)"},
      {R"({"v":1,)", R"({"v":2,)"},
      {R"("since":5)", R"("since":18446744073709551615)"},
  };
  // Only acceptance is checked here; the values that a missing or null member turns into are
  // looked at below for a few of the rows.
  for (const auto& row : rows) {
    const Result<Snapshot> r = read_snapshot(with(row.from, row.to));
    EXPECT_TRUE(r.ok()) << row.to << ": " << (r.ok() ? "" : r.error());
  }
  // The busy session had talk set to true, so false here can only come from the default.
  const Snapshot no_talk = *read_snapshot(with(R"(,"talk":true})", "}"));
  EXPECT_FALSE(no_talk.sessions[1].talk);
  const Snapshot no_key = *read_snapshot(with(R"(,"key":"ffeeddcc"})", R"(,"key":null})"));
  EXPECT_FALSE(no_key.asks[0].key.has_value());
  EXPECT_EQ(write_member_snapshot(no_key).find(R"("key":null)"), std::string::npos) << "an absent key is left out";
  EXPECT_EQ(read_snapshot(with(R"({"v":1,)", R"({"v":2,)"))->v, 2);

  // The lists default to empty; an account given twice keeps its last windows.
  const Result<Snapshot> bare =
      read_snapshot(R"({"v":1,"member":"m","name":"n","machine":"","at":0,"sessions":[],"todayKrw":0,)"
                    R"("monthKrw":0,"stamina":{"a":{"fiveHour":1},"a":{"fiveHour":2}}})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  // The text names none of these lists, just as the writer leaves them out when they are empty.
  EXPECT_TRUE(bare->asks.empty() && bare->decisions.empty() && bare->msgs.empty() && bare->acks.empty() &&
              bare->watch.empty() && bare->feeds.empty() && bare->approvers.empty() && bare->talkers.empty());
  EXPECT_FALSE(bare->pk || bare->sig);
  // Account names are data and not fixed fields, so a repeat is no "duplicate field" error: 1 is
  // read first, then replaced by 2.
  EXPECT_EQ(bare->stamina.at("a").five_hour, 2.0);
}

TEST(SnapshotRead, MalformedTable) {
  const std::string base = write_member_snapshot(full_snapshot());
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = base;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // 127 arrays, which with the root object around them make exactly 128 levels.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  // Each row breaks one rule and leaves the rest well formed. For "acks as a text" the real list
  // moves under the unknown key "y", so only the type of "acks" is wrong. The expected error shows
  // where the refusal happens: a field's name for a bad value, "not one JSON document" when the
  // text itself fails, which includes a float too large for a double even in an optional field.
  const struct {
    const char* label;
    std::string text;
    const char* error;  // a part of the failure text
  } rows[] = {
      {"repeated member key", with(R"("machine":)", R"("member":"x","machine":)"), "duplicate field `member`"},
      {"repeated key inside a session", with(R"("talk":false})", R"("talk":false,"talk":true})"),
       "duplicate field `talk`"},
      {"repeated unknown key", with(R"({"v":1,)", R"({"z":1,"z":2,"v":1,)"), "duplicate field `z`"},
      {"repeated unknown key inside a session", with(R"("talk":false})", R"("talk":false,"q":1,"q":2})"),
       "duplicate field `q`"},
      {"a session's first key again at its end", with(R"("talk":false})", R"("talk":false,"key":"x"})"),
       "duplicate field `key`"},
      {"version 256", with(R"({"v":1,)", R"({"v":256,)"), "`v`"},
      {"version -1", with(R"({"v":1,)", R"({"v":-1,)"), "`v`"},
      {"no stamina",
       with(R"("stamina":{"Codex":{"fiveHour":null,"sevenDay":12.0},"기본":{"fiveHour":81.0,"sevenDay":null}},)", ""),
       "missing field `stamina`"},
      {"a session without waiting", with(R"("waiting":2,)", ""), "missing field `waiting`"},
      {"waiting above 32 bits", with(R"("waiting":2,)", R"("waiting":4294967296,)"), "`waiting`"},
      {"at of -1", with(R"("at":1765000000123)", R"("at":-1)"), "`at`"},
      {"at of 1.5", with(R"("at":1765000000123)", R"("at":1.5)"), "`at`"},
      {"at of 1e3", with(R"("at":1765000000123)", R"("at":1e3)"), "`at`"},
      {"at above 64 bits", with(R"("since":5)", R"("since":18446744073709551616)"), "`since`"},
      {"a text where an integer belongs", with(R"("at":7)", R"("at":"7")"), "`at`"},
      {"null where a float is required", with(R"("costKrw":1530.0)", R"("costKrw":null)"), "`costKrw`"},
      {"a float beyond a double", with(R"("monthKrw":345678.5)", R"("monthKrw":1e400)"), "not one JSON document"},
      {"an optional float beyond a double", with(R"("contextPct":42.0)", R"("contextPct":-1e999)"),
       "not one JSON document"},
      {"an ask without rid", with(R"({"rid":"ffeeddccbbaa99887766554433221100",)", "{"), "missing field `rid`"},
      {"risks of numbers", with(R"("risks":[])", R"("risks":[1])"), "`risks`"},
      {"acks as a text", with(R"("acks":[)", R"("acks":"x","y":[)"), "`acks`"},
      {"feeds as null", with(R"("feeds":[)", R"("feeds":null,"x":[)"), "`feeds`"},
      {"ok as a number", with(R"("ok":true)", R"("ok":1)"), "`ok`"},
      {"trailing bytes", base + "x", "not one JSON document"},
      {"trailing bytes after a zero byte", base + std::string("\0x", 2), "not one JSON document"},
      {"a member inside an array, closed by a brace", with(R"("approvers":["QUJD"])", R"("approvers":["QUJD","k":"v"}])"),
       "not one JSON document"},
      {"two documents", base + base, "not one JSON document"},
      {"a byte-order mark", "\xEF\xBB\xBF" + base, "byte-order mark"},
      {"an array", "[" + base + "]", "expected an object"},
      {"depth 129", with(R"({"v":1,)", R"({"x":)" + std::string(128, '[') + std::string(128, ']') + R"(,"v":1,)"),
       "nesting deeper than 128"},
      {"empty", "", "not one JSON document"},
  };
  for (const auto& r : rows) {
    const Result<Snapshot> got = read_snapshot(r.text);
    // An accepted text ends the test here, since the next line reads the error.
    ASSERT_FALSE(got.ok()) << r.label;
    EXPECT_NE(got.error().find(r.error), std::string::npos) << r.label << ": " << got.error();
    // The reference reader of the tree refuses each as well.
    EXPECT_FALSE(read_snapshot_reference(r.text).ok()) << r.label;
  }
  // Depth 128 itself is fine: the root object and 127 arrays.
  EXPECT_TRUE(read_snapshot(with(R"({"v":1,)", R"({"x":)" + deep + R"(,"v":1,)")).ok());
}

// A text exactly as the writer writes it is read without the parser; any
// other form, even one step away, goes to the one walk. Both give the same
// snapshot, signed bytes and verdict.
TEST(SnapshotRead, TheWritersOwnFormIsReadWithoutTheParser) {
  Snapshot plain = full_snapshot();
  plain.name = "민지의 PC";  // the golden name holds escapes, which the walk reads
  const std::string written = write_member_snapshot(plain);
  // An empty optional means "not in the writer's form", which says nothing about whether the text
  // is valid; the rows below include both valid and broken texts.
  const std::optional<SnapshotRead> fast = read_snapshot_as_written(written);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->snapshot, plain);
  EXPECT_EQ(fast->sig, plain.sig);
  // The signed bytes include pk, so the key is covered by the signature and only sig itself stands
  // outside it.
  EXPECT_EQ(fast->signed_bytes, write_signing_form(plain, plain.pk)) << "the text without its \"sig\"";

  Snapshot bare;
  bare.member = "m";
  const std::string unsigned_text = write_member_snapshot(bare);
  const std::optional<SnapshotRead> unsigned_read = read_snapshot_as_written(unsigned_text);
  ASSERT_TRUE(unsigned_read.has_value());
  EXPECT_EQ(unsigned_read->snapshot, bare);
  // With no sig to take out, the signed bytes are the whole text.
  EXPECT_EQ(unsigned_read->signed_bytes, unsigned_text);
  EXPECT_FALSE(unsigned_read->sig.has_value());

  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = written;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // Two kinds of rows: valid JSON spelled in another way, such as a space after a colon, and
  // broken texts, such as a cut end or 0xC3 with no continuation byte after it. The direct read
  // must decline both kinds, as only the walk may decide between them.
  const struct {
    const char* label;
    std::string text;
  } rows[] = {
      {"white space after a colon", with(R"("v":1)", R"("v": 1)")},
      {"an escape the writer does not write", with(R"("machine":"studio")", R"("machine":"stu\u0064io")")},
      {"a whole number without its .0", with(R"("todayKrw":12000.0)", R"("todayKrw":12000)")},
      {"a float in another form", with(R"("monthKrw":345678.5)", R"("monthKrw":3.456785e5)")},
      {"an empty list the writer leaves out", with(R"(,"approvers":["QUJD"])", R"(,"approvers":[])")},
      {"accounts out of byte order",
       with(R"({"Codex":{"fiveHour":null,"sevenDay":12.0},"기본":{"fiveHour":81.0,"sevenDay":null}})",
            R"({"기본":{"fiveHour":81.0,"sevenDay":null},"Codex":{"fiveHour":null,"sevenDay":12.0}})")},
      {"an account twice", with(R"("Codex":{"fiveHour":null,"sevenDay":12.0})",
                                R"("Codex":{"fiveHour":null,"sevenDay":12.0},"Codex":{"fiveHour":1.0,"sevenDay":null})")},
      {"keys in another order", with(R"("name":"민지의 PC","machine":"studio")", R"("machine":"studio","name":"민지의 PC")")},
      {"a member this PC does not know", with(R"(,"pk":)", R"(,"future":1,"pk":)")},
      {"null where the writer leaves a key out", with(R"("ok":true,)", R"("ok":true,"err":null,)")},
      {"sig before pk", with(R"("pk":"cGs=","sig":"c2ln")", R"("sig":"c2ln","pk":"cGs=")")},
      {"a new line after the object", written + "\n"},
      {"a leading zero", with(R"("at":8,)", R"("at":08,)")},
      {"a key given twice", with(R"("machine":"studio")", R"("machine":"studio","machine":"x")")},
      {"a number past its field's range", with(R"("waiting":2,)", R"("waiting":4294967296,)")},
      {"a byte that is no UTF-8", with("\"label\":\"velmora\"", "\"label\":\"vel\xC3mora\"")},
      {"a raw control byte", with("\"label\":\"velmora\"", "\"label\":\"vel\x01mora\"")},
      {"a byte-order mark", "\xEF\xBB\xBF" + written},
      {"cut short", written.substr(0, written.size() - 1)},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(read_snapshot_as_written(row.text).has_value()) << row.label;
    const Result<SnapshotRead> got = read_snapshot_signed_form(row.text);
    const Result<SnapshotRead> walk = read_snapshot_walk(row.text);
    // The verdicts must match before anything else is compared: a refused row has only an error to
    // check, an accepted one only a value.
    ASSERT_EQ(got.ok(), walk.ok()) << row.label;
    if (!walk.ok()) {
      EXPECT_EQ(got.error(), walk.error()) << row.label;
      continue;
    }
    EXPECT_EQ(got->snapshot, walk->snapshot) << row.label;
    EXPECT_EQ(got->signed_bytes, walk->signed_bytes) << row.label;
  }
}

// The reader tries a record's keys in the writer's order first; another
// order reads the same record (the signature then tells it apart).
TEST(SnapshotRead, RecordKeysInAnotherOrderReadTheSame) {
  // Edits a copy of the golden by hand, since the writer produces a single key order. The shuffled
  // record has the same 13 pairs and starts with the writer's last key, so the expected order is
  // already wrong at the first one.
  std::string text = kFullGolden;
  const std::string ordered =
      R"({"key":"ffeeddcc","agent":"codex","account":"계정 1","label":"세션 2","status":"awaiting","tool":"Bash",)"
      R"("waiting":2,"question":true,"costKrw":1530.0,"contextPct":42.0,"model":"gpt-5","companions":1,"talk":true})";
  const std::string shuffled =
      R"({"talk":true,"model":"gpt-5","key":"ffeeddcc","waiting":2,"agent":"codex","question":true,"account":"계정 1",)"
      R"("costKrw":1530.0,"label":"세션 2","contextPct":42.0,"status":"awaiting","companions":1,"tool":"Bash"})";
  const std::size_t at = text.find(ordered);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, ordered.size(), shuffled);
  const Result<Snapshot> a = read_snapshot(kFullGolden);
  const Result<Snapshot> b = read_snapshot(text);
  ASSERT_TRUE(a.ok() && b.ok()) << (b.ok() ? "" : b.error());
  EXPECT_EQ(a->sessions, b->sessions);
}

// A text whose buffer holds zeros after it (an opened blob, a relay reply)
// is read where it stands; a text without that room through a padded copy.
// Both read the same, also a document cut short at the end of its buffer.
TEST(SnapshotRead, ReadsInPlaceWhenItsBufferHasRoom) {
  std::string text = kFullGolden;
  // Has to come before room_after(), which reports the room this call makes.
  leave_read_padding(text);
  const strict_json::Padded in_place(text, room_after(text));
  // The same address proves that nothing was copied, so the view depends on text staying alive and
  // unchanged.
  EXPECT_EQ(in_place.view().data(), text.data());
  // One byte less than the required room is enough to force the copy.
  const strict_json::Padded copied(text, kReadPadding - 1);
  EXPECT_NE(copied.view().data(), text.data());
  EXPECT_EQ(std::string_view(copied.view()), text);

  const Result<SnapshotRead> a = read_snapshot_signed_form(text, room_after(text));
  const Result<SnapshotRead> b = read_snapshot_signed_form(std::string_view(text));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->snapshot, b->snapshot);
  EXPECT_EQ(a->signed_bytes, b->signed_bytes);
  // Cutting 1 byte takes the closing brace, 2 take the quote before it as well, and half ends deep
  // inside the document.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, text.size() / 2}) {
    std::string shorter = text.substr(0, text.size() - cut);
    // substr() gives a new string with its own buffer, so the room must be made again.
    leave_read_padding(shorter);
    const Result<SnapshotRead> r = read_snapshot_signed_form(shorter, room_after(shorter));
    ASSERT_FALSE(r.ok()) << cut;
    EXPECT_EQ(r.error(), read_snapshot_signed_form(std::string_view(shorter)).error()) << cut;
  }
}

// Every list and text is built just past its limit, so that a limit off by one shows: 13 asks for
// 12, 61 acks for 60, 41 decisions for 40, 4 watches for 3.
TEST(SnapshotRead, ReceiveLimitsCutListsAndTexts) {
  Snapshot s = full_snapshot();
  s.asks.clear();
  for (int i = 0; i < 13; ++i) {
    RemoteAsk a;
    a.rid = std::to_string(i);
    a.session = std::string(79, 's') + "세션";  // 81 characters
    a.tool = std::string(41, 't');
    a.summary = std::string(299, 'x') + "가나";  // 301 characters, the last two three bytes each
    a.risks = {"1", "2", "3", "4", "5", "6", "7"};
    // 41 characters with the Korean one last: the cut at 40 must drop it whole and not leave part
    // of its three bytes.
    a.risks[0] = std::string(40, 'r') + "험";
    s.asks.push_back(a);
  }
  s.acks.clear();
  for (int i = 0; i < 61; ++i) s.acks.push_back(RemoteAck{"to", std::to_string(i), false, std::string(201, 'e'), 1});
  // An absent error must stay absent after the limits and not become an empty text.
  s.acks[1].err.reset();
  s.decisions.assign(41, RemoteDecision{"to", "r", "allow", 1});
  s.msgs.assign(13, RemoteMsg{"to", "r", "s", 1, "iv", "b"});
  s.watch.assign(4, RemoteWatch{"to", "s"});
  s.feeds.assign(13, RemoteFeed{"to", "s", 1, "iv", "b"});

  Result<Snapshot> read = read_snapshot(write_member_snapshot(s));
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->asks.size(), 13u) << "reading keeps everything; the limits come after";
  // Changes the snapshot in place, which is why the result above is not const.
  limit_received_items(*read);
  ASSERT_EQ(read->asks.size(), 12u);
  // The rids count from 0, so keeping twelve ends at "11" and drops "12".
  EXPECT_EQ(read->asks.back().rid, "11") << "the first ones are kept";
  const RemoteAsk& a = read->asks[0];
  EXPECT_EQ(a.session, std::string(79, 's') + "세");
  EXPECT_EQ(a.tool, std::string(40, 't'));
  // Limits count characters and not bytes: 299 of one byte and one of three make 300 characters in
  // 302 bytes.
  EXPECT_EQ(utf8_length(a.summary), 300u);
  EXPECT_EQ(a.summary, std::string(299, 'x') + "가");
  ASSERT_EQ(a.risks.size(), 6u);
  EXPECT_EQ(a.risks[0], std::string(40, 'r'));
  EXPECT_EQ(a.risks[5], "6");
  ASSERT_EQ(read->acks.size(), 60u);
  EXPECT_EQ(read->acks[0].err, std::string(200, 'e'));
  EXPECT_FALSE(read->acks[1].err.has_value());
  EXPECT_EQ(read->decisions.size(), 40u);
  EXPECT_EQ(read->msgs.size(), 12u);
  EXPECT_EQ(read->watch.size(), 3u);
  EXPECT_EQ(read->feeds.size(), 12u);
}

}  // namespace
}  // namespace velmora
