// The relay room client against the stand-in relay: the three requests in
// their exact form, the Korean text of every fault a relay or the way to it
// can show, the size refusal told by status, no redirect followed, no request
// for a path segment that is not its hex form, and the strict room list.
#include "team/relay_client.h"

#include <gtest/gtest.h>

#include "support/relay_standin.h"
#include "support/stub_http_server.h"

namespace velmora {
namespace {

// The room is 32 hex characters and the member 24, all lowercase. The client sends nothing for ids
// of another form, so these shapes matter to every test below.
const std::string kRoom = "00112233445566778899aabbccddeeff";
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kMember = "a1a2a3a4a5a6a7a8a9aaabac";

TEST(RelayClient, PutThenReadTheRoomWithItsVersion) {
  RelayStandin relay;
  // Trailing slashes give exactly one "/" before the path.
  const std::string base = relay.url() + "//";
  // The quote inside the blob tests the escaping both ways: it must leave as \" in the JSON body
  // and come back as a bare quote in the list.
  const RelayWrite put = relay_put_member(base, kRoom, kToken, kMember, "aXY=", "Ymxv\"Yg==");
  ASSERT_TRUE(put.ok) << put.failure.text;

  const RelayRoomRead first = relay_get_room(base, kRoom, kToken, -1);
  ASSERT_EQ(first.kind, RelayRoomRead::Kind::kList) << first.failure.text;
  ASSERT_EQ(first.list.members.size(), 1u);
  EXPECT_EQ(first.list.members[0].member, kMember);
  EXPECT_EQ(first.list.members[0].iv, "aXY=");
  EXPECT_EQ(first.list.members[0].blob, "Ymxv\"Yg==");
  // The time is stamped by the relay, not sent by the client, so it is compared with the relay's
  // clock and given five seconds of slack.
  EXPECT_NEAR(static_cast<double>(first.list.members[0].at), static_cast<double>(relay.relay_now()), 5000);

  // Nothing was written since the first read, so asking with the version just received must answer
  // "unchanged" and carry no list.
  const RelayRoomRead again = relay_get_room(base, kRoom, kToken, static_cast<int64_t>(first.list.version));
  EXPECT_EQ(again.kind, RelayRoomRead::Kind::kUnchanged);

  // Taken before the leave request, so exactly the PUT and the two reads are in it.
  const std::vector<StubRequest> reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].path, "/v1/rooms/" + kRoom + "/members/" + kMember);
  EXPECT_EQ(reqs[0].body, R"({"iv":"aXY=","blob":"Ymxv\"Yg=="})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].path, "/v1/rooms/" + kRoom + "?since=-1");
  for (const StubRequest& r : reqs) EXPECT_EQ(r.header("x-room-token"), kToken);

  ASSERT_TRUE(relay_leave_room(base, kRoom, kToken, kMember).ok);
  EXPECT_TRUE(relay.room(kRoom).empty());
  // The token is bound at the first PUT: another one is refused.
  const RelayRoomRead stranger = relay_get_room(base, kRoom, "ffffffffffffffffffffffffffffffff", -1);
  EXPECT_EQ(stranger.failure.text, "서버 응답 403 — wrong room token");
}

