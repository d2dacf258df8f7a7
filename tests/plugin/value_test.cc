/*
 * Pins down which C++ types may become a Value, what its typed accessors throw, and the total
 * order that lets it serve as a map key. The compile-time assertions stop the build if a
 * conversion opens or closes, while the tests check behaviour at run time. The ordering test fixes
 * the rules the map tests lean on: NaN equals itself and the two zeros differ. ValueMap is finally
 * driven side by side with a std::map, so that a difference in contents or order shows up right
 * after the step that made it.
 */
#include "shell/plugin/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/plugin/json.h"
#include "tests/plugin/point_extension.h"

namespace tarnwick::plugin {
namespace {

// The built-in comparison calls a NaN unequal to itself, so the tests that look one up as a key
// rely on the ordering Value defines.
const double nan = std::numeric_limits<double>::quiet_NaN();

using fixtures::point;

// A value is made only from its exact kinds: nothing converts into one silently.
static_assert(!std::is_constructible_v<Value, int*>, "a pointer is not a bool");
static_assert(!std::is_constructible_v<Value, const void*>);
static_assert(!std::is_constructible_v<Value, std::vector<std::string>>, "a container is not a JSON tree");
static_assert(!std::is_constructible_v<Value, std::map<std::string, int32_t>>);
static_assert(!std::is_constructible_v<Value, std::vector<bool>>);
// A caller has to cast a size to int32_t or int64_t first and so decides the kind, which matters
// because equal numbers of the two kinds are different values.
static_assert(!std::is_constructible_v<Value, size_t>, "no silent narrowing or widening of integers");
static_assert(!std::is_constructible_v<Value, uint32_t>);
static_assert(!std::is_constructible_v<Value, char>);
static_assert(!std::is_constructible_v<Value, float>, "a float is none of the kinds");
static_assert(!std::is_constructible_v<Value, point>, "own types go in a CustomValue");
// Convertibility covers the implicit case, such as passing a vector where a function takes a
// Value.
static_assert(!std::is_convertible_v<std::vector<std::string>, Value>);
// The positive side: without it the refusals above would also hold for a Value that accepted
// nothing at all.
static_assert(std::is_constructible_v<Value, bool> && std::is_constructible_v<Value, int32_t> &&
              std::is_constructible_v<Value, int64_t> && std::is_constructible_v<Value, double> &&
              std::is_constructible_v<Value, const char*> && std::is_constructible_v<Value, const std::string&> &&
              std::is_constructible_v<Value, BigInt> && std::is_constructible_v<Value, Float32List> &&
              std::is_constructible_v<Value, ValueList> && std::is_constructible_v<Value, Json> &&
              std::is_constructible_v<Value, const Json&> && std::is_constructible_v<Value, CustomValue> &&
              std::is_constructible_v<Value, std::nullptr_t>);
// Own types must be strongly ordered, since any value may be a map key.
static_assert(std::is_constructible_v<CustomValue, point>);
// Comparing doubles gives std::partial_ordering, because NaN is unordered, so a bare double misses
// the requirement that point meets.
static_assert(!std::is_constructible_v<CustomValue, double>);

// Serves as the predicate of std::equal in the model test, comparing key and value one by one
// because the two maps' entry types need not be the same.
bool sameEntry(const ValueMap::value_type& a, const std::pair<const Value, Value>& b) {
  return a.first == b.first && a.second == b.second;
}

// These names also appear in the texts of ValueTypeError, so renaming a kind changes the messages
// checked further down.
TEST(Value, NamesEveryKind) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "null"},
      {Value(false), "bool"},
      {Value(int32_t{1}), "int32"},
      {Value(int64_t{1}), "int64"},
      {Value(BigInt(1)), "bigint"},
      {Value(1.0), "float64"},
      {Value("s"), "string"},
      {Value(Bytes{}), "bytes"},
      {Value(Int32List{}), "int32list"},
      {Value(Int64List{}), "int64list"},
      {Value(Float32List{}), "float32list"},
      {Value(Float64List{}), "float64list"},
      {Value(ValueList{}), "list"},
      {Value(ValueMap{}), "map"},
      {Value(RawJson{}), "rawjson"},
      {Value(Json()), "json"},
      {Value(CustomValue(point{1, 2})), "custom"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(value.TypeName(), name);
}

TEST(Value, WrongKindAccessThrowsNamingBothKinds) {
  const Value number(int32_t{7});
  EXPECT_EQ(number.As<int32_t>(), 7);
  try {
    (void)number.As<std::string>();
    // Without this line a call that failed to throw would let the test pass with its message
    // unchecked.
    FAIL() << "no exception";
  } catch (const ValueTypeError& e) {
    EXPECT_STREQ(e.what(), "value of type int32 is not a string");
  }
  // As does not convert between widths even where the number fits: 7 held as int64 is refused as
  // int32_t. AsInteger is the accessor for callers that take both.
  EXPECT_THROW((void)Value(int64_t{7}).As<int32_t>(), ValueTypeError);
  EXPECT_THROW((void)Value().As<ValueMap>(), ValueTypeError);
  try {
    (void)Value(RawJson{"1"}).As<Json>();
    FAIL() << "no exception";
  } catch (const ValueTypeError& e) {
    EXPECT_STREQ(e.what(), "value of type rawjson is not a json");
  }
}

TEST(Value, AsIntegerReadsEitherWidth) {
  EXPECT_EQ(Value(int32_t{-7}).AsInteger(), -7);
  // This number does not fit in 32 bits and its negation does not fit in 64, so a detour through
  // either would show.
  EXPECT_EQ(Value(std::numeric_limits<int64_t>::min()).AsInteger(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(Value(int32_t{1}).IsInteger());
  EXPECT_TRUE(Value(int64_t{1}).IsInteger());
  // Four of these look like the number one, yet a double, a bool, a BigInt and a string are
  // refused just as null is.
  for (const Value& other : {Value(), Value(1.0), Value(true), Value(BigInt(1)), Value("1")}) {
    SCOPED_TRACE(other.TypeName());
    EXPECT_FALSE(other.IsInteger());
    try {
      (void)other.AsInteger();
      FAIL() << "no exception";
    } catch (const ValueTypeError& e) {
      EXPECT_EQ(e.what(), "value of type " + other.TypeName() + " is not an integer");
    }
  }
}

TEST(BigInt, CopiesAreIndependentAndMovedFromNumbersAreZero) {
  BigInt five(5);
  BigInt moved = std::move(five);
  EXPECT_EQ(five, BigInt(0));  // NOLINT(bugprone-use-after-move): a moved-from number is zero
  EXPECT_EQ(five.Hex(), "0");
  EXPECT_EQ(moved.Decimal(), "5");
  BigInt copy = moved;
  // Overwriting the copy must leave moved at 5, which would fail if the two shared storage that is
  // changed in place.
  copy = BigInt();
  EXPECT_EQ(moved, BigInt(5));
  EXPECT_EQ(copy, BigInt(0));
  // A one followed by twenty hex zeros is 16^20, or 2^80, well past 64 bits, so ToInt64 has to
  // give nullopt and not a truncated number.
  const BigInt big = *BigInt::FromHex("-1" + std::string(20, '0'));
  EXPECT_EQ(big.Decimal(), "-1208925819614629174706176");
  EXPECT_EQ(big.ToInt64(), std::nullopt);
  // The lowest int64_t still fits although its magnitude, 2^63, is one more than the largest
  // positive value; a range check on the magnitude alone would refuse it.
  EXPECT_EQ(BigInt(std::numeric_limits<int64_t>::min()).ToInt64(), std::numeric_limits<int64_t>::min());
}

TEST(Value, CustomValueGivesBackItsObjectOnlyAsItsType) {
  const Value value(CustomValue(point{3, 4}));
  const CustomValue& custom = value.As<CustomValue>();
  ASSERT_NE(custom.Get<point>(), nullptr);
  EXPECT_EQ(custom.Get<point>()->y, 4);
  // Get answers a wrong type with a null pointer where As throws, so its result needs a check
  // before it is dereferenced.
  EXPECT_EQ(custom.Get<std::string>(), nullptr);
  // Copies share the object and stay equal to a value made apart.
  const Value copy = value;
  EXPECT_EQ(copy.As<CustomValue>().Get<point>(), custom.Get<point>());
  EXPECT_EQ(copy, Value(CustomValue(point{3, 4})));
  // Comparing custom values that hold different types is defined: they are unequal, and nothing is
  // thrown.
  EXPECT_NE(Value(CustomValue(point{3, 4})), Value(CustomValue(std::string("3, 4"))));
}

// Within a kind, doubles follow a total order in which -0.0 comes before 0.0 and NaN after 2.5,
// and a sequence comes before a longer one that it begins. In JSON the object {"a":1} sorts before
// the bare number 1, and 1 before 1.0, so those two are distinct keys.
TEST(Value, OrdersByKindThenContent) {
  // Each value is strictly less than the next.
  const std::vector<Value> ascending = {
      Value(),
      Value(false),
      Value(true),
      Value(int32_t{-1}),
      Value(int32_t{5}),
      Value(int64_t{-100}),  // a later kind, though smaller
      Value(*BigInt::FromHex("-1" + std::string(25, '0'))),
      Value(BigInt(3)),
      Value(-std::numeric_limits<double>::infinity()),
      Value(-0.0),
      Value(0.0),
      Value(2.5),
      Value(nan),
      Value("a"),
      Value(std::string("a\0", 2)),
      Value("ab"),
      Value("b"),
      // Past a long common prefix, and bytes above 0x7F after ASCII, as std::string orders them.
      Value(std::string(20, 'x') + "a"),
      Value(std::string(20, 'x') + "b"),
      Value("\x7F"),
      Value("\xC3\xA9"),
      Value(Bytes{1}),
      Value(Float32List{1.0f}),
      Value(Float32List{1.0f, std::numeric_limits<float>::quiet_NaN()}),
      Value(Float64List{1.0}),
      Value(Float64List{1.0, nan}),
      Value(ValueList{Value(int32_t{1})}),
      Value(ValueList{Value(int32_t{1}), Value()}),
      Value(ValueMap{{Value("a"), Value(int32_t{1})}}),
      Value(ValueMap{{Value("a"), Value(int32_t{2})}}),
      Value(RawJson{"1"}),
      Value(Json{{"a", 1}}),
      Value(Json{{"a", 1}, {"b", nullptr}}),
      Value(Json(1)),
      Value(Json(1.0)),
      Value(CustomValue(point{1, 2})),
      Value(CustomValue(point{1, 3})),
  };
  // Writing i + 1 < size() instead of i < size() - 1 keeps the unsigned subtraction from wrapping
  // if the list were empty.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ascending[i] < ascending[i + 1]);
    EXPECT_TRUE(ascending[i + 1] > ascending[i]);
    EXPECT_FALSE(ascending[i] == ascending[i + 1]);
  }
  // Includes the entries that hold NaN, where comparing the raw numbers would give false.
  for (const Value& value : ascending) EXPECT_EQ(value, value);
}

TEST(Value, AnyValueWorksAsAMapKey) {
  ValueMap map;
  map[Value(nan)] = Value("nan");
  map[Value(nan)] = Value("nan again");
  map[Value(0.0)] = Value("zero");
  map[Value(-0.0)] = Value("negative zero");
  map[Value(ValueList{Value(Float64List{nan})})] = Value("list");
  map[Value(ValueList{Value(Float64List{nan})})] = Value("list again");
  map[Value(Json{{"k", {1, 2}}})] = Value("json");
  map[Value(Json{{"k", {1, 2}}})] = Value("json again");
  // Eight assignments leave five entries: the second NaN, list and JSON keys each find the first,
  // while 0.0 and -0.0 stay apart.
  EXPECT_EQ(map.size(), 5u);
  EXPECT_EQ(map.at(Value(nan)), Value("nan again"));
  EXPECT_EQ(map.at(Value(ValueList{Value(Float64List{nan})})), Value("list again"));
  EXPECT_EQ(map.at(Value(Json{{"k", {1, 2}}})), Value("json again"));
}

// The map keeps std::map's behaviour: checked against one as a model through a
// run of insertions, replacements, look-ups and removals.
TEST(ValueMap, BehavesAsAnOrderedMap) {
  ValueMap map;
  std::map<Value, Value> model;
  const std::vector<Value> keys = {
      Value("b"), Value(int32_t{2}), Value(), Value(nan), Value("a"), Value(ValueList{Value(1.0)}), Value(int32_t{-1})};
  for (size_t step = 0; step < 60; ++step) {
    // Five operations and seven keys share no common factor, so any 35 steps in a row pair each
    // operation with each key, and 60 steps cover them all. Step 3, for example, looks up key 15 %
    // 7 = 1.
    const Value& key = keys[(step * 5) % keys.size()];
    switch (step % 5) {
      case 4:
        // emplace must leave an existing entry alone; the flag tells whether it inserted, and the
        // comparison after the switch would show an overwritten value.
        EXPECT_EQ(map.emplace(key, Value(-1.0)).second, model.emplace(key, Value(-1.0)).second);
        break;
      case 0:
        EXPECT_EQ(map.insert_or_assign(key, Value(int64_t(step))).second,
                  model.insert_or_assign(key, Value(int64_t(step))).second);
        break;
      case 1:
        map[key] = Value("set");
        model[key] = Value("set");
        break;
      case 2:
        EXPECT_EQ(map.erase(key), model.erase(key));
        break;
      case 3:
        EXPECT_EQ(map.contains(key), model.contains(key));
        // at throws for a missing key, so the values are compared only where the model holds one.
        if (model.contains(key)) {
          EXPECT_EQ(map.at(key), model.at(key));
        }
        break;
    }
    // Stops at the first step that differs, as later ones would repeat the same failure. The form
    // of std::equal with four iterators also fails when the sizes differ.
    ASSERT_TRUE(std::equal(map.begin(), map.end(), model.begin(), model.end(), sameEntry)) << "after step " << step;
  }
  EXPECT_THROW((void)map.at(Value("absent")), std::out_of_range);
  EXPECT_EQ(map.find(Value("absent")), map.end());
  // Of equal keys given at construction the first stays, as std::map keeps it.
  EXPECT_EQ(ValueMap({{Value("k"), Value(1.0)}, {Value("k"), Value(2.0)}}).at(Value("k")), Value(1.0));
}

}  // namespace
}  // namespace tarnwick::plugin
