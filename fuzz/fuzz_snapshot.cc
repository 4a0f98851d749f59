// A team peer's snapshot plaintext, as the team loop reads every opened blob:
// the one-walk reader and its signature check, held to the reference reader
// of the tree on every input (the same verdict, the same snapshot, the same
// signature outcome). What reads must write back to bytes that read the same
// and write again unchanged, must survive the receive limits, and must
// verify once this PC signs it.
#include <string>

#include "fuzz_support.h"
#include "team/member_keys.h"
#include "team/snapshot.h"
#include "util/base64.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const Result<Snapshot> read = read_snapshot(text);
  const Result<Snapshot> reference = read_snapshot_reference(text);
  FUZZ_CHECK(read.ok() == reference.ok());
  const Result<CheckedSnapshot> both = read_checked_snapshot(text);
  const Result<CheckedSnapshot> both_reference = read_checked_snapshot_reference(text);
  FUZZ_CHECK(both.ok() == read.ok() && both_reference.ok() == read.ok());
  if (!read.ok()) return 0;
  FUZZ_CHECK(*read == *reference);
  FUZZ_CHECK(both->snapshot == *read && both_reference->snapshot == *read);
  FUZZ_CHECK(both->signature.outcome == both_reference->signature.outcome &&
             both->signature.pk == both_reference->signature.pk);
  // The check alone, on a text that reads as a snapshot, says the same.
  const SignatureCheck check = verify_snapshot_signature(text);
  FUZZ_CHECK(check.outcome == both->signature.outcome && check.pk == both->signature.pk);

  const std::string once = write_member_snapshot(*read);
  const Result<Snapshot> again = read_snapshot(once);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  FUZZ_CHECK(write_member_snapshot(*again) == once);

  Snapshot limited = *read;
  limit_received_items(limited);
  FUZZ_CHECK(limited.asks.size() <= kMaxReceivedAsks && limited.acks.size() <= kMaxReceivedAcks &&
             limited.feeds.size() <= kMaxReceivedFeeds);

  static const std::string seed = base64_encode(std::string(32, '\x2a'));
  const std::string signed_bytes = sign_snapshot(*read, seed);
  const SignatureCheck ours = verify_snapshot_signature(signed_bytes);
  FUZZ_CHECK(ours.outcome == SignatureCheck::Outcome::kVerified && ours.pk == own_public_key_text(seed));
  return 0;
}
