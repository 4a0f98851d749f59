// A minisign key pair of the test's own, made with Debian's minisign, and
// signatures made with it (prehashed, or the legacy form).
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace velmora::test {

class TestSigner {
 public:
  TestSigner();
  // Empty when the pair was made; else why not.
  const std::string& error() const { return error_; }
  // The public-key file's text, and that text as one line of Base64 (the
  // form the app's setting carries).
  std::string public_file() const;
  std::string public_base64() const;
  // The .minisig text for `bytes`; "" on failure.
  std::string sign(const std::string& bytes, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1 file:velmora") const;
  // The signature of a release: its trusted comment names `version`, as the
  // updater requires.
  std::string sign_release(const std::string& bytes, const std::string& version) const {
    return sign(bytes, false, "timestamp:1 file:velmora-" + version + " version:" + version);
  }

 private:
  TempDir tmp_;
  std::string error_;
};

}  // namespace velmora::test
