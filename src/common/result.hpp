#pragma once
// Errors are values: every fallible step across a module border returns a
// Result<T> holding either the value or a human-readable message. A failure
// the user may read on a page also carries a stable code (common/codes.hpp):
// the page words the code in the user's language and shows the message as
// its detail, since the message itself is only ever English.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace talvo {

struct Error {
  std::string message;
  std::string code;  // empty: the page words the failure by what it was doing
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(std::string_view code, std::string message) { return Error{std::move(message), std::string(code)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  const std::string& error_code() const { return std::get<1>(v_).code; }
  // The failure as it is, to hand on with its code.
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}  // NOLINT
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_.message; }
  const std::string& error_code() const { return err_.code; }
  const Error& failure() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace talvo
