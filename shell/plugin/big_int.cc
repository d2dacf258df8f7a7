/*
 * Implements integers of any size on a heap-held Boost number, with a null pointer counting as
 * zero. Printing, conversion and comparison go through number(), which hides the null case, so a
 * null and a stored 0 behave alike.
 */
#include "shell/plugin/big_int.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <ios>
#include <limits>
#include <utility>

namespace tarnwick::plugin {

struct BigInt::Number {
  boost::multiprecision::cpp_int value;
};

namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

BigInt::BigInt() = default;
BigInt::BigInt(int64_t number) : number_(std::make_unique<Number>(Number{number})) {}
BigInt::BigInt(std::unique_ptr<Number> number) : number_(std::move(number)) {}
BigInt::BigInt(const BigInt& other) {
  *this = other;
}
BigInt::BigInt(BigInt&& other) noexcept = default;
// Copies the number itself, so two objects never share one; a null source leaves this one null
// too.
BigInt& BigInt::operator=(const BigInt& other) {
  if (this != &other) number_ = other.number_ ? std::make_unique<Number>(*other.number_) : nullptr;
  return *this;
}
BigInt& BigInt::operator=(BigInt&& other) noexcept = default;
BigInt::~BigInt() = default;

const BigInt::Number& BigInt::number() const {
  static const Number zero;
  return number_ ? *number_ : zero;
}

// For "-ff" the sign is stripped, "0xff" is read as 255 and the result negated to -255. A lone
// sign gives nullopt, and so does "0x10", because 'x' is no digit.
std::optional<BigInt> BigInt::FromHex(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!isHexDigit(c)) return std::nullopt;
  }
  // Boost reads base 16 only with the "0x" prefix; the digits were checked above.
  auto number = std::make_unique<Number>(Number{boost::multiprecision::cpp_int("0x" + std::string(text))});
  if (negative) number->value = -number->value;
  return BigInt(std::move(number));
}

std::string BigInt::Hex() const {
  // Boost refuses to print negative numbers in base 16, so the sign is written here.
  if (number().value.sign() < 0) {
    // The explicit cpp_int turns the negation into a full number that can be printed; -255 gives
    // "-ff".
    return "-" + boost::multiprecision::cpp_int(-number().value).str(0, std::ios_base::hex);
  }
  return number().value.str(0, std::ios_base::hex);
}

std::string BigInt::Decimal() const {
  return number().value.str();
}

std::optional<int64_t> BigInt::ToInt64() const {
  // Both limits are inclusive: -2^63 still converts, 2^63 gives nullopt. The check must come
  // before the narrowing cast.
  if (number().value < std::numeric_limits<int64_t>::min() || number().value > std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(number().value);
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  const int c = a.number().value.compare(b.number().value);
  // Only the sign of compare's result counts, so it is mapped to an ordering by sign.
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace tarnwick::plugin
