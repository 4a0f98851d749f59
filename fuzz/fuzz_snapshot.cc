// A team peer's snapshot plaintext, as the team loop reads every opened blob:
// the one-walk reader and its signature check, held to the reference reader
// of the tree on every input (the same verdict, the same snapshot, the same
// signature outcome). What reads must write back to bytes that read the same
// and write again unchanged, must survive the receive limits, and must
// verify once this PC signs it. A text in the writer's own form, which its
// own reader takes without the parser, must read the same through the walk.
#include <string>

#include "fuzz_support.h"
#include "team/member_keys.h"
#include "team/snapshot.h"
#include "util/base64.h"

using namespace velmora;

namespace {

// What the reader of the writer's own form takes, the walk reads the same,
// and it is exactly what the writer writes for it.
void check_as_written(std::string_view text) {
  const std::optional<SnapshotRead> fast = read_snapshot_as_written(text);
  if (!fast) return;
  const Result<SnapshotRead> walk = read_snapshot_walk(text);
  FUZZ_CHECK(walk.ok());
  FUZZ_CHECK(fast->snapshot == walk->snapshot && fast->signed_bytes == walk->signed_bytes && fast->sig == walk->sig);
  FUZZ_CHECK(write_member_snapshot(fast->snapshot) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_as_written(text);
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
  // The writer's form is taken by its own reader unless a string needed an escape.
  FUZZ_CHECK(once.find('\\') != std::string::npos || read_snapshot_as_written(once).has_value());
  check_as_written(once);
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
  check_as_written(signed_bytes);
  const SignatureCheck ours = verify_snapshot_signature(signed_bytes);
  FUZZ_CHECK(ours.outcome == SignatureCheck::Outcome::kVerified && ours.pk == own_public_key_text(seed));
  return 0;
}
