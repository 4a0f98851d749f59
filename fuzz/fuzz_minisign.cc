// Update signatures as the updater checks them: the .minisig text that comes
// with a download, checked with the app's public key over the downloaded
// bytes, and the public-key text itself in every form the settings allow.
// The seeds are real minisign signatures over kMessage with kPublicKey.
#include <string>

#include "fuzz_support.h"
#include "update/minisign.h"

using namespace velmora;

namespace {

constexpr char kPublicKey[] =
    "untrusted comment: minisign public key 1032EB0B627F0E8A\n"
    "RWSKDn9iC+syENoZ+Ril6L2DkZDstF3Dz4xy9uBs+w3jCxCIMeWLJLtJ\n";
constexpr char kMessage[] = "velmora-0.9.0-x86_64.AppImage bytes";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  static const MinisignKey key = [] {
    Result<MinisignKey> k = parse_minisign_key(kPublicKey);
    FUZZ_CHECK(k.ok());
    return *k;
  }();
  const Result<std::string> verified = minisign_verify(key, kMessage, text);
  if (!verified.ok()) FUZZ_CHECK(verified.error().find("signature") != std::string::npos);
  if (verified.ok()) {
    // A signature is over these bytes only.
    FUZZ_CHECK(!minisign_verify(key, std::string(kMessage) + "x", text).ok());
  }
  (void)parse_minisign_key(text);
  return 0;
}
