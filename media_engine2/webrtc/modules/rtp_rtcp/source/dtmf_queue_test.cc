#include "media_engine2/webrtc/modules/rtp_rtcp/source/dtmf_queue.h"

#include <thread>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(DtmfQueueTest, FifoAndLimit) {
  DtmfQueue queue;
  EXPECT_FALSE(queue.PendingDtmf());
  for (int i = 0; i < 20; ++i) {
    DtmfQueue::Event event;
    event.key = static_cast<uint8_t>(i);
    event.duration_ms = 100;
    EXPECT_TRUE(queue.AddDtmf(event));
  }
  EXPECT_FALSE(queue.AddDtmf(DtmfQueue::Event()));  // the 21st
  DtmfQueue::Event out;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(queue.NextDtmf(&out));
    EXPECT_EQ(out.key, i);
  }
  EXPECT_FALSE(queue.NextDtmf(&out));
}

TEST(DtmfQueueTest, AddAndTakeFromTwoThreads) {
  DtmfQueue queue;
  std::thread producer([&queue] {
    for (int i = 0; i < 1000; ++i) {
      DtmfQueue::Event event;
      event.key = static_cast<uint8_t>(i % 16);
      while (!queue.AddDtmf(event)) std::this_thread::yield();
    }
  });
  int taken = 0;
  int expected_key = 0;
  while (taken < 1000) {
    DtmfQueue::Event event;
    if (queue.NextDtmf(&event)) {
      EXPECT_EQ(event.key, expected_key);
      expected_key = (expected_key + 1) % 16;
      ++taken;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_FALSE(queue.PendingDtmf());
}

}  // namespace
}  // namespace webrtc
