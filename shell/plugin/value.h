// The dynamically typed value that channels, codecs and handlers exchange.
//
// It holds every kind of Flutter's standard message format, plus what JSON
// channels carry: the raw JSON text of an incoming call's arguments (`RawJson`,
// exactly as it stood in the message) and JSON trees built by handlers (`Json`,
// from shell/plugin/json.h) for the JSON writer to render, and values of a
// plugin's own types (`CustomValue`) for a standard codec extension. Values are
// totally ordered, so any value can be a map key. `As<T>()` throws
// `ValueTypeError` on a wrong kind; a method channel catches that at the call
// boundary.
//
// A value is made only from its exact kinds: a pointer does not become a bool,
// nor a container a JSON tree. This header stays light (no big-integer or JSON
// library) because every plugin file includes it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "shell/plugin/big_int.h"

namespace tarnwick::plugin {

class Value;

using Bytes = std::vector<uint8_t>;
using Int32List = std::vector<int32_t>;
using Int64List = std::vector<int64_t>;
using Float32List = std::vector<float>;
using Float64List = std::vector<double>;
using ValueList = std::vector<Value>;
// Declared only: the library itself comes with shell/plugin/json.h.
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

// A JSON tree that a handler built, held by pointer so that this header needs
// only the tree's declaration. It never changes once made, so copies share it.
class JsonTree {
 public:
  explicit JsonTree(Json tree);
  const Json& Get() const { return *tree_; }

  friend bool operator==(const JsonTree& a, const JsonTree& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const JsonTree& a, const JsonTree& b);

 private:
  std::shared_ptr<const Json> tree_;
};

// A value of a plugin's own type T, for a standard codec extension to write
// (see StandardCodecExtension). T is copied in once and never changes, so copies
// share it. T must be strongly ordered, as every value may be a map key; values
// of different own types order by their types.
class CustomValue {
 public:
  template <class T>
  // CustomValue itself first: checking its own copy would depend on this constructor.
    requires(!std::same_as<T, CustomValue>) && std::copy_constructible<T> &&
            std::three_way_comparable<T, std::strong_ordering>
  explicit CustomValue(T object) : held_(std::make_shared<const model<T>>(std::move(object))) {}

  // The object when it is a T, else null.
  template <class T>
  const T* Get() const {
    if (held_->Type() != typeid(T)) return nullptr;
    return &static_cast<const model<T>&>(*held_).object;
  }
  const std::type_info& Type() const { return held_->Type(); }

  friend bool operator==(const CustomValue& a, const CustomValue& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const CustomValue& a, const CustomValue& b);

 private:
  struct held {
    virtual ~held() = default;
    virtual const std::type_info& Type() const = 0;
    // Called only with an object of the same type.
    virtual std::strong_ordering CompareSameType(const held& other) const = 0;
  };
  template <class T>
  struct model final : held {
    explicit model(T o) : object(std::move(o)) {}
    const std::type_info& Type() const override { return typeid(T); }
    std::strong_ordering CompareSameType(const held& other) const override {
      return object <=> static_cast<const model&>(other).object;
    }
    T object;
  };

  std::shared_ptr<const held> held_;
};

class ValueTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Room in a Value for any kind and the variant's index, taken from the kinds'
// own sizes: asking the variant itself (or naming it in a call, which looks into
// it) would make every includer instantiate it whole. value.cc checks that the
// variant fits exactly.
namespace detail {
constexpr size_t largestOf(std::initializer_list<size_t> sizes) {
  size_t most = 1;
  for (size_t size : sizes) most = size > most ? size : most;
  return most;
}
template <class Variant>
struct valueStorage;
template <class... Kinds>
struct valueStorage<std::variant<Kinds...>> {
  static constexpr size_t align = largestOf({alignof(Kinds)...});
  static constexpr size_t size = (largestOf({sizeof(Kinds)...}) + align) / align * align;
};
}  // namespace detail

class Value {
 public:
  using Variant =
      std::variant<std::monostate, bool, int32_t, int64_t, BigInt, double, std::string, Bytes, Int32List, Int64List,
                   Float32List, Float64List, ValueList, ValueMap, RawJson, JsonTree, CustomValue>;

