/*
 * Checks a cache bounded by the byte sizes its callers state, not by the number of entries.
 * Storing a value may push out others, a lookup renews a value's place in the order, and a missing
 * key gives a null pointer.
 */
#include "utils/lru_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace wendrel {
namespace {

TEST(LruCache, LeastRecentlyUsedValuesGoFirstWhenTheBytesExceedTheBound) {
    LruCache<int, std::string> cache(100);
    cache.put(1, "one", 40);
    cache.put(2, "two", 40);
    ASSERT_NE(cache.find(1), nullptr);  // 1 is now the most recently used
    cache.put(3, "three", 40);          // 120 bytes: 2 goes
    EXPECT_EQ(cache.find(2), nullptr);
    ASSERT_NE(cache.find(1), nullptr);
    EXPECT_EQ(*cache.find(3), "three");
    EXPECT_EQ(cache.bytes(), 80u);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(LruCache, ReplacingAKeyCountsOnlyTheNewValue) {
    LruCache<int, std::string> cache(100);
    // The old 60 bytes must be taken off first: 60 + 30 would leave the count at 90.
    cache.put(1, "one", 60);
    cache.put(1, "uno", 30);
    EXPECT_EQ(*cache.find(1), "uno");
    EXPECT_EQ(cache.bytes(), 30u);
    cache.erase(1);
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(LruCache, AValueAboveTheBoundStaysAloneUntilTheNext) {
    LruCache<int, std::string> cache(100);
    cache.put(1, "one", 10);
    // 10 + 250 exceeds 100, so key 1 goes, but the value just stored stays even though it alone is
    // over the bound.
    std::string& big = cache.put(2, "big", 250);
    EXPECT_EQ(big, "big");
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_EQ(cache.bytes(), 250u);
    cache.put(3, "three", 10);
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_EQ(cache.bytes(), 10u);
}

TEST(LruCache, FoundValuesStayInPlaceWhileOthersComeAndGo) {
    LruCache<int, int> cache(1000);
    // Callers may hold this pointer across later insertions. The 50 one-byte entries stay far
    // below 1000, so key 0 is not pushed out.
    int* kept = &cache.put(0, 7, 1);
    for (int i = 1; i < 50; ++i) {
        cache.put(i, i, 1);
        ASSERT_EQ(cache.find(0), kept);
    }
    EXPECT_EQ(*kept, 7);
}

}  // namespace
}  // namespace wendrel
