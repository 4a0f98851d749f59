// What a phone hands this PC: the opened blob with its decisions and push
// subscription, the two files the phone loop keeps, and the pairing code. A
// blob that reads keeps its decisions' order and answers objects, and its
// subscription writes back to JSON that reads the same; files read back from
// what the loop would write; a code read has its room as 32 hex digits.
#include <string>

#include "fuzz_support.h"
#include "phone/phone_code.h"
#include "phone/phone_records.h"
#include "util/json.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const Result<PhoneBlob> blob = read_phone_blob(text);
  if (blob.ok()) {
    for (const PhoneDecision& d : blob->decisions) FUZZ_CHECK(!d.answers || d.answers->is_object());
    if (blob->push) {
      const Result<PushSub> again = read_push_sub(push_sub_json(*blob->push));
      FUZZ_CHECK(again.ok() && *again == *blob->push);
    }
  }
  if (const auto subs = read_phone_subs(text)) {
    OJson j = OJson::object();
    for (const auto& [member, sub] : *subs) j[member] = push_sub_json(sub);
    const auto again = read_phone_subs(dump_compact(j));
    FUZZ_CHECK(again && *again == *subs);
  }
  if (const auto known = read_known_phones(text)) {
    OJson j = OJson::array();
    for (const std::string& id : *known) j.push_back(id);
    const auto again = read_known_phones(dump_compact(j));
    FUZZ_CHECK(again && *again == *known);
  }
  if (const Result<RoomKeys> code = parse_phone_code(text); code.ok()) {
    FUZZ_CHECK(code->room.size() == 32 && code->room.find_first_not_of("0123456789abcdef") == std::string::npos);
  }
  return 0;
}
