// Typed readers of a command's JSON arguments, with the bridge's exact error
// texts: "invalid args `{key}` for command `{cmd}`: {reason}". Every command
// reads its arguments through these, so the UI always sees the same wording.
// The arguments are ordered JSON: a value passed on (`any`, `object`) keeps
// its keys in the order the caller wrote them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

class ArgReader {
 public:
  ArgReader(std::string command, OJson args) : command_(std::move(command)), args_(std::move(args)) {}

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> opt_text(const char* key) const;
  Result<bool> boolean(const char* key) const;
  Result<std::optional<bool>> opt_boolean(const char* key) const;
  Result<double> number(const char* key) const;
  // Unsigned integers of `bits` width (8, 16, 32 or 64).
  Result<uint64_t> uint(const char* key, int bits) const;
  Result<std::optional<uint64_t>> opt_uint(const char* key, int bits) const;
  Result<int64_t> int64(const char* key) const;
  Result<std::vector<std::string>> texts(const char* key) const;
  // Optional readers: an absent key and a JSON null both give none.
  Result<std::optional<double>> opt_number(const char* key) const;
  // An array of unsigned integers of `bits` width.
  Result<std::optional<std::vector<uint64_t>>> opt_uints(const char* key, int bits) const;
  Result<OJson> any(const char* key) const;
  Result<OJson> object(const char* key) const;
  // One of `words`, given as the string or as {"word": null}.
  Result<std::string> variant(const char* key, const std::vector<std::string>& words) const;

  // The invalid-args text for `key` with `reason`.
  std::string error(const char* key, const std::string& reason) const;

 private:
  const OJson* find(const char* key) const;
  std::string missing(const char* key) const;
  const std::string command_;
  const OJson args_;
};

// "invalid type: {what came}, expected {wanted}".
std::string invalid_type(const OJson& value, const std::string& expected);

}  // namespace velmora
