// Result<T>: either a value or the user's sentence explaining why there is none.
// Used across module boundaries instead of exceptions; the error text is shown
// to the user unchanged, so it is always a finished Korean sentence or the
// operating system's own error text. Both types are [[nodiscard]]: a caller
// that means to ignore one says so with a (void) cast and the reason.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

template <typename T>
class [[nodiscard]] Result {
 public:
  static Result Ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result Err(std::string error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, typename V>
  Result(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
  std::variant<T, std::string> state_;
};

// Status: success or the user's sentence.
class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Err(std::string error) { return Status(std::move(error)); }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  Status() = default;
  explicit Status(std::string e) : error_(std::move(e)) {}
  std::optional<std::string> error_;
};

}  // namespace velmora
