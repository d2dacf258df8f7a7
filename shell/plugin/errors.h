// Failures as values: the one error type every layer of the shell passes upwards.
//
// An empty `Error` is success. `Wrap` adds context on the way up, giving
// "context: cause". A method handler may give an error a code, which becomes the
// code of the error reply sent to the Dart side.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  explicit Error(std::string text, std::string code = {})
      : failed_(true), text_(std::move(text)), code_(std::move(code)) {}

  // True when this is a failure.
  explicit operator bool() const { return failed_; }
  bool Ok() const { return !failed_; }

  const std::string& Text() const { return text_; }
  // The code chosen by a method handler; empty when none was chosen.
  const std::string& Code() const { return code_; }

  // "context: text"; the code is kept.
  Error Wrap(std::string_view context) const {
    Error wrapped = *this;
    wrapped.text_ = std::string(context) + ": " + text_;
    return wrapped;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  bool failed_ = false;
  std::string text_;
  std::string code_;
};

template <class T>
using Expected = std::expected<T, Error>;

// `return Fail("text");` from a function returning `Expected<T>`.
inline std::unexpected<Error> Fail(std::string text, std::string code = {}) {
  return std::unexpected<Error>(Error(std::move(text), std::move(code)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace tarnwick
