// Contributing sources and the DTMF event queue.
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/audio/contributing_sources.h"
#include "media_engine2/webrtc/audio/dtmf_queue.h"

namespace webrtc {
namespace {

std::vector<uint32_t> Ids(const std::vector<RtpSource>& sources) {
  std::vector<uint32_t> ids;
  for (const RtpSource& s : sources) {
    EXPECT_EQ(s.source_type, RtpSourceType::CSRC);
    EXPECT_FALSE(s.audio_level);
    ids.push_back(s.source_id);
  }
  return ids;
}

TEST(ContributingSourcesTest, WindowAndPruning) {
  ContributingSources sources;
  sources.Update(0, {7, 3});
  sources.Update(1, {5});
  EXPECT_EQ(Ids(sources.GetSources(10000)), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_EQ(Ids(sources.GetSources(10001)), (std::vector<uint32_t>{5}));
  EXPECT_EQ(sources.GetSources(10001)[0].timestamp_ms, 1);

  // The first update scheduled pruning for 15000; an update at 15000 does not
  // prune, the next one after it does.
  sources.Update(15000, {9});
  sources.Update(14000 + 1, {});
  EXPECT_EQ(Ids(sources.GetSources(0)), (std::vector<uint32_t>{3, 5, 7, 9}));
  sources.Update(15001, {});
  EXPECT_EQ(Ids(sources.GetSources(0)), (std::vector<uint32_t>{9}));
}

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