// Each fault is switched on for one call and cleared again, and a plain read must then succeed,
// which shows that a failed call leaves nothing behind that spoils the next.
TEST(RelayClient, EveryFaultGivesItsTextAndTheNextGoodCallRecovers) {
  struct Case {
    const char* label;
    RelayStandin::Fault fault;
    bool put;  // the fault meets a PUT, else a read
    std::string text;
    bool too_large;
  };
  using F = RelayStandin::Fault;
  const std::vector<Case> cases = {
      {"an HTML 502 shows only its status", F::kHtml502, false, "서버 응답 502", false},
      {"a plain-text 400 is no size refusal", F::kText400, true, "서버 응답 400", false},
      {"413 with its JSON error is a size refusal", F::kTooLarge, true, "서버 응답 413 — too large", true},
      {"a redirect is a failure, never followed", F::kRedirect, false, "서버 응답 302", false},
      {"a list with a repeated key", F::kRepeatedKeys, false,
       "방 목록을 읽지 못했어요 — duplicate field `version`", false},
      {"a list without its version", F::kMissingVersion, false, "방 목록을 읽지 못했어요 — missing field `version`",
       false},
  };
  RelayStandin relay;
  // This first PUT binds the room to the token, so the good reads between the faults have a list
  // to return.
  ASSERT_TRUE(relay_put_member(relay.url(), kRoom, kToken, kMember, "aXY=", "YQ==").ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    relay.set_fault(c.fault, c.put ? "PUT" : "GET");
    RelayFailure failure;
    if (c.put) {
      const RelayWrite w = relay_put_member(relay.url(), kRoom, kToken, kMember, "aXY=", "YQ==");
      ASSERT_FALSE(w.ok);
      failure = w.failure;
    } else {
      const RelayRoomRead r = relay_get_room(relay.url(), kRoom, kToken, -1);
      ASSERT_EQ(r.kind, RelayRoomRead::Kind::kFailed);
      failure = r.failure;
    }
    EXPECT_EQ(failure.text, c.text);
    EXPECT_EQ(failure.too_large, c.too_large);
    relay.set_fault(F::kNone);
    EXPECT_EQ(relay_get_room(relay.url(), kRoom, kToken, -1).kind, RelayRoomRead::Kind::kList);
  }
  // The redirect points at a second listener. Following it would have carried the room token
  // header there, so that listener must have seen no request.
  EXPECT_TRUE(relay.decoy_requests().empty()) << "the room token reached another host";

  // A 304 is unchanged whatever body comes with it.
  relay.set_fault(F::kNotModifiedBody, "GET");
  // The body must not be parsed here, since a reader that tried could turn a valid 304 into a
  // failure.
  EXPECT_EQ(relay_get_room(relay.url(), kRoom, kToken, 5).kind, RelayRoomRead::Kind::kUnchanged);
}

