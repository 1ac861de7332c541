#include "lib/support/text_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "tests/support/colliding_keys.h"

namespace support {
namespace {

constexpr bool kLibstdcxx64 =
#if defined(__GLIBCXX__)
    SIZE_MAX == UINT64_MAX;
#else
    false;
#endif

TEST(CollidingKeys, ShareOneStdHashValue) {
  if (!kLibstdcxx64) GTEST_SKIP() << "the keys collide under 64-bit libstdc++ only";
  struct Case {
    size_t count, positions, length;
  };
  const Case cases[] = {{1, 0, 16}, {2, 0, 16}, {4096, 0, 192}, {1000, 28, 448}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto keys = test_support::CollidingKeys(c.count, c.positions);
    ASSERT_EQ(keys.size(), c.count);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), c.count);
    std::set<size_t> hashes;
    for (const auto& k : keys) {
      EXPECT_EQ(k.size(), c.length);
      EXPECT_TRUE(std::all_of(k.begin(), k.end(), [](char ch) { return ch >= ' ' && ch <= '~' && ch != '"' && ch != '\\'; })) << k;
      hashes.insert(std::hash<std::string>{}(k));
    }
    EXPECT_EQ(hashes.size(), 1u);
  }
}

// What std::hash puts in one bucket TextHash spreads as it would any keys.
TEST(TextHash, SpreadsKeysThatCollideUnderStdHash) {
  const auto keys = test_support::CollidingKeys(4096);
  TextSet set(keys.begin(), keys.end());
  ASSERT_EQ(set.size(), keys.size());
  size_t largest = 0;
  for (size_t b = 0; b < set.bucket_count(); ++b) largest = std::max(largest, set.bucket_size(b));
  EXPECT_LE(largest, 16u);
  for (const auto& k : keys) EXPECT_TRUE(set.contains(k));
}

TEST(TextHash, LooksUpEveryFormOfTextAlike) {
  TextMap<int> map{{"", 1}, {"id", 2}, {std::string("a\0b", 3), 3}};
  const std::string id = "id";
  EXPECT_EQ(TextHash{}(id), TextHash{}("id"));
  EXPECT_EQ(TextHash{}(std::string_view("id")), TextHash{}(id));
  EXPECT_EQ(map.find("id")->second, 2);
  EXPECT_EQ(map.find(std::string_view("id"))->second, 2);
  EXPECT_EQ(map.find(id)->second, 2);
  EXPECT_EQ(map.find(std::string_view())->second, 1);
  EXPECT_EQ(map.find(std::string_view("a\0b", 3))->second, 3);
  EXPECT_EQ(map.find(std::string_view("a", 1)), map.end());
  EXPECT_NE(TextHash{}("id"), TextHash{}("ie"));
}

}  // namespace
}  // namespace support
