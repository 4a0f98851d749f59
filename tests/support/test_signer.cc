/*
 * Runs the minisign tool to make a key pair in the object's own temporary folder and to sign bytes
 * written there, so a signature checks out against the public key of the same object.
 */
#include "support/test_signer.h"

#include <atomic>
#include <vector>

#include "support/process.h"
#include "util/base64.h"

namespace velmora::test {

TestSigner::TestSigner() {
  // With -W the secret key has no password, so neither this step nor a later signing stops to ask
  // for one.
  const RunOutcome r = run_process({"minisign", "-G", "-W", "-p", tmp_.sub("key.pub"), "-s", tmp_.sub("key.sec")},
                                   base_env(tmp_.path()), tmp_.path(), tmp_.path());
  if (r.code != 0) error_ = "minisign -G failed (scripts/deps.sh installs minisign): " + r.err + r.out;
}

std::string TestSigner::public_file() const { return slurp(tmp_.sub("key.pub")); }

std::string TestSigner::public_base64() const { return base64_encode(public_file()); }

std::string TestSigner::sign(const std::string& bytes, bool legacy, const std::string& trusted_comment) const {
  // One counter for all signers in the process, so calls from several threads do not write over
  // each other's message file.
  static std::atomic<int> n{0};
  const std::string file = tmp_.sub("msg-" + std::to_string(n++));
  write_text(file, bytes);
  std::vector<std::string> argv = {"minisign", "-S", "-s", tmp_.sub("key.sec"), "-m", file, "-x", file + ".minisig",
                                   "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  const RunOutcome r = run_process(argv, base_env(tmp_.path()), tmp_.path(), tmp_.path());
  if (r.code != 0) return "";
  return slurp(file + ".minisig");
}

}  // namespace velmora::test
