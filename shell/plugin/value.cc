#include "shell/plugin/value.h"

#include "shell/plugin/json.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarnwick::plugin {

namespace {

// Indexed like Value::Variant.
constexpr std::array<const char*, std::variant_size_v<Value::Variant>> typeNames = {
    "null",      "bool",        "int32",       "int64", "bigint", "float64", "string", "bytes", "int32list",
    "int64list", "float32list", "float64list", "list",  "map",    "rawjson", "json",   "custom"};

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
std::strong_ordering compareSameKind(const Float32List& a, const Float32List& b) {
  return compareRanges(a, b, [](float x, float y) { return std::strong_order(x, y); });
}
template <class T>
std::strong_ordering compareSameKind(const T& a, const T& b) {
  return a <=> b;
}

// Text in std::string's own order, byte by byte as unsigned chars: map keys are
// mostly short, and for them a call to memcmp costs more than the comparing.
std::strong_ordering compareText(std::string_view a, std::string_view b) {
  constexpr size_t shortText = 16;
  const size_t common = std::min(a.size(), b.size());
  if (common > shortText) return a <=> b;
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) <=> static_cast<unsigned char>(b[i]);
  }
  return a.size() <=> b.size();
}

// Value's order, for its operator and for the map's sorting and look-ups.
std::strong_ordering compareValues(const Value& a, const Value& b) {
  if (a.Get().index() != b.Get().index()) return a.Get().index() <=> b.Get().index();
  // Most map keys are strings: they compare without the visit's dispatch.
  if (const auto* text = std::get_if<std::string>(&a.Get()))
    return compareText(*text, *std::get_if<std::string>(&b.Get()));
  return std::visit(
      [&b](const auto& x) {
        using Kind = std::decay_t<decltype(x)>;
        return compareSameKind(x, std::get<Kind>(b.Get()));
      },
      a.Get());
}

bool keyLess(const Value& a, const Value& b) {
  return compareValues(a, b) < 0;
}

// Destroys the object of whichever kind the variant holds; nothing when it is valueless.
template <size_t... Kinds>
void destroyHeld(Value::Variant& variant, std::index_sequence<Kinds...>) {
  const size_t held = variant.index();
  (void)((held == Kinds && (std::destroy_at(std::get_if<Kinds>(&variant)), true)) || ...);
}

}  // namespace

ValueMap::ValueMap(std::initializer_list<value_type> entries) : entries_(entries) {
  sortUnique(keep::first);
}

ValueMap ValueMap::FromEntries(std::vector<value_type> entries) {
  ValueMap map;
  map.entries_ = std::move(entries);
  map.sortUnique(keep::last);
  return map;
}

void ValueMap::sortUnique(keep which) {
  const auto byKey = [](const value_type& a, const value_type& b) { return keyLess(a.first, b.first); };
  // Entries written by an encoder come in key order already.
  if (std::adjacent_find(entries_.begin(), entries_.end(), [](const value_type& a, const value_type& b) {
        return !keyLess(a.first, b.first);
      }) == entries_.end()) {
    return;
  }
  // Stable, so that equal keys stay in the order given and the right one of them is kept.
  if (entries_.size() <= 16) {
    // Small maps, the common case, sort in place without the buffer stable_sort takes.
    for (auto at = entries_.begin() + 1; at != entries_.end(); ++at) {
      for (auto back = at; back != entries_.begin() && byKey(*back, *(back - 1)); --back)
        std::iter_swap(back, back - 1);
    }
  } else {
    std::stable_sort(entries_.begin(), entries_.end(), byKey);
  }
  auto out = entries_.begin();
  for (auto run = entries_.begin(); run != entries_.end();) {
    auto runEnd =
        std::find_if(run + 1, entries_.end(), [&run](const value_type& e) { return keyLess(run->first, e.first); });
    auto kept = which == keep::first ? run : runEnd - 1;
    if (out != kept) *out = std::move(*kept);
    ++out;
    run = runEnd;
  }
  entries_.erase(out, entries_.end());
}

std::vector<ValueMap::value_type>::iterator ValueMap::lowerBound(const Value& key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const value_type& entry, const Value& k) { return keyLess(entry.first, k); });
}

ValueMap::const_iterator ValueMap::find(const Value& key) const {
  auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const value_type& entry, const Value& k) { return keyLess(entry.first, k); });
  return found != entries_.end() && compareValues(found->first, key) == 0 ? found : entries_.end();
}

const Value& ValueMap::at(const Value& key) const {
  auto found = find(key);
  if (found == end()) throw std::out_of_range("no entry with key of type " + key.TypeName() + " in the map");
  return found->second;
}

Value& ValueMap::at(const Value& key) {
  return const_cast<Value&>(std::as_const(*this).at(key));
}

Value& ValueMap::operator[](Value key) {
  auto at = lowerBound(key);
  if (at == entries_.end() || at->first != key) at = entries_.emplace(at, std::move(key), Value());
  return at->second;
}

std::pair<ValueMap::const_iterator, bool> ValueMap::insert_or_assign(Value key, Value value) {
  auto at = lowerBound(key);
  if (at != entries_.end() && at->first == key) {
    at->second = std::move(value);
    return {at, false};
  }
  return {entries_.emplace(at, std::move(key), std::move(value)), true};
}

