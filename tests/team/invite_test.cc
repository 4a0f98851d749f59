/*
 * Checks the invite code and what is made from it: "SV1." and the Base64url text of 48 bytes, the
 * first 16 being the room id, read as hex, and the other 32 the key. Most inputs are counting
 * bytes, so a wrong split shows in the result. Two tables hold accepted and refused texts, one for
 * codes and one for relay addresses, and refused rows expect an exact message. The last test looks
 * at the identity in a new team record.
 */
#include "team/invite.h"

#include <gtest/gtest.h>

#include <string>

#include "util/base64.h"
#include "util/random.h"

namespace velmora {
namespace {

// Byte i has the value i, so a piece of the result tells where it was cut from: of 48 bytes, the
// first 16 read 00 to 0f in hex and the other 32 read 10 to 2f.
std::string counting_bytes(std::size_t n) {
  std::string b;
  for (std::size_t i = 0; i < n; ++i) b += static_cast<char>(i);
  return b;
}

TEST(Invite, NewCodeRoundTrips) {
  const std::string code = new_invite_code();
  // 4 characters of prefix and 64 for the payload: 48 bytes are 16 groups of three, each written
  // as four characters, with no padding.
  EXPECT_EQ(code.size(), 68u);
  EXPECT_EQ(code.substr(0, 4), "SV1.");
  const Result<RoomKeys> parsed = parse_invite_code(code);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->room.size(), 32u);
  EXPECT_EQ(parsed->room.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(parsed->key.is_zero());
  EXPECT_NE(new_invite_code(), code);
}

TEST(Invite, ParseSplitsRoomIdAndKey) {
  const std::string bytes = counting_bytes(48);
  const std::string code = "SV1." + base64url_encode(bytes);
  const Result<RoomKeys> parsed = parse_invite_code(code);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->room, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(parsed->key.view(), bytes.substr(16));
}

TEST(Invite, RoomTokenDependsOnTheKeyAlone) {
  const std::string bytes = counting_bytes(48);
  const RoomKeys a = *parse_invite_code("SV1." + base64url_encode(bytes));
  // b has 16 other id bytes and the same key; c has the same id and another last key byte, 0x01 in
  // place of 0x2f. Comparing both with a shows which part the token follows.
  const RoomKeys b = *parse_invite_code("SV1." + base64url_encode(std::string(16, '\xee') + bytes.substr(16)));
  const RoomKeys c = *parse_invite_code("SV1." + base64url_encode(bytes.substr(0, 47) + "\x01"));
  EXPECT_NE(a.room, b.room);
  const std::string token = derive_room_token(a.key);
  // Pinned: every PC of a team must derive the same token, across versions.
  EXPECT_EQ(token, "3a5054ec15b98e950906e04ef414b83d");
  EXPECT_EQ(derive_room_token(b.key), token) << "another room id, the same key";
  EXPECT_NE(derive_room_token(c.key), token) << "one key byte changed";
  EXPECT_EQ(derive_room_token(c.key).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(derive_room_token(c.key).size(), 32u);
}

TEST(Invite, ParseTable) {
  const std::string payload = base64url_encode(counting_bytes(48));
  // Pieces of 20, 20 and 24 characters, with ASCII white space in the first gap and an ideographic
  // space and a tab in the second.
  const std::string wrapped = payload.substr(0, 20) + "\n  " + payload.substr(20, 20) + "\u3000\t" +
                              payload.substr(40);
  // A messenger's wrapping: a line break, a no-break space and an ideographic space.
  const std::string korean = "팀 초대예요. 아래 코드를 붙여 넣어 주세요:\nSV1." + payload.substr(0, 30) + "\r\n" +
                             payload.substr(30, 10) + "\u00a0" + payload.substr(40, 12) + "\u3000" +
                             payload.substr(52) + "입니다. 고마워요!";
  // 46 bytes are 368 bits and 62 characters carry 372; 47 bytes are 376 bits and 63 characters
  // carry 378. The table puts "B", which has the value 1, in the last place of each, so that a
  // spare bit is set.
  const std::string p62 = base64url_encode(counting_bytes(46));  // 4 spare bits, all zero
  const std::string p63 = base64url_encode(counting_bytes(47));  // 2 spare bits, all zero
  ASSERT_EQ(p62.size(), 62u);
  ASSERT_EQ(p63.size(), 63u);
  // The expected messages put a failed decode before a wrong length. The payload plus "A" has 65
  // characters, one more than whole groups of four, so it is broken; plus "AA" it decodes to 49
  // bytes and only the length is wrong; plus "AB" it has a spare bit set and is broken again. A
  // character outside the alphabet ends the code without an error of its own: the 30 letters
  // before "+" decode to 22 bytes, which is a length error.
  const struct {
    const char* label;
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"bare code", "SV1." + payload, nullptr},
      {"inside an invitation message", "팀에 들어와요!\n코드: SV1." + payload + "\n고마워요", nullptr},
      {"white space inside the code is skipped", "SV1." + wrapped, nullptr},
      {"a Korean sentence with wrapped lines, U+00A0 and U+3000", korean, nullptr},
      {"reading stops at another character", "(SV1." + payload + ").SV1.xyz", nullptr},
      {"no prefix", payload, kInviteMissingMessage},
      {"empty text", "", kInviteMissingMessage},
      {"lower-case prefix", "sv1." + payload, kInviteMissingMessage},
      {"nothing after the prefix", "SV1.", kInviteLengthMessage},
      {"47 bytes", "SV1." + base64url_encode(counting_bytes(47)), kInviteLengthMessage},
      {"49 bytes", "SV1." + base64url_encode(counting_bytes(49)), kInviteLengthMessage},
      {"one character too many cannot be decoded", "SV1." + payload + "A", kInviteBrokenMessage},
      {"65 characters cannot be decoded", "SV1." + payload + "_", kInviteBrokenMessage},
      {"62 characters decode short", "SV1." + p62, kInviteLengthMessage},
      {"62 characters with spare bits set", "SV1." + p62.substr(0, 61) + "B", kInviteBrokenMessage},
      {"63 characters decode short", "SV1." + p63, kInviteLengthMessage},
      {"63 characters with spare bits set", "SV1." + p63.substr(0, 62) + "B", kInviteBrokenMessage},
      {"a full stop right after the prefix", "SV1.." + payload, kInviteLengthMessage},
      {"stray bits in the last character", "SV1." + payload + "AB", kInviteBrokenMessage},
      {"49 bytes without stray bits", "SV1." + payload + "AA", kInviteLengthMessage},
      {"'+' of the standard alphabet ends the code", "SV1." + std::string(30, 'A') + "+" + payload,
       kInviteLengthMessage},
  };
  for (const auto& c : cases) {
    const Result<RoomKeys> r = parse_invite_code(c.text);
    // The code read out of the text is the one the parse used, unbroken.
    const Result<std::string> found = find_invite_code(c.text);
    if (c.error == nullptr) {
      // ASSERT ends the whole table at this row, since the lines below read a value that a failed
      // result does not have.
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
      EXPECT_EQ(r->room, "000102030405060708090a0b0c0d0e0f") << c.label;
      EXPECT_EQ(r->key.view(), counting_bytes(48).substr(16)) << c.label;
      ASSERT_TRUE(found.ok()) << c.label;
      EXPECT_EQ(*found, "SV1." + payload) << c.label;
    } else {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), c.error) << c.label;
      ASSERT_FALSE(found.ok()) << c.label;
      EXPECT_EQ(found.error(), c.error) << c.label;
    }
  }
}

