// The dynamically typed value that channels, codecs and handlers exchange.
//
// It holds every kind of Flutter's standard message format, plus what JSON
// channels carry: the raw JSON text of an incoming call's arguments (`RawJson`,
// exactly as it stood in the message) and JSON values built by handlers
// (`Json`) for the JSON writer to render. Values are totally ordered, so any
// value can be a map key. `As<T>()` throws `ValueTypeError` on a wrong kind;
// a method channel catches that at the call boundary.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::plugin {

class Value;

using Bytes = std::vector<uint8_t>;
using BigInt = boost::multiprecision::cpp_int;
using Int32List = std::vector<int32_t>;
using Int64List = std::vector<int64_t>;
using Float64List = std::vector<double>;
using ValueList = std::vector<Value>;
using Json = nlohmann::ordered_json;

// A map from value to value: its entries in one vector sorted by key, so that a
// small map costs a single allocation and a look-up is a binary search. Keys are
// never changed in place, so iteration is read-only; values change through
// operator[], at and insert_or_assign.
class ValueMap {
 public:
  using key_type = Value;
  using mapped_type = Value;
  using value_type = std::pair<Value, Value>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  ValueMap() = default;
  // Of entries with equal keys the first is kept, as std::map does.
  ValueMap(std::initializer_list<value_type> entries);
  // Entries in any order; of entries with equal keys the last is kept, as a
  // later entry of a message replaces an earlier one.
  static ValueMap FromEntries(std::vector<value_type> entries);

  // Defined below Value, which they need whole.
  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const;
  bool empty() const;

  const_iterator find(const Value& key) const;
  bool contains(const Value& key) const;
  size_t count(const Value& key) const;
  // Throw std::out_of_range for a key the map does not hold.
  const Value& at(const Value& key) const;
  Value& at(const Value& key);
  // The value under key, inserted as null when missing.
  Value& operator[](Value key);
  // The bool is true when the key was new.
  std::pair<const_iterator, bool> insert_or_assign(Value key, Value value);
  // As insert_or_assign, but a key already there keeps its value, as std::map's emplace does.
  std::pair<const_iterator, bool> emplace(Value key, Value value);
  size_t erase(const Value& key);
  void clear();

  friend bool operator==(const ValueMap& a, const ValueMap& b);
  // Entry by entry in key order, as std::map compares.
  friend std::strong_ordering operator<=>(const ValueMap& a, const ValueMap& b);

 private:
  enum class keep { first, last };
  // Sorts entries_ by key and keeps one entry of each key.
  void sortUnique(keep which);
  std::vector<value_type>::iterator lowerBound(const Value& key);

  std::vector<value_type> entries_;
};

// The arguments of an incoming JSON method call, as the exact text of the message.
struct RawJson {
  std::string text;
  friend auto operator<=>(const RawJson&, const RawJson&) = default;
};

class ValueTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value {
 public:
  using Variant = std::variant<std::monostate, bool, int32_t, int64_t, BigInt, double, std::string, Bytes, Int32List,
                               Int64List, Float64List, ValueList, ValueMap, RawJson, Json>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  Value(int32_t v) : v_(v) {}
  Value(int64_t v) : v_(v) {}
  Value(BigInt v) : v_(std::move(v)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(Int32List v) : v_(std::move(v)) {}
  Value(Int64List v) : v_(std::move(v)) {}
  Value(Float64List v) : v_(std::move(v)) {}
  Value(ValueList v) : v_(std::move(v)) {}
  Value(ValueMap v) : v_(std::move(v)) {}
  Value(RawJson v) : v_(std::move(v)) {}
  Value(Json v) : v_(std::move(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }

  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(v_);
  }

  // The held value of kind T; throws ValueTypeError naming both kinds otherwise.
  template <class T>
  const T& As() const {
    if (const T* held = std::get_if<T>(&v_)) return *held;
    throw ValueTypeError("value of type " + TypeName() + " is not a " + Value(T{}).TypeName());
  }

  const Variant& Get() const { return v_; }
  Variant& Get() { return v_; }

  // The name of the held kind, as error messages spell it ("int32", "string", "map", ...).
  std::string TypeName() const;

  friend bool operator==(const Value& a, const Value& b) { return (a <=> b) == 0; }
  // Orders first by kind, then by content; doubles by their total order, so NaN keys work too.
  friend std::strong_ordering operator<=>(const Value& a, const Value& b);

 private:
  Variant v_;
};

inline ValueMap::const_iterator ValueMap::begin() const { return entries_.begin(); }
inline ValueMap::const_iterator ValueMap::end() const { return entries_.end(); }
inline size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline bool ValueMap::contains(const Value& key) const { return find(key) != end(); }
inline size_t ValueMap::count(const Value& key) const { return contains(key) ? 1 : 0; }
inline void ValueMap::clear() { entries_.clear(); }

}  // namespace tarnwick::plugin
