#include "media_engine2/webrtc/rtc_base/inlined_list.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(InlinedListTest, HeapRoomIsInlineSizeTimesAPowerOfTwo) {
  rtc::InlinedList<int64_t, 5> list;
  for (int i = 0; i < 5; ++i) list.push_back(i);
  EXPECT_TRUE(list.is_inline());
  list.push_back(5);
  EXPECT_FALSE(list.is_inline());
  EXPECT_EQ(list.capacity(), 10u);
  for (int i = 6; i < 21; ++i) list.push_back(i);
  EXPECT_EQ(list.capacity(), 40u);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(list[i], i);

  struct Case {
    size_t entries;
    size_t copy_capacity;
  };
  for (const Case& c : {Case{3, 5}, Case{5, 5}, Case{6, 10}, Case{11, 20}, Case{21, 40}}) {
    rtc::InlinedList<int64_t, 5> source;
    for (size_t i = 0; i < 40; ++i) source.push_back(static_cast<int64_t>(i));  // room for 40
    rtc::InlinedList<int64_t, 5> trimmed;
    for (size_t i = 0; i < c.entries; ++i) trimmed.push_back(source[i]);
    rtc::InlinedList<int64_t, 5> copy(trimmed);
    EXPECT_EQ(copy.capacity(), c.copy_capacity) << c.entries;
    EXPECT_EQ(copy, trimmed);
    EXPECT_EQ(copy.is_inline(), c.entries <= 5);
  }
}

TEST(InlinedListTest, MoveTakesTheHeapRoomAndClearFreesIt) {
  rtc::InlinedList<int, 5> list = {1, 2, 3, 4, 5, 6, 7};
  const int* heap = list.data();
  rtc::InlinedList<int, 5> moved(std::move(list));
  EXPECT_EQ(moved.data(), heap);
  EXPECT_EQ(moved.size(), 7u);
  EXPECT_TRUE(list.empty());  // NOLINT: moved-from list is empty
  moved.clear();
  EXPECT_TRUE(moved.is_inline());
  EXPECT_EQ(moved.size(), 0u);
}

}  // namespace
}  // namespace webrtc
