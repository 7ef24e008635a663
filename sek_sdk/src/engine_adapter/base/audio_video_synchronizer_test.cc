#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kUid = 42;

std::string videoPacket(uint32_t rtp_timestamp) {
  AudioRtpRecord header;
  header.headerLength = 12;
  header.version = 2;
  header.payloadType = 96;
  header.timestamp = rtp_timestamp;
  return AudioRtpRecord::build(header, "frame").packet;
}

class AudioVideoSynchronizerTest : public ::testing::Test {
 protected:
  void video(uint64_t send_time, uint32_t rtp_timestamp, uint32_t uid = kUid) {
    const std::string packet = videoPacket(rtp_timestamp);
    sync_->onVideoPacket(uid, send_time, reinterpret_cast<const uint8_t*>(packet.data()),
                         packet.size());
  }
  AudioVideoSyncUserStats stats(uint32_t uid = kUid) { return sync_->getStats().users[uid]; }

  std::atomic<int64_t> now_{1000};
  std::shared_ptr<AudioVideoSynchronizer> sync_ =
      createAudioVideoSynchronizer([this] { return now_.load(); });
};

TEST_F(AudioVideoSynchronizerTest, SendTimesUnwrapAcrossTheWrap) {
  sync_->onAudioPacket(kUid, 65500);
  sync_->onAudioPacket(kUid, 50);     // after the wrap
  sync_->onAudioPacket(kUid, 65535);  // late, before the wrap: between the two
  sync_->onAudioPacket(kUid, 65535);  // again: no second entry
  EXPECT_EQ(stats().audio_packets, 3u);
  // Played in send order: 65500, 65535, then 50.
  for (int64_t played : {5000, 5035, 5086}) sync_->onAudioFramePlayed(kUid, 0, played);
  EXPECT_EQ(stats().rendered_audio_frames, 3u);
  sync_->onAudioFramePlayed(kUid, 0, 9999);  // nothing left to play
  EXPECT_EQ(stats().rendered_audio_frames, 3u);

  video(65520, 1111);
  video(60, 2222);
  EXPECT_EQ(sync_->getVideoSyncTime(kUid, 0, 2222), 60u);
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 1111), 5000 + 20);
  EXPECT_EQ(stats().audio_packets, 3u);  // the anchor was the oldest entry
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 2222), 5086 + 10);
  EXPECT_EQ(stats().audio_packets, 1u);  // entries older than the anchor went
  EXPECT_EQ(stats().rendered_video_frames, 2u);
}

TEST_F(AudioVideoSynchronizerTest, VideoFortyAfterPlayedAudio) {
  sync_->onAudioPacket(kUid, 1000);
  sync_->onAudioPacket(kUid, 1020);
  sync_->onAudioFramePlayed(kUid, 0, 777000);
  video(1040, 90000);
  // 1020 is unplayed: the walk goes back to 1000, played at 777000.
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 90000), 777000 + 40);
}

TEST_F(AudioVideoSynchronizerTest, WithoutAudioVideoExtrapolatesFromEarlierFrames) {
  video(100, 1);
  video(140, 2);
  now_ = 50000;
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 1), 50000);  // nothing to anchor on
  now_ = 99999;
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 2), 50000 + 40);
  EXPECT_EQ(sync_->getVideoSyncTime(kUid, 0, 1), 0u);  // the older frame went
  EXPECT_EQ(stats().video_packets, 1u);
  // Unplayed audio anchors nothing; once the oldest audio entry is played,
  // it anchors even a frame sent before it.
  sync_->onAudioPacket(kUid, 500);
  video(160, 3);
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 3), 50000 + 60);
  sync_->onAudioFramePlayed(kUid, 0, 200000);
  video(180, 4);
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 4), 200000 - 320);
}

TEST_F(AudioVideoSynchronizerTest, UnknownUsersTimestampsAndInvalidSendTimes) {
  testing::LogCapture capture;
  now_ = 4321;
  EXPECT_EQ(sync_->getVideoRenderTime(7, 0, 1), 4321);
  EXPECT_EQ(sync_->getVideoSyncTime(7, 0, 1), 0u);
  sync_->onAudioFramePlayed(7, 0, 1);
  sync_->resetAudio(7);
  sync_->onAudioPacket(7, 65536);
  video(65536, 1, 7);
  EXPECT_EQ(sync_->getStats().number_of_users, 0u);

  video(10, 5);
  EXPECT_EQ(sync_->getVideoRenderTime(kUid, 0, 6), 4321);
  EXPECT_EQ(stats().rendered_video_frames, 1u);
  EXPECT_NE(capture.text().find("Audio Video Synchronizer: Receive invalid audio packet send ts "
                                "65536"),
            std::string::npos);
}

TEST_F(AudioVideoSynchronizerTest, TimelinesKeepAtMostFiveHundredEntries) {
  for (uint32_t i = 0; i <= 500; ++i) {
    sync_->onAudioPacket(kUid, i);
    video(i, 10000 + i);
  }
  EXPECT_EQ(stats().audio_packets, 500u);
  EXPECT_EQ(stats().video_packets, 500u);
  EXPECT_EQ(sync_->getVideoSyncTime(kUid, 0, 10000), 0u);  // the oldest went
  EXPECT_EQ(sync_->getVideoSyncTime(kUid, 0, 10500), 500u);
  // The same RTP timestamp again is not added.
  video(501, 10500);
  EXPECT_EQ(sync_->getVideoSyncTime(kUid, 0, 10500), 500u);

  sync_->resetAudio(kUid);
  EXPECT_EQ(stats().audio_packets, 0u);
  EXPECT_EQ(stats().video_packets, 500u);
  sync_->removeUser(kUid);
  EXPECT_EQ(sync_->getStats().number_of_users, 0u);
}

TEST_F(AudioVideoSynchronizerTest, UsersBeyondTheLimitAreIgnored) {
  testing::LogCapture capture;
  for (uint32_t uid = 0; uid < AudioVideoSynchronizer::kMaxUsers + 5; ++uid) {
    sync_->onAudioPacket(uid, 1);
  }
  EXPECT_EQ(sync_->getStats().number_of_users, AudioVideoSynchronizer::kMaxUsers);
  sync_->removeUser(0);
  sync_->onAudioPacket(99999, 1);
  EXPECT_EQ(sync_->getStats().users.count(99999), 1u);
  const std::string& text = capture.text();
  const size_t first = text.find("users tracked, uid");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("users tracked, uid", first + 1), std::string::npos);  // rate-limited
}

TEST_F(AudioVideoSynchronizerTest, ThreadsTogether) {
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t uid = i % 3;
        sync_->onAudioPacket(uid, (i * 20 + t) % 65536);
        video((i * 20 + t) % 65536, i * 3000 + t, uid);
        sync_->onAudioFramePlayed(uid, 0, 1000 + i);
        sync_->getVideoRenderTime(uid, 0, i * 3000 + t);
        if (i % 50 == 0) sync_->getStats();
        if (t == 3 && i % 100 == 0) sync_->removeUser(uid);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& [uid, user] : sync_->getStats().users) {
    EXPECT_LE(user.audio_packets, 500u) << uid;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
