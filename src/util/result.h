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

// What sort of failure an error is, for the callers that act on it. The text
// is for the user and may change; code branches on the kind, never the text.
// A command's answer carries it to the UI (util/answer_envelope.h).
enum class ErrorKind {
  kOther,              // nothing branches on it; answered as "unavailable"
  kTransientLocation,  // the thing lives on a mount that is gone after a restart
  kNotFound,           // no command of that name
  kConflict,           // what it acts on has moved on (already answered, waiting on something else)
  kInvalid,            // the caller's input was refused (an argument of the wrong type, missing or out of range)
  kTimedOut,           // a program outlived its time limit and was ended
};

// A failure on its way up: the user's text and its kind. Result<T> and Status
// take one implicitly, so an error passes up a level unchanged.
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::kOther;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  static Result Ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result Err(std::string error, ErrorKind kind = ErrorKind::kOther) {
    return Result(std::in_place_index<1>, Error{std::move(error), kind});
  }
  // Implicit on purpose: `return r.failure();` from a function of another Result type.
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  ErrorKind kind() const { return std::get<1>(state_).kind; }
  // The error with its kind, to return from a caller. Only when !ok().
  Error failure() const& { return std::get<1>(state_); }
  Error failure() && { return std::get<1>(std::move(state_)); }

 private:
  template <std::size_t I, typename V>
  Result(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
  std::variant<T, Error> state_;
};

// Status: success or the user's sentence.
class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Err(std::string error, ErrorKind kind = ErrorKind::kOther) {
    return Status(Error{std::move(error), kind});
  }
  // Implicit on purpose, as for Result.
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->text; }
  ErrorKind kind() const { return error_->kind; }
  Error failure() const& { return *error_; }
  Error failure() && { return std::move(*error_); }

 private:
  Status() = default;
  std::optional<Error> error_;
};

}  // namespace velmora

#define VELMORA_RESULT_CONCAT_INNER(a, b) a##b
#define VELMORA_RESULT_CONCAT(a, b) VELMORA_RESULT_CONCAT_INNER(a, b)

// Evaluates `expr` (a Status or a Result); when it failed, returns its error
// from the enclosing function, which returns a Status or any Result.
#define VELMORA_RETURN_IF_ERROR(expr)                                  \
  do {                                                                 \
    auto velmora_checked_ = (expr);                                    \
    if (!velmora_checked_.ok()) return std::move(velmora_checked_).failure(); \
  } while (0)

// `lhs` (a declaration such as `const uint64_t id`) gets the value of `rexpr`
// (a Result); when it failed, its error is returned from the enclosing
// function instead. One statement; use it on a line of its own.
#define VELMORA_ASSIGN_OR_RETURN(lhs, rexpr) \
  VELMORA_ASSIGN_OR_RETURN_IMPL(VELMORA_RESULT_CONCAT(velmora_result_, __LINE__), lhs, rexpr)
#define VELMORA_ASSIGN_OR_RETURN_IMPL(tmp, lhs, rexpr) \
  auto tmp = (rexpr);                                  \
  if (!tmp.ok()) return std::move(tmp).failure();      \
  lhs = std::move(tmp).value()
