#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(SharedByteBufferTest, CopiesShareUntilOneChanges) {
  SharedByteBuffer original(std::string("abcdef"));
  SharedByteBuffer copy = original;
  EXPECT_EQ(copy.cdata(), original.cdata());
  EXPECT_TRUE(original.IsShared());

  copy.SetSize(3);
  EXPECT_NE(copy.cdata(), original.cdata());
  EXPECT_EQ(original.size(), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(original.cdata()), 6), "abcdef");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.cdata()), 3), "abc");
  EXPECT_EQ(copy.capacity(), 6u);

  SharedByteBuffer writer = original;
  writer.MutableData()[0] = 'X';
  EXPECT_EQ(original.cdata()[0], 'a');
  EXPECT_FALSE(original.IsShared());
}

TEST(SharedByteBufferTest, GrowsByHalfItsCapacity) {
  SharedByteBuffer buffer(100);
  memset(buffer.MutableData(), 7, 100);
  buffer.SetSize(101);
  EXPECT_EQ(buffer.capacity(), 150u);
  EXPECT_EQ(buffer.cdata()[99], 7);
  buffer.SetSize(400);
  EXPECT_EQ(buffer.capacity(), 400u);
  EXPECT_EQ(buffer.cdata()[0], 7);
}

TEST(SharedByteBufferTest, EmptyBuffersAndCapacities) {
  SharedByteBuffer empty(0);
  EXPECT_EQ(empty.cdata(), nullptr);
  EXPECT_EQ(empty.MutableData(), nullptr);
  empty.SetSize(0);
  EXPECT_EQ(empty.capacity(), 0u);
  empty.SetSize(4);
  EXPECT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty.capacity(), 4u);

  SharedByteBuffer sized(10, 4);
  EXPECT_EQ(sized.capacity(), 10u);
  SharedByteBuffer roomy(4, 32);
  EXPECT_EQ(roomy.size(), 4u);
  EXPECT_EQ(roomy.capacity(), 32u);
}

TEST(SharedByteBufferTest, CloneWithCapacityOnlyTouchesSharedStorage) {
  SharedByteBuffer buffer(std::string("xyz"));
  buffer.CloneWithCapacity(50);
  EXPECT_EQ(buffer.capacity(), 3u);  // not shared: left alone
  SharedByteBuffer copy = buffer;
  copy.CloneWithCapacity(50);
  EXPECT_EQ(copy.capacity(), 50u);
  EXPECT_NE(copy.cdata(), buffer.cdata());
  EXPECT_EQ(copy, buffer);
  SharedByteBuffer other = buffer;
  other.CloneWithCapacity(1);
  EXPECT_EQ(other.capacity(), 3u);  // never below the size
}

}  // namespace
}  // namespace rtc
