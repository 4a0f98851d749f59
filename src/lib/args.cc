/*
 * Checks one command argument at a time and turns it into a C++ value, or into an error naming the
 * command, the key and what came instead. A reader looks its key up with find, tests the JSON type
 * before converting, and words a refusal through error, with invalid_type describing a wrong type.
 * Required readers turn an absent key into the missing text, while the opt_ readers answer none.
 * The command name and arguments are const, so readers can be called in any order without
 * affecting one another.
 */
#include "lib/args.h"

namespace velmora {
namespace {

// How a JSON value is named in the reader's messages.
std::string describe(const OJson& v) {
  switch (v.type()) {
    case OJson::value_t::null: return "null";
    case OJson::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case OJson::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // Non-negative integers may be stored as unsigned; reading them as uint64_t keeps values above
    // INT64_MAX from printing as negative.
    case OJson::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case OJson::value_t::number_float: return "floating point `" + dump_compact(v) + "`";
    case OJson::value_t::string: return "string \"" + v.get<std::string>() + "\"";
    case OJson::value_t::array: return "sequence";
    case OJson::value_t::object: return "map";
    default: return "value";
  }
}

std::string uint_name(int bits) { return "u" + std::to_string(bits); }

// Every refusal here is the caller's.
constexpr ErrorKind kArgError = ErrorKind::kInvalid;

}  // namespace

std::string invalid_type(const OJson& value, const std::string& expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

std::string ArgReader::error(const char* key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

// The reason names the command again, so an absent reqId of decide reads: invalid args `reqId` for
// command `decide`: command decide missing required key reqId.
std::string ArgReader::missing(const char* key) const {
  return error(key, "command " + command_ + " missing required key " + key);
}

// The pointer leads into args_, so it must not outlive the reader. A key holding JSON null still
// gives a pointer; nullptr means the key is absent or the arguments are not an object. The readers
// rely on this to tell missing from null.
const OJson* ArgReader::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Result<std::string> ArgReader::text(const char* key) const {
  const OJson* v = find(key);
  if (!v) return Result<std::string>::Err(missing(key), kArgError);
  // A present null lands here too, as "invalid type: null, expected a string".
  if (!v->is_string()) return Result<std::string>::Err(error(key, invalid_type(*v, "a string")), kArgError);
  return Result<std::string>::Ok(v->get<std::string>());
}

Result<std::optional<std::string>> ArgReader::opt_text(const char* key) const {
  using R = Result<std::optional<std::string>>;
  const OJson* v = find(key);
  if (!v || v->is_null()) return R::Ok(std::nullopt);
  if (!v->is_string()) return R::Err(error(key, invalid_type(*v, "a string")), kArgError);
  return R::Ok(v->get<std::string>());
}

Result<bool> ArgReader::boolean(const char* key) const {
  const OJson* v = find(key);
  if (!v) return Result<bool>::Err(missing(key), kArgError);
  if (!v->is_boolean()) return Result<bool>::Err(error(key, invalid_type(*v, "a boolean")), kArgError);
  return Result<bool>::Ok(v->get<bool>());
}

Result<std::optional<bool>> ArgReader::opt_boolean(const char* key) const {
  using R = Result<std::optional<bool>>;
  const OJson* v = find(key);
  if (!v || v->is_null()) return R::Ok(std::nullopt);
  if (!v->is_boolean()) return R::Err(error(key, invalid_type(*v, "a boolean")), kArgError);
  return R::Ok(v->get<bool>());
}

Result<double> ArgReader::number(const char* key) const {
  const OJson* v = find(key);
  if (!v) return Result<double>::Err(missing(key), kArgError);
  // Integers pass as well and are converted, so 3 is read as 3.0; beyond 2^53 the double may be
  // rounded.
  if (!v->is_number()) return Result<double>::Err(error(key, invalid_type(*v, "f64")), kArgError);
  return Result<double>::Ok(v->get<double>());
}

Result<uint64_t> ArgReader::uint(const char* key, int bits) const {
  const OJson* v = find(key);
  if (!v) return Result<uint64_t>::Err(missing(key), kArgError);
  // Shifting a 64-bit value by 64 is undefined, so the full width is its own case. For 8 bits the
  // limit is 256 - 1 = 255, and 256 is refused.
  const uint64_t max = bits >= 64 ? UINT64_MAX : ((uint64_t{1} << bits) - 1);
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u <= max) return Result<uint64_t>::Ok(u);
    return Result<uint64_t>::Err(
        error(key, "invalid value: integer `" + std::to_string(u) + "`, expected " + uint_name(bits)), kArgError);
  }
  // is_number_integer is also true for unsigned values, so this test has to follow the unsigned
  // branch, which always returns. With 8 bits, -1 gives "invalid value: integer `-1`, expected
  // u8".
  if (v->is_number_integer()) {
    return Result<uint64_t>::Err(error(
        key, "invalid value: integer `" + std::to_string(v->get<int64_t>()) + "`, expected " + uint_name(bits)), kArgError);
  }
  // Floats end up here even when whole: 2.0 is a wrong type, not a 2.
  return Result<uint64_t>::Err(error(key, invalid_type(*v, uint_name(bits))), kArgError);
}

Result<std::optional<uint64_t>> ArgReader::opt_uint(const char* key, int bits) const {
  using R = Result<std::optional<uint64_t>>;
  const OJson* v = find(key);
  if (!v || v->is_null()) return R::Ok(std::nullopt);
  // Absent and null are already handled, so uint can fail here only on type or range. Its error
  // text is complete and is passed on without a second wrapping.
  auto r = uint(key, bits);
  if (!r.ok()) return R::Err(r.error(), kArgError);
  return R::Ok(*r);
}

Result<int64_t> ArgReader::int64(const char* key) const {
  const OJson* v = find(key);
  if (!v) return Result<int64_t>::Err(missing(key), kArgError);
  // Signed and unsigned storage are taken apart because only the unsigned one can exceed
  // INT64_MAX.
  if (v->is_number_integer() && !v->is_number_unsigned()) return Result<int64_t>::Ok(v->get<int64_t>());
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // The limit is checked before the cast: 9223372036854775807 passes, while one more would not
    // fit in int64_t.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return Result<int64_t>::Ok(static_cast<int64_t>(u));
    return Result<int64_t>::Err(error(key, "invalid value: integer `" + std::to_string(u) + "`, expected i64"), kArgError);
  }
  return Result<int64_t>::Err(error(key, invalid_type(*v, "i64")), kArgError);
}

