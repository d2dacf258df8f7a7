// An integer of any size, the standard message format's big integer.
//
// The arithmetic library behind it stays in big_int.cc, so that a plugin file
// that includes the plugin API does not compile it.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::plugin {

class BigInt {
 public:
  BigInt();
  explicit BigInt(int64_t number);
  BigInt(const BigInt& other);
  BigInt(BigInt&& other) noexcept;
  BigInt& operator=(const BigInt& other);
  BigInt& operator=(BigInt&& other) noexcept;
  ~BigInt();

  // An optional sign and one or more base-16 digits of either case, nothing
  // else (the format's text of a big integer); nullopt for any other text.
  static std::optional<BigInt> FromHex(std::string_view text);

  // Lower-case base 16 with a leading '-' when negative, as the format writes it.
  std::string Hex() const;
  std::string Decimal() const;
  // The number when it fits in 64 bits.
  std::optional<int64_t> ToInt64() const;

  friend bool operator==(const BigInt& a, const BigInt& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

 private:
  struct Number;
  explicit BigInt(std::unique_ptr<Number> number);
  const Number& number() const;

  // Null stands for zero, so that zero and moved-from numbers allocate nothing.
  std::unique_ptr<Number> number_;
};

}  // namespace tarnwick::plugin
