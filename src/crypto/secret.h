// Secret bytes that are wiped (sodium_memzero) when they go: seeds, expanded
// signing keys, scalars, shared secrets, room and message keys. Copies are
// deliberate and each is wiped in turn; comparison takes constant time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::crypto {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);
// Wipes the bytes of `s` (its whole capacity) and empties it.
void wipe(std::string& s);
// True when the two ranges hold the same bytes; constant time in `size`.
bool equal_bytes(const void* a, const void* b, std::size_t size);

template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  ~Secret() { wipe(bytes_.data(), N); }
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret& operator=(const Secret& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  // The first N bytes of `bytes`, which must hold at least N.
  static Secret from(std::string_view bytes) {
    Secret s;
    for (std::size_t i = 0; i < N && i < bytes.size(); ++i) s.bytes_[i] = static_cast<unsigned char>(bytes[i]);
    return s;
  }

  static constexpr std::size_t size() { return N; }
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), N}; }
  bool is_zero() const {
    unsigned char acc = 0;
    for (const unsigned char b : bytes_) acc |= b;
    return acc == 0;
  }
  bool operator==(const Secret& other) const { return equal_bytes(bytes_.data(), other.bytes_.data(), N); }

 private:
  std::array<unsigned char, N> bytes_;
};

using Key32 = Secret<32>;

// A text of any length that holds secret bytes (a pasted code, a decoded
// payload), wiped when it goes.
struct SecretText {
  std::string bytes;
  SecretText() = default;
  explicit SecretText(std::string b) : bytes(std::move(b)) {}
  ~SecretText() { wipe(bytes); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
};

}  // namespace velmora::crypto