TEST(Invite, RelayUrlTable) {
  const struct {
    const char* label;
    std::string url;
    const char* accepted;  // nullptr: refused
  } cases[] = {
      {"https with a host", "https://relay.example.com", "https://relay.example.com"},
      {"trailing slashes removed", "https://relay.example.com///", "https://relay.example.com"},
      {"white space trimmed", "  https://relay.example.com/ \n", "https://relay.example.com"},
      {"space and slash alternating at the end", "https://relay.example.com / /", "https://relay.example.com"},
      {"path and query kept", "https://r.example/v1?x=1", "https://r.example/v1?x=1"},
      {"https with a port", "https://r.example:8443", "https://r.example:8443"},
      {"http to localhost", "http://localhost:8080/", "http://localhost:8080"},
      {"http to 127.0.0.1", "http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http to localhost, no port", "http://localhost", "http://localhost"},
      {"http to another host", "http://relay.example.com", nullptr},
      {"http to a look-alike host", "http://localhost.example.com", nullptr},
      {"http with user info", "http://127.0.0.1@example.com", nullptr},
      {"http with a port that is not a number", "http://localhost:80x", nullptr},
      {"capital scheme", "HTTPS://relay.example.com", nullptr},
      {"capital http", "Http://localhost:8080", nullptr},
      {"https without a host", "https://", nullptr},
      {"https with only a port", "https://:443", nullptr},
      {"no scheme", "relay.example.com", nullptr},
      {"another scheme", "wss://relay.example.com", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    const Result<std::string> r = validate_relay_url(c.url);
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << c.label;
      EXPECT_EQ(*r, c.accepted) << c.label;
    } else {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error(), kRelayUrlMessage) << c.label;
    }
  }
}

TEST(Invite, NewTeamRecordHasFreshIdentity) {
  const TeamCfg a = new_team_config("https://r.example", "SV1.code", "내 PC");
  const TeamCfg b = new_team_config("https://r.example", "SV1.code", "");
  EXPECT_EQ(a.relay, "https://r.example");
  EXPECT_EQ(a.code, "SV1.code");
  EXPECT_EQ(a.display_name, "내 PC");
  EXPECT_FALSE(a.share_folders);
  // 12 bytes as hex.
  EXPECT_EQ(a.member_id.size(), 24u);
  EXPECT_EQ(a.member_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 32 bytes as padded Base64: 43 characters and one "=".
  EXPECT_EQ(a.sign_seed.size(), 44u);
  ASSERT_TRUE(base64_decode(a.sign_seed).has_value());
  EXPECT_EQ(base64_decode(a.sign_seed)->size(), 32u);
  EXPECT_TRUE(a.pins.empty());
  EXPECT_TRUE(a.approvers.empty());
  EXPECT_TRUE(a.talkers.empty());
  // Relay and code are the same in both records, so an id or seed made from those alone would
  // repeat here.
  EXPECT_NE(a.member_id, b.member_id);
  EXPECT_NE(a.sign_seed, b.sign_seed);
}

}  // namespace
}  // namespace velmora