TEST(RelayClient, SizeRefusalIsToldByStatusNotByDigitsInTheText) {
  struct Case {
    int status;
    std::string body;
    bool too_large;
  };
  // A 400 counts as a size refusal when its text says "too large", in either letter case and as
  // JSON or plain text. Digits such as 4000, or 413 inside a 500, do not count, while a bare 413
  // is enough.
  const std::vector<Case> cases = {
      {400, R"({"error":"body too large"})", true},
      {400, "Request Too Large", true},
      {400, R"({"error":"room 4000 missing"})", false},
      {500, R"({"error":"413 upstream"})", false},
      {413, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    StubReply reply;
    reply.status = c.status;
    reply.body = c.body;
    StubHttpServer server(reply);
    const RelayWrite w = relay_put_member(server.url(""), kRoom, kToken, kMember, "aXY=", "YQ==");
    ASSERT_FALSE(w.ok);
    EXPECT_EQ(w.failure.too_large, c.too_large);
    // Only the start is compared, because the relay's own error text may follow the status.
    EXPECT_TRUE(w.failure.text.starts_with("서버 응답 " + std::to_string(c.status)));
  }
  // The relay's error text is the relay's: a number there is no detail.
  StubReply numeric;
  numeric.status = 400;
  numeric.body = R"({"error":413})";
  StubHttpServer server(numeric);
  EXPECT_EQ(relay_get_room(server.url(""), kRoom, kToken, -1).failure.text, "서버 응답 400");
}

TEST(RelayClient, TransportFaultsAndRefusedAddressesSendNothingUnmeant) {
  RelayStandin relay;
  // Nothing goes out for a path segment that is not its hex form.
  for (const auto& [room, member] : std::vector<std::pair<std::string, std::string>>{
           {"../../etc", kMember}, {kRoom.substr(1), kMember}, {kRoom, "A1A2A3A4A5A6A7A8A9AAABAC"}, {kRoom, "x"}}) {
    // The four pairs are a path that climbs upwards, a room one character short, a member in
    // uppercase and a member of one letter. Writing and leaving must both refuse them.
    EXPECT_EQ(relay_put_member(relay.url(), room, kToken, member, "aXY=", "YQ==").failure.text,
              "서버와 주고받지 못했어요");
    EXPECT_EQ(relay_leave_room(relay.url(), room, kToken, member).failure.text, "서버와 주고받지 못했어요");
  }
  EXPECT_EQ(relay_get_room(relay.url(), "ROOM", kToken, -1).failure.text, "서버와 주고받지 못했어요");
  // An error text alone could also come from a failed exchange; the empty request list proves that
  // the ids were refused before anything was sent.
  EXPECT_TRUE(relay.requests().empty());

  const std::string closed = "http://127.0.0.1:" + std::to_string(StubHttpServer::unused_port());
  EXPECT_EQ(relay_get_room(closed, kRoom, kToken, -1).failure.text,
            "연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요");
  // A plain http address off this machine gets a different text from the closed local port above,
  // so the user can tell the two apart.
  EXPECT_EQ(relay_get_room("http://relay.example", kRoom, kToken, -1).failure.text, "서버에 닿지 않아요");

  relay.set_fault(RelayStandin::Fault::kStall, "GET");
  EXPECT_EQ(relay_get_room(relay.url(), kRoom, kToken, -1).failure.text, "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요");
  // The stalled answer is still due; the next call is served on its own.
  relay.set_fault(RelayStandin::Fault::kNone);
  ASSERT_TRUE(relay_put_member(relay.url(), kRoom, kToken, kMember, "aXY=", "YQ==").ok);
  EXPECT_EQ(relay_get_room(relay.url(), kRoom, kToken, -1).kind, RelayRoomRead::Kind::kList);
}

TEST(RelayClient, RoomListIsReadStrictly) {
  struct Case {
    const char* label;
    std::string body;
    bool ok;
  };
  const std::string m = R"({"member":"a","iv":"i","at":5,"blob":"b"})";
  // The first three bodies show what is tolerated: any key order, unknown keys and an empty room.
  // Each later one has a single defect. Unknown values are skipped but must still be valid JSON,
  // so "x":01 with its leading zero fails the whole list.
  const std::vector<Case> cases = {
      {"keys in any order", R"({"version":3,"members":[)" + m + "]}", true},
      {"an unknown key anywhere", R"({"members":[{"member":"a","x":{"y":[1,2]},"iv":"i","at":5,"blob":"b"}],"v2":null,"version":3})", true},
      {"an empty room", R"( {"members":[],"version":0} )", true},
      {"a member without at", R"({"members":[{"member":"a","iv":"i","blob":"b"}],"version":3})", false},
      {"a repeated member key", R"({"members":[{"member":"a","member":"b","iv":"i","at":5,"blob":"b"}],"version":3})", false},
      {"a negative at", R"({"members":[{"member":"a","iv":"i","at":-5,"blob":"b"}],"version":3})", false},
      {"a fractional version", R"({"members":[],"version":3.5})", false},
      {"a version above 2^64-1", R"({"members":[],"version":18446744073709551616})", false},
      {"an unknown key holding a broken number", R"({"members":[],"version":3,"x":01})", false},
      {"a member that is no object", R"({"members":["a"],"version":3})", false},
      {"a key inside an unknown array", R"({"members":[],"version":3,"x":["a","b":1}]})", false},
      {"text after the object", R"({"members":[],"version":3} x)", false},
      {"no members", R"({"version":3})", false},
      {"an array at the top", R"([])", false},
  };
  for (const Case& c : cases) {
    const Result<RelayList> r = read_relay_list(c.body);
    // error() is asked for only when the result failed, since a good result has no error to show.
    EXPECT_EQ(r.ok(), c.ok) << c.label << ": " << (r.ok() ? "" : r.error());
  }
  // 2^64-1 is the largest version that fits. It must come back exact; going through a double would
  // round it up to 2^64.
  const Result<RelayList> big = read_relay_list(R"({"members":[],"version":18446744073709551615})");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->version, 18446744073709551615u);
}

}  // namespace
}  // namespace velmora