Result<std::vector<std::string>> ArgReader::texts(const char* key) const {
  using R = Result<std::vector<std::string>>;
  const OJson* v = find(key);
  if (!v) return R::Err(missing(key), kArgError);
  if (!v->is_array()) return R::Err(error(key, invalid_type(*v, "a sequence")), kArgError);
  std::vector<std::string> out;
  // The first element that isn't a string fails the whole call, and no partial list is returned.
  // An empty array gives an empty list.
  for (const OJson& e : *v) {
    if (!e.is_string()) return R::Err(error(key, invalid_type(e, "a string")), kArgError);
    out.push_back(e.get<std::string>());
  }
  return R::Ok(std::move(out));
}

Result<std::optional<double>> ArgReader::opt_number(const char* key) const {
  using R = Result<std::optional<double>>;
  const OJson* v = find(key);
  if (!v || v->is_null()) return R::Ok(std::nullopt);
  if (!v->is_number()) return R::Err(error(key, invalid_type(*v, "f64")), kArgError);
  return R::Ok(v->get<double>());
}

Result<std::optional<std::vector<uint64_t>>> ArgReader::opt_uints(const char* key, int bits) const {
  using R = Result<std::optional<std::vector<uint64_t>>>;
  const OJson* v = find(key);
  if (!v || v->is_null()) return R::Ok(std::nullopt);
  if (!v->is_array()) return R::Err(error(key, invalid_type(*v, "a sequence")), kArgError);
  std::vector<uint64_t> out;
  for (const OJson& e : *v) {
    // Each element is read as a one-key argument so its errors read alike.
    const ArgReader element(command_, OJson{{key, e}});
    // A null element is refused by uint, although null in place of the whole array means none.
    auto r = element.uint(key, bits);
    if (!r.ok()) return R::Err(r.error(), kArgError);
    out.push_back(*r);
  }
  return R::Ok(std::move(out));
}

Result<OJson> ArgReader::any(const char* key) const {
  const OJson* v = find(key);
  // Only absence is refused; an explicit null is returned as a value.
  if (!v) return Result<OJson>::Err(missing(key), kArgError);
  return Result<OJson>::Ok(*v);
}

Result<OJson> ArgReader::object(const char* key) const {
  const OJson* v = find(key);
  if (!v) return Result<OJson>::Err(missing(key), kArgError);
  if (!v->is_object()) return Result<OJson>::Err(error(key, invalid_type(*v, "a map")), kArgError);
  return Result<OJson>::Ok(*v);
}

Result<std::string> ArgReader::variant(const char* key, const std::vector<std::string>& words) const {
  const OJson* v = find(key);
  if (!v) return Result<std::string>::Err(missing(key), kArgError);
  std::string word;
  // Both spellings reduce to one word before the lookup. An object with two keys, or with a value
  // other than null, is refused as a wrong type.
  if (v->is_string()) {
    word = v->get<std::string>();
  } else if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
    word = v->begin().key();
  } else {
    return Result<std::string>::Err(error(key, invalid_type(*v, "value of an enum")), kArgError);
  }
  // The match is exact, including letter case.
  for (const auto& w : words) {
    if (w == word) return Result<std::string>::Ok(word);
  }
  // Lists the accepted words in the given order: a and b become "`a`, `b`".
  std::string expected;
  for (std::size_t i = 0; i < words.size(); ++i) {
    expected += (i ? ", `" : "`") + words[i] + "`";
  }
  return Result<std::string>::Err(error(key, "unknown variant `" + word + "`, expected one of " + expected), kArgError);
}

}  // namespace velmora