std::pair<ValueMap::const_iterator, bool> ValueMap::emplace(Value key, Value value) {
  auto at = lowerBound(key);
  if (at != entries_.end() && at->first == key) return {at, false};
  return {entries_.emplace(at, std::move(key), std::move(value)), true};
}

size_t ValueMap::erase(const Value& key) {
  auto at = lowerBound(key);
  if (at == entries_.end() || at->first != key) return 0;
  entries_.erase(at);
  return 1;
}

bool operator==(const ValueMap& a, const ValueMap& b) {
  return a.entries_ == b.entries_;
}

std::strong_ordering operator<=>(const ValueMap& a, const ValueMap& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

JsonTree::JsonTree(Json tree) : tree_(std::make_shared<const Json>(std::move(tree))) {}

std::strong_ordering operator<=>(const JsonTree& a, const JsonTree& b) {
  return compareJson(a.Get(), b.Get());
}

std::strong_ordering operator<=>(const CustomValue& a, const CustomValue& b) {
  if (a.Type() != b.Type())
    return a.Type().before(b.Type()) ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.held_->CompareSameType(*b.held_);
}

// The storage the header reserves must be the variant's own, no larger.
static_assert(sizeof(Value) == sizeof(Value::Variant));
static_assert(alignof(Value) == alignof(Value::Variant));

Value::Value() noexcept {
  std::construct_at(place());
}
Value::Value(const Value& other) {
  std::construct_at(place(), other.Get());
}
Value::Value(Value&& other) noexcept {
  std::construct_at(place(), std::move(other.Get()));
}
// The variant's own assignment copes with self-assignment.
Value& Value::operator=(const Value& other) {  // NOLINT(bugprone-unhandled-self-assignment)
  Get() = other.Get();
  return *this;
}
Value& Value::operator=(Value&& other) noexcept {
  Get() = std::move(other.Get());
  return *this;
}
Value::~Value() {
  // The variant's own destructor calls through a table of function pointers,
  // one for each kind, even for the kinds that own nothing, which most values of
  // a decoded message are. The held object is destroyed here instead, by tests
  // on the index that compile to one jump and inlined calls; the variant owns
  // nothing besides that object, so its storage is let go without its destructor.
  destroyHeld(Get(), std::make_index_sequence<std::variant_size_v<Variant>>{});
}

Value::Value(std::nullptr_t) : Value() {}
Value::Value(const char* v) {
  std::construct_at(place(), std::in_place_type<std::string>, v);
}

template <class Kind>
Value::Value(ownKind<Kind>, Kind v) {
  std::construct_at(place(), std::in_place_type<Kind>, std::move(v));
}

size_t Value::index() const noexcept {
  return Get().index();
}

// visit throws only for a variant left valueless, and no kind here throws when moved.
const void* Value::held() const noexcept {  // NOLINT(bugprone-exception-escape)
  return std::visit([](const auto& object) -> const void* { return &object; }, Get());
}

static_assert(std::variant_size_v<Value::Variant> == 17, "each kind needs its constructor below");
template Value::Value(ownKind<std::monostate>, std::monostate);
template Value::Value(ownKind<bool>, bool);
template Value::Value(ownKind<int32_t>, int32_t);
template Value::Value(ownKind<int64_t>, int64_t);
template Value::Value(ownKind<BigInt>, BigInt);
template Value::Value(ownKind<double>, double);
template Value::Value(ownKind<std::string>, std::string);
template Value::Value(ownKind<Bytes>, Bytes);
template Value::Value(ownKind<Int32List>, Int32List);
template Value::Value(ownKind<Int64List>, Int64List);
template Value::Value(ownKind<Float32List>, Float32List);
template Value::Value(ownKind<Float64List>, Float64List);
template Value::Value(ownKind<ValueList>, ValueList);
template Value::Value(ownKind<ValueMap>, ValueMap);
template Value::Value(ownKind<RawJson>, RawJson);
template Value::Value(ownKind<JsonTree>, JsonTree);
template Value::Value(ownKind<CustomValue>, CustomValue);

std::string Value::TypeName() const {
  return typeNames[index()];
}

ValueTypeError Value::wrongKind(size_t wantedIndex) const {
  return ValueTypeError("value of type " + TypeName() + " is not a " + typeNames[wantedIndex]);
}

int64_t Value::AsInteger() const {
  if (const auto* narrow = std::get_if<int32_t>(&Get())) return *narrow;
  if (const auto* wide = std::get_if<int64_t>(&Get())) return *wide;
  throw ValueTypeError("value of type " + TypeName() + " is not an integer");
}

template <>
bool Value::Is<Json>() const {
  return std::holds_alternative<JsonTree>(Get());
}

template <>
const Json& Value::As<Json>() const {
  if (const auto* tree = std::get_if<JsonTree>(&Get())) return tree->Get();
  throw wrongKind(kindIndex<JsonTree>());
}

std::strong_ordering operator<=>(const Value& a, const Value& b) {
  return compareValues(a, b);
}

}  // namespace tarnwick::plugin
