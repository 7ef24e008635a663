#include "sek_sdk_private/src/call_engine/resend_cache/sequence_cache.h"

#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

std::vector<uint16_t> keysOf(const SequenceCache<int>& cache) {
  std::vector<uint16_t> keys;
  cache.forEach([&](uint16_t key, const int&) { keys.push_back(key); });
  return keys;
}

TEST(SequenceCacheTest, EvictsTheOldestAndAReplacedRecordKeepsItsAge) {
  SequenceCache<int> cache(3);
  cache.put(1, 10);
  cache.put(2, 20);
  cache.put(3, 30);
  cache.put(1, 11);  // in place: 1 stays the oldest
  EXPECT_EQ(keysOf(cache), (std::vector<uint16_t>{1, 2, 3}));
  ASSERT_NE(cache.find(1), nullptr);
  EXPECT_EQ(*cache.find(1), 11);

  cache.put(4, 40);
  EXPECT_EQ(keysOf(cache), (std::vector<uint16_t>{2, 3, 4}));
  EXPECT_EQ(cache.find(1), nullptr);

  EXPECT_TRUE(cache.erase(3));
  EXPECT_FALSE(cache.erase(3));
  cache.put(5, 50);  // room left by the erase: nothing evicted
  EXPECT_EQ(keysOf(cache), (std::vector<uint16_t>{2, 4, 5}));
  EXPECT_EQ(cache.oldestKey(), 2);
  cache.eraseOldest();
  EXPECT_EQ(cache.size(), 2u);

  SequenceCache<int> single(0);  // holds one
  single.put(10, 1);
  single.put(11, 2);
  EXPECT_EQ(single.size(), 1u);
  EXPECT_FALSE(single.contains(10));
  EXPECT_TRUE(single.contains(11));
}

TEST(SequenceCacheTest, ClearingAGrownCacheStartsItsIndexAfresh) {
  SequenceCache<int> cache(1000);
  for (int key = 0; key < 1000; ++key) cache.put(static_cast<uint16_t>(key), key);
  cache.clear();
  EXPECT_TRUE(cache.empty());
  for (int key = 0; key < 1000; ++key) EXPECT_EQ(cache.find(static_cast<uint16_t>(key)), nullptr);
  cache.put(7, 70);
  ASSERT_NE(cache.find(7), nullptr);
  EXPECT_EQ(*cache.find(7), 70);
}

TEST(SequenceCacheTest, ErasedAndEvictedRecordsAreReleasedAtOnce) {
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  SequenceCache<std::shared_ptr<int>> cache(1);
  cache.put(1, first);
  EXPECT_EQ(first.use_count(), 2);
  cache.put(2, second);  // evicts 1
  EXPECT_EQ(first.use_count(), 1);
  cache.erase(2);
  EXPECT_EQ(second.use_count(), 1);
}

// A copy put into a full cache lands in the buffer of the record it evicts:
// payloads of varying sizes, up to the largest seen, allocate nothing new.
TEST(SequenceCacheTest, CopiesIntoAFullCacheReuseTheEvictedRecordsBuffers) {
  SequenceCache<std::string> cache(3);
  std::vector<const char*> buffers;
  for (uint16_t key = 0; key < 3; ++key) {
    cache.put(key, std::string(1200, 'a'));
    buffers.push_back(cache.find(key)->data());
  }
  const size_t sizes[] = {100, 1200, 700, 1, 1199, 640};
  for (uint16_t i = 0; i < 6; ++i) {
    const std::string payload(sizes[i], static_cast<char>('b' + i));
    const uint16_t key = static_cast<uint16_t>(3 + i);
    cache.put(key, payload);
    ASSERT_NE(cache.find(key), nullptr);
    EXPECT_EQ(*cache.find(key), payload);
    // Key 3 + i evicted key i, whose buffer was buffers[i % 3].
    EXPECT_EQ(cache.find(key)->data(), buffers[i % 3]) << "put " << i;
    EXPECT_EQ(cache.find(static_cast<uint16_t>(i)), nullptr);
  }
  EXPECT_EQ(cache.size(), 3u);
  // Copying one of its own records in, growing or full, copies its value.
  SequenceCache<std::string> growing(8);
  growing.put(1, std::string(50, 'x'));
  for (uint16_t key = 2; key < 20; ++key) growing.put(key, *growing.find(key - 1));
  ASSERT_NE(growing.find(19), nullptr);
  EXPECT_EQ(*growing.find(19), std::string(50, 'x'));
}

TEST(SequenceCacheTest, ExpiryWalkStopsAtTheFirstKeptEntryUnlessFull) {
  SequenceCache<int> cache(10);
  for (int value : {5, 9, 1, 2}) cache.put(static_cast<uint16_t>(value), value);
  auto expired = [](uint16_t, const int& value) { return value < 6; };
  EXPECT_EQ(cache.eraseExpired(expired, /*stop_at_kept=*/true), 1u);  // 5, then stops at 9
  EXPECT_EQ(keysOf(cache), (std::vector<uint16_t>{9, 1, 2}));
  EXPECT_EQ(cache.eraseExpired(expired, /*stop_at_kept=*/false), 2u);
  EXPECT_EQ(keysOf(cache), (std::vector<uint16_t>{9}));
}

// Random operations against a plain model: the index must find every key
// after any mix of evictions and erasures, including keys whose probe runs
// collide and wrap around the table.
TEST(SequenceCacheTest, AgreesWithAModelUnderRandomOperations) {
  for (size_t capacity : {1u, 7u, 300u, 4096u}) {
    SequenceCache<int> cache(capacity);
    std::list<std::pair<uint16_t, int>> model;  // oldest first
    std::mt19937 random(static_cast<uint32_t>(capacity));
    for (int step = 0; step < 30000; ++step) {
      // Half the keys from a narrow band, half strided, so runs collide.
      uint16_t key = (step & 1) ? static_cast<uint16_t>(random() % 512)
                                : static_cast<uint16_t>((random() % 64) * 1024);
      auto in_model = model.end();
      for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->first == key) in_model = it;
      }
      switch (random() % 3) {
        case 0:
        case 1:
          cache.put(key, step);
          if (in_model != model.end()) {
            in_model->second = step;
          } else {
            if (model.size() >= capacity) model.pop_front();
            model.emplace_back(key, step);
          }
          break;
        default:
          EXPECT_EQ(cache.erase(key), in_model != model.end());
          if (in_model != model.end()) model.erase(in_model);
          break;
      }
      ASSERT_EQ(cache.size(), model.size());
    }
    std::vector<std::pair<uint16_t, int>> entries;
    cache.forEach([&](uint16_t key, const int& value) { entries.emplace_back(key, value); });
    const std::vector<std::pair<uint16_t, int>> expected(model.begin(), model.end());
    EXPECT_EQ(entries, expected);
    for (const auto& entry : model) {
      const int* found = cache.find(entry.first);
      ASSERT_NE(found, nullptr) << entry.first;
      EXPECT_EQ(*found, entry.second);
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
