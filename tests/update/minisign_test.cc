// Signatures made by Debian's minisign with the test's own keys, checked by
// the app's verifier: both signing forms, and every part a forger might
// change.
#include <gtest/gtest.h>

#include "support/test_signer.h"
#include "update/minisign.h"
#include "util/base64.h"

namespace velmora::test {
namespace {

// The literal breaks after "\x7f" because "E" is a hex digit and would otherwise be read as part
// of the escape.
const std::string kBuild = std::string("\x7f" "ELF new build\n", 14) + std::string(5000, 'x');

// The .minisig text with line `index` (0-based) replaced.
std::string with_line(const std::string& sig, int index, const std::string& line) {
  // Splits by hand so that a text ending in a line feed yields no extra empty line: "a\nb\n" gives
  // two entries. An unterminated last line is still kept, since substr clamps the huge count that
  // npos produces, and the loop then breaks.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < sig.size()) {
    const auto nl = sig.find('\n', at);
    lines.push_back(sig.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // `index` must name an existing line, as nothing here grows the vector.
  lines[static_cast<std::size_t>(index)] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& sig, int index) {
  std::size_t at = 0;
  // Each step lands just past one line feed, so index 1 skips the untrusted comment and reaches
  // the Base64 signature line. The text must hold at least `index` line feeds: npos + 1 would wrap
  // to 0.
  for (int i = 0; i < index; ++i) at = sig.find('\n', at) + 1;
  return sig.substr(at, sig.find('\n', at) - at);
}

TEST(Minisign, AcceptsBothFormsInEveryKeyAndSignatureSpelling) {
  TestSigner signer;
  ASSERT_EQ(signer.error(), "");
  for (const bool legacy : {false, true}) {
    const std::string sig = signer.sign(kBuild, legacy);
    ASSERT_FALSE(sig.empty());
    // The first two decoded bytes name the algorithm: "Ed" signs the message itself, "ED" signs
    // its BLAKE2b hash. Checking them proves that the two rounds really cover different forms.
    EXPECT_EQ(base64_decode(line_of(sig, 1)).value_or("").substr(0, 2), legacy ? "Ed" : "ED") << "the form minisign wrote";
    // A key may arrive as the whole two-line file, as bare Base64, or as the file's second line,
    // and all three must parse to a key that verifies the same signature.
    for (const std::string& key_text : {signer.public_file(), signer.public_base64(), line_of(signer.public_file(), 1)}) {
      auto key = parse_minisign_key(key_text);
      ASSERT_TRUE(key.ok()) << key.error();
      const Result<std::string> verified = minisign_verify(*key, kBuild, sig);
      ASSERT_TRUE(verified.ok()) << "legacy=" << legacy << ": " << verified.error();
      EXPECT_EQ(*verified, "timestamp:1 file:velmora") << "the trusted comment comes back once verified";
      EXPECT_TRUE(minisign_verify(*key, kBuild, base64_encode(sig)).ok()) << "signature as one Base64 line";
    }
  }
}

TEST(Minisign, RefusesEveryTamperedPart) {
  TestSigner signer, other;
  ASSERT_EQ(signer.error(), "");
  ASSERT_EQ(other.error(), "");
  const auto key = parse_minisign_key(signer.public_base64());
  ASSERT_TRUE(key.ok());
  for (const bool legacy : {false, true}) {
    const std::string sig = signer.sign(kBuild, legacy);
    std::string flipped = kBuild;
    // Offset 100 lies in the filler, so "x" (0x78) becomes "y" (0x79) while the length stays the
    // same.
    flipped[100] ^= 1;
    // The key id names the other pair; the signature bytes are valid for it.
    const std::string other_sig = other.sign(kBuild, legacy);
    // The same signature line with only the key id swapped for the other's.
    std::string raw = *base64_decode(line_of(sig, 1));
    // Bytes 0-1 hold the algorithm, 2-9 the key id, and the 64 signature bytes follow. Only the id
    // changes here, so the refusal can't come from a bad signature over the message.
    raw.replace(2, 8, base64_decode(line_of(other_sig, 1))->substr(2, 8));
    struct Case {
      const char* what;
      std::string message;
      std::string sig;
    } cases[] = {
        {"tampered bytes", flipped, sig},
        {"cut short", kBuild.substr(0, kBuild.size() - 1), sig},
        {"another key's signature", kBuild, other_sig},
        {"key id swapped", kBuild, with_line(sig, 1, base64_encode(raw))},
        {"trusted comment changed", kBuild, with_line(sig, 2, "trusted comment: timestamp:1 file:evil")},
        {"global signature dropped", kBuild, with_line(sig, 3, "")},
        {"no signature at all", kBuild, "hello"},
        {"empty", kBuild, ""},
    };
    for (const Case& c : cases) {
      const Result<std::string> s = minisign_verify(*key, c.message, c.sig);
      EXPECT_FALSE(s.ok()) << c.what << " legacy=" << legacy;
      if (!s.ok()) {
        // The word matters beyond this test: update_failure_message picks its signature message by
        // finding "signature" in the failure text.
        EXPECT_NE(s.error().find("signature"), std::string::npos) << c.what << ": " << s.error();
      }
    }
  }
}

TEST(Minisign, RefusesKeysThatAreNotMinisignKeys) {
  // The last text has the right size for a key, 2 + 8 + 32 = 42 bytes, but starts with "aa"
  // instead of "Ed", so length alone must not be enough. The third is sound Base64 that decodes to
  // a comment with no key line after it.
  for (const std::string& text : std::vector<std::string>{"", "not base64!", base64_encode("untrusted comment: x\n"), base64_encode(std::string(42, 'a'))}) {
    EXPECT_FALSE(parse_minisign_key(text).ok()) << text;
  }
}

}  // namespace
}  // namespace velmora::test
