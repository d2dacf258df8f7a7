#include "shell/plugin/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::plugin {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

bool sameEntry(const ValueMap::value_type& a, const std::pair<const Value, Value>& b) {
  return a.first == b.first && a.second == b.second;
}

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
      {Value(Float64List{}), "float64list"},
      {Value(ValueList{}), "list"},
      {Value(ValueMap{}), "map"},
      {Value(RawJson{}), "rawjson"},
      {Value(Json()), "json"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(value.TypeName(), name);
}

TEST(Value, WrongKindAccessThrowsNamingBothKinds) {
  const Value number(int32_t{7});
  EXPECT_EQ(number.As<int32_t>(), 7);
  try {
    (void)number.As<std::string>();
    FAIL() << "no exception";
  } catch (const ValueTypeError& e) {
    EXPECT_STREQ(e.what(), "value of type int32 is not a string");
  }
  EXPECT_THROW((void)Value(int64_t{7}).As<int32_t>(), ValueTypeError);
  EXPECT_THROW((void)Value().As<ValueMap>(), ValueTypeError);
}

TEST(Value, OrdersByKindThenContent) {
  // Each value is strictly less than the next.
  const std::vector<Value> ascending = {
      Value(),
      Value(false),
      Value(true),
      Value(int32_t{-1}),
      Value(int32_t{5}),
      Value(int64_t{-100}),  // a later kind, though smaller
      Value(BigInt(-1) << 100),
      Value(BigInt(3)),
      Value(-std::numeric_limits<double>::infinity()),
      Value(-0.0),
      Value(0.0),
      Value(2.5),
      Value(nan),
      Value("a"),
      Value("ab"),
      Value(Bytes{1}),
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
  };
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ascending[i] < ascending[i + 1]);
    EXPECT_TRUE(ascending[i + 1] > ascending[i]);
    EXPECT_FALSE(ascending[i] == ascending[i + 1]);
  }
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
  const std::vector<Value> keys = {Value("b"), Value(int32_t{2}), Value(), Value(nan), Value("a"),
                                   Value(ValueList{Value(1.0)}), Value(int32_t{-1})};
  for (size_t step = 0; step < 60; ++step) {
    const Value& key = keys[(step * 5) % keys.size()];
    switch (step % 5) {
      case 4:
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
        if (model.contains(key)) {
          EXPECT_EQ(map.at(key), model.at(key));
        }
        break;
    }
    ASSERT_TRUE(std::equal(map.begin(), map.end(), model.begin(), model.end(), sameEntry)) << "after step " << step;
  }
  EXPECT_THROW((void)map.at(Value("absent")), std::out_of_range);
  EXPECT_EQ(map.find(Value("absent")), map.end());
  // Of equal keys given at construction the first stays, as std::map keeps it.
  EXPECT_EQ(ValueMap({{Value("k"), Value(1.0)}, {Value("k"), Value(2.0)}}).at(Value("k")), Value(1.0));
}

}  // namespace
}  // namespace tarnwick::plugin
