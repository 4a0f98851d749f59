// The check both transcript harnesses make: the tail kept under a small limit
// is exactly the newest part of the whole conversation, and every message
// goes out as JSON.
#pragma once

#include <vector>

#include "fuzz_support.h"
#include "transcript/transcript.h"
#include "util/json.h"

namespace velmora::fuzz {

inline void check_tail(const uint8_t* data, std::size_t size, RecordKind kind) {
  const std::string_view text = as_text(data, size);
  bool more_all = false;
  const std::vector<Msg> all = tail_messages(text, kind, kTranscriptMessageLimit, &more_all);
  FUZZ_CHECK(all.size() <= kTranscriptMessageLimit);
  Transcript t;
  t.messages = all;
  (void)dump_compact(transcript_json(t));

  constexpr std::size_t kSmall = 3;
  bool more = false;
  const std::vector<Msg> tail = tail_messages(text, kind, kSmall, &more);
  FUZZ_CHECK(tail.size() <= kSmall);
  if (!more_all) {
    FUZZ_CHECK(more == (all.size() > kSmall));
    FUZZ_CHECK(tail.size() == std::min(all.size(), kSmall));
    FUZZ_CHECK(std::equal(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(tail.size())));
  }
}

}  // namespace velmora::fuzz
