#include "media_engine2/webrtc/audio/audio_frame_pool.h"

#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(AudioFramePoolTest, AGivenFrameComesBackResetAndTheSpareCountIsBounded) {
  AudioFramePool pool;
  std::unique_ptr<AudioFrame> frame = pool.Take();
  ASSERT_NE(nullptr, frame);
  const std::vector<int16_t> pcm(480, 1234);
  frame->Fill(77, pcm.data(), pcm.size(), 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
              1);
  frame->UpdateProfileTime();
  const AudioFrame* given = frame.get();
  pool.Give(std::move(frame));
  pool.Give(nullptr);
  EXPECT_EQ(1u, pool.spare_frames());

  frame = pool.Take();
  EXPECT_EQ(given, frame.get());
  EXPECT_EQ(0u, pool.spare_frames());
  // As a new frame reads: muted, silent, no format, never stamped.
  EXPECT_TRUE(frame->IsMuted());
  EXPECT_EQ(0, frame->ReadSamples()[0]);
  EXPECT_EQ(0u, frame->timestamp_);
  EXPECT_EQ(0u, frame->samples_per_channel_);
  EXPECT_EQ(0, frame->sample_rate_hz_);
  EXPECT_EQ(-1, frame->ElapsedProfileTimeMs());

  // More given than it keeps: the rest are freed.
  for (size_t i = 0; i < AudioFramePool::kMaxSpareFrames + 5; ++i) {
    pool.Give(std::make_unique<AudioFrame>());
  }
  EXPECT_EQ(AudioFramePool::kMaxSpareFrames, pool.spare_frames());
}

TEST(AudioFramePoolTest, TakersOnTwoThreadsNeverShareAFrame) {
  AudioFramePool pool;
  constexpr int kRounds = 2000;
  auto worker = [&pool](uint32_t mark) {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_ptr<AudioFrame> frame = pool.Take();
      frame->timestamp_ = mark;
      frame->samples_per_channel_ = static_cast<size_t>(i);
      std::this_thread::yield();
      // Nobody else wrote it while it was ours.
      EXPECT_EQ(mark, frame->timestamp_);
      EXPECT_EQ(static_cast<size_t>(i), frame->samples_per_channel_);
      pool.Give(std::move(frame));
    }
  };
  std::thread first(worker, 1u);
  std::thread second(worker, 2u);
  first.join();
  second.join();
  EXPECT_GE(pool.spare_frames(), 1u);
  EXPECT_LE(pool.spare_frames(), 2u);
}

}  // namespace
}  // namespace webrtc
