#include "platform/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dure {
namespace {

std::string nested(int levels, const std::string& inside = "") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

TEST(OutsideJson, NestingIsLimitedAndStringsDoNotCount) {
  struct Case {
    const char* what;
    std::string text;
    std::string outcome;  // the value written back, or the error
  } cases[] = {
      {"at the limit", nested(256), nested(256)},
      {"one level more", nested(257), "nested deeper than 256 levels"},
      {"objects count too", R"({"a":)" + nested(254, "{}") + "}",
       R"({"a":)" + nested(254, "{}") + "}"},
      {"objects beyond", R"({"a":)" + nested(255, "{}") + "}", "nested deeper than 256 levels"},
      {"brackets in strings", R"({"a":")" + std::string(1000, '[') + R"("})",
       R"({"a":")" + std::string(1000, '[') + R"("})"},
      {"an escaped quote keeps the string open", R"(["\"[[[[", 1])", R"(["\"[[[[",1])"},
      {"deep and cut short", std::string(100000, '['), "nested deeper than 256 levels"},
      {"not JSON", "{a:1}", "not JSON"},
      {"closing brackets alone", "]]]", "not JSON"},
  };
  for (const auto& c : cases) {
    Result<Json> r = read_outside_json(c.text);
    EXPECT_EQ(r ? r->dump() : r.error(), c.outcome) << c.what;
  }
  // The other JSON type of the program (hook bodies) reads the same way.
  EXPECT_FALSE(read_outside_json<nlohmann::json>(nested(100000)));
  EXPECT_EQ(read_outside_json<nlohmann::json>(R"({"b":1,"a":2})")->dump(), R"({"a":2,"b":1})");
}

// A key that counts how often it is looked at, to tell a lookup that scans from one that does not.
size_t key_looks = 0;
struct CountedKey {
  std::string text;
  CountedKey(std::string t) : text(std::move(t)) {}
  operator std::string_view() const {
    ++key_looks;
    return text;
  }
};

// The program's object type, with CountedKey keys.
template <class T>
struct WithCountedKeys;
template <template <class, class, class, class> class Map, class K, class V, class L, class A>
struct WithCountedKeys<Map<K, V, L, A>> {
  using type =
      Map<CountedKey, int, std::less<CountedKey>, std::allocator<std::pair<const CountedKey, int>>>;
};

TEST(JsonObjects, FindingAMemberDoesNotWalkTheObject) {
  using Object = WithCountedKeys<Json::object_t>::type;
  for (size_t n : {10u, 1000u, 20000u}) {
    Object object;
    key_looks = 0;
    for (size_t i = 0; i < n; ++i) object[CountedKey("/Users/lin/code/p" + std::to_string(i))] = 1;
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(object.count(CountedKey("/Users/lin/code/p" + std::to_string(i))), 1u);
    // Inserting and then finding every key: a few looks per key, whatever the size.
    EXPECT_LT(key_looks, 40 * n) << n << " keys";
  }
}

// Keys whose std::hash (the unkeyed hash of the standard library) shares its low `bits` bits:
// together they fill one probe run of any table of up to 2^bits slots indexed by that hash.
std::vector<std::string> keys_colliding_unkeyed(size_t count, unsigned bits) {
  std::vector<std::string> keys;
  const size_t mask = (size_t{1} << bits) - 1;
  for (uint64_t i = 0; keys.size() < count; ++i) {
    std::string key = "/Users/lin/code/q" + std::to_string(i);
    if ((std::hash<std::string_view>{}(key)&mask) == 0) keys.push_back(std::move(key));
  }
  return keys;
}

TEST(JsonObjects, KeysChosenToCollideParseAsFastAsAnyOthers) {
  // 1,000 members sit in a table of 4,096 slots.
  const size_t n = 1000;
  struct Case {
    const char* what;
    std::vector<std::string> keys;
  } cases[] = {
      {"ordinary keys",
       [&] {
         std::vector<std::string> keys;
         for (size_t i = 0; i < n; ++i) keys.push_back("/Users/lin/code/p" + std::to_string(i));
         return keys;
       }()},
      {"keys that share the low bits of their unkeyed hash", keys_colliding_unkeyed(n, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "{";
    for (const auto& key : c.keys) text += "\"" + key + "\":1,";
    text.back() = '}';
    Result<Json> parsed = read_outside_json(text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), n);
    // A lookup walks a few slots, never a run the sender built.
    EXPECT_LE(parsed->get_ref<const Json::object_t&>().longest_probe(), 32u);

    using Object = WithCountedKeys<Json::object_t>::type;
    Object object;
    key_looks = 0;
    for (const auto& key : c.keys) object[CountedKey(key)] = 1;
    for (const auto& key : c.keys) EXPECT_EQ(object.count(CountedKey(key)), 1u);
    EXPECT_LT(key_looks, 40 * n);
  }
}

TEST(JsonObjects, MembersKeepTheirOrderThroughEveryEdit) {
  // Enough members that the object is indexed, and edits that cross back below that.
  std::string text = "{";
  for (int i = 40; i > 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k7\":\"again\"}";
  Json j = Json::parse(text);
  ASSERT_EQ(j.size(), 40u);
  // A key given twice keeps its first place and its last value.
  EXPECT_EQ(j.begin().key(), "k40");
  EXPECT_EQ(std::next(j.begin(), 33).key(), "k7");
  EXPECT_EQ(j["k7"], "again");
  for (int i = 40; i > 3; --i)
    if (i % 3 == 0) j.erase("k" + std::to_string(i));
  j["new"] = true;
  j.erase(j.find("k40"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  std::vector<std::string> want;
  for (int i = 39; i > 0; --i)
    if (i % 3 != 0 || i <= 3) want.push_back("k" + std::to_string(i));
  want.push_back("new");
  EXPECT_EQ(keys, want);
  for (const auto& k : want) EXPECT_TRUE(j.contains(k)) << k;
  EXPECT_FALSE(j.contains("k9"));
  EXPECT_EQ(j.at("k10"), 10);
  // Copies, order-sensitive equality and writing back.
  Json copy = j;
  EXPECT_EQ(copy, j);
  copy.erase("k1");
  copy["k1"] = 1;
  EXPECT_NE(copy, j);
  EXPECT_EQ(Json::parse(j.dump()), j);
  // Down to a few members, then up again.
  while (j.size() > 3) j.erase(j.begin());
  for (int i = 0; i < 30; ++i) j["m" + std::to_string(i)] = i;
  EXPECT_EQ(j.size(), 33u);
  EXPECT_EQ(j["m29"], 29);
  EXPECT_EQ(std::next(j.begin(), 3).key(), "m0");
}

}  // namespace
}  // namespace dure
