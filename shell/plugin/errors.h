// Failures as values: the one error type every layer of the shell passes upwards.
//
// An empty `Error` is success, written `return {};`. `Wrap` adds context on the way up, giving
// "context: cause". A method handler may give an error a code, which becomes the
// code of the error reply sent to the Dart side.
#pragma once

#include <cassert>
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
// A failure carried on; failing with a success would report nothing, so it is refused.
inline std::unexpected<Error> Fail(Error error) {
  assert(error && "Fail needs a failure, not a success");
  return std::unexpected<Error>(std::move(error));
}

// Drops an error on purpose. `why` is for the reader: it says, at the call site,
// why nobody needs to hear of the failure.
inline void DropError(const Error& /*error*/, std::string_view /*why*/) {}
template <class T>
void DropError(const Expected<T>& /*result*/, std::string_view /*why*/) {}

}  // namespace tarnwick