 private:
  // The place of T among the kinds, or the number of kinds when it is none of them.
  template <class T, class... Kinds>
  static constexpr size_t indexIn(std::type_identity<std::variant<Kinds...>>) {
    constexpr bool matches[] = {std::is_same_v<T, Kinds>...};
    for (size_t i = 0; i < sizeof...(Kinds); ++i) {
      if (matches[i]) return i;
    }
    return sizeof...(Kinds);
  }
  template <class T>
  static constexpr size_t kindIndex() {
    return indexIn<T>(std::type_identity<Variant>{});
  }

 public:
  // Whether T is one of the kinds a value holds, exactly (no conversion).
  template <class T>
  static constexpr bool isKind = kindIndex<std::remove_cvref_t<T>>() < std::variant_size_v<Variant>;

  // Null. Out of line, as is everything that makes or reads the variant whole.
  Value() noexcept;
  // Out of line: copying, moving and destroying a variant of this many kinds
  // is much code, which every file that passes values around would compile.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // Out of line too: each inline constructor of a kind makes every includer
  // instantiate the variant's construction machinery for all the kinds.
  Value(std::nullptr_t);
  Value(const char* v);
  template <class T>
    requires isKind<T>
  Value(T&& v) : Value(ownKind<std::remove_cvref_t<T>>{}, std::forward<T>(v)) {}
  // A JSON tree, for a JSON channel to write; json.h makes Json whole.
  template <class T>
    requires std::same_as<std::remove_cvref_t<T>, Json>
  Value(T&& tree) : Value(ownKind<JsonTree>{}, JsonTree(std::forward<T>(tree))) {}

  bool IsNull() const { return index() == 0; }

  // Is<Json> and As<Json> are declared below the class.
  template <class T>
  bool Is() const {
    static_assert(isKind<T>, "a value holds only its own kinds");
    return index() == kindIndex<T>();
  }

  // The held value of kind T; throws ValueTypeError naming both kinds otherwise.
  template <class T>
  const T& As() const {
    if (Is<T>()) return *static_cast<const T*>(held());
    throw wrongKind(kindIndex<T>());
  }

  // An integer of either width, int32 or int64, as 64 bits; throws ValueTypeError otherwise.
  bool IsInteger() const { return Is<int32_t>() || Is<int64_t>(); }
  int64_t AsInteger() const;

  // The variant lives in storage_ from construction to destruction.
  const Variant& Get() const { return *std::launder(reinterpret_cast<const Variant*>(storage_)); }
  Variant& Get() { return *std::launder(reinterpret_cast<Variant*>(storage_)); }

  // The name of the held kind, as error messages spell it ("int32", "string", "map", ...).
  std::string TypeName() const;

  friend bool operator==(const Value& a, const Value& b) { return (a <=> b) == 0; }
  // Orders first by kind, then by content; doubles by their total order, so NaN keys work too.
  friend std::strong_ordering operator<=>(const Value& a, const Value& b);

 private:
  template <class Kind>
  struct ownKind {};
  // The constructors above, out of line in value.cc for every kind: the
  // variant's construction of a kind is much code, which every file that makes
  // a value would compile again.
  template <class Kind>
  Value(ownKind<Kind>, Kind v);

  ValueTypeError wrongKind(size_t wantedIndex) const;
  // The held kind's place, and the address of the held object.
  size_t index() const noexcept;
  const void* held() const noexcept;
  // Where a constructor makes the variant, before it lives there. Inline: a
  // pointer needs no whole variant.
  Variant* place() noexcept { return reinterpret_cast<Variant*>(storage_); }

  // The variant itself, as raw storage of its size and alignment, so that the
  // variant's full instantiation stays in value.cc and out of every plugin file.
  alignas(detail::valueStorage<Variant>::align) unsigned char storage_[detail::valueStorage<Variant>::size];
};

template <>
bool Value::Is<Json>() const;
template <>
const Json& Value::As<Json>() const;

inline ValueMap::const_iterator ValueMap::begin() const {
  return entries_.begin();
}
inline ValueMap::const_iterator ValueMap::end() const {
  return entries_.end();
}
inline size_t ValueMap::size() const {
  return entries_.size();
}
inline bool ValueMap::empty() const {
  return entries_.empty();
}
inline bool ValueMap::contains(const Value& key) const {
  return find(key) != end();
}
inline size_t ValueMap::count(const Value& key) const {
  return contains(key) ? 1 : 0;
}
inline void ValueMap::clear() {
  entries_.clear();
}

}  // namespace tarnwick::plugin
