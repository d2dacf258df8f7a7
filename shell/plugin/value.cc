#include "shell/plugin/value.h"

#include <algorithm>
#include <array>
#include <type_traits>

namespace tarnwick::plugin {

namespace {

// Indexed like Value::Variant.
constexpr std::array<const char*, std::variant_size_v<Value::Variant>> typeNames = {
    "null",      "bool",      "int32",       "int64", "bigint", "float64", "string", "bytes",
    "int32list", "int64list", "float64list", "list",  "map",    "rawjson", "json"};

std::strong_ordering compareDoubles(double a, double b) {
  return std::strong_order(a, b);
}

template <class Range, class Compare>
std::strong_ordering compareRanges(const Range& a, const Range& b, Compare compare) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare);
}

// nlohmann's own ordering is partial (NaN) and ranks numbers across their
// storage kinds; map keys need a strong order, so compare by storage kind first.
std::strong_ordering compareJson(const Json& a, const Json& b) {
  if (a.type() != b.type()) return static_cast<int>(a.type()) <=> static_cast<int>(b.type());
  switch (a.type()) {
    case Json::value_t::boolean:
      return a.get<bool>() <=> b.get<bool>();
    case Json::value_t::number_integer:
      return a.get<int64_t>() <=> b.get<int64_t>();
    case Json::value_t::number_unsigned:
      return a.get<uint64_t>() <=> b.get<uint64_t>();
    case Json::value_t::number_float:
      return compareDoubles(a.get<double>(), b.get<double>());
    case Json::value_t::string:
      return a.get_ref<const std::string&>() <=> b.get_ref<const std::string&>();
    case Json::value_t::binary:
      return static_cast<const std::vector<uint8_t>&>(a.get_binary()) <=>
             static_cast<const std::vector<uint8_t>&>(b.get_binary());
    case Json::value_t::array:
      return compareRanges(a, b, compareJson);
    case Json::value_t::object: {
      auto x = a.items().begin(), y = b.items().begin();
      for (; x != a.items().end() && y != b.items().end(); ++x, ++y) {
        if (auto byKey = x.key() <=> y.key(); byKey != 0) return byKey;
        if (auto byValue = compareJson(x.value(), y.value()); byValue != 0) return byValue;
      }
      return a.size() <=> b.size();
    }
    default:  // null and discarded hold nothing to compare
      return std::strong_ordering::equal;
  }
}

std::strong_ordering compareSameKind(const double& a, const double& b) {
  return compareDoubles(a, b);
}
std::strong_ordering compareSameKind(const Float64List& a, const Float64List& b) {
  return compareRanges(a, b, compareDoubles);
}
std::strong_ordering compareSameKind(const BigInt& a, const BigInt& b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}
std::strong_ordering compareSameKind(const Json& a, const Json& b) {
  return compareJson(a, b);
}
template <class T>
std::strong_ordering compareSameKind(const T& a, const T& b) {
  return a <=> b;
}

}  // namespace

std::string Value::TypeName() const {
  return typeNames[v_.index()];
}

std::strong_ordering operator<=>(const Value& a, const Value& b) {
  if (a.v_.index() != b.v_.index()) return a.v_.index() <=> b.v_.index();
  return std::visit(
      [&b](const auto& x) {
        using Kind = std::decay_t<decltype(x)>;
        return compareSameKind(x, std::get<Kind>(b.v_));
      },
      a.v_);
}

}  // namespace tarnwick::plugin
