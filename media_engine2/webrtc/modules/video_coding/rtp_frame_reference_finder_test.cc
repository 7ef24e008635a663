#include "media_engine2/webrtc/modules/video_coding/rtp_frame_reference_finder.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

constexpr int64_t kStart = SeqNumUnwrapper<uint16_t>::kStart;

// Frames come out of a real packet buffer, one packet per frame unless a
// range is asked for, and go straight into the finder.
class ReferenceFinderTest : public ::testing::Test,
                            public OnAssembledFrameCallback,
                            public OnCompleteFrameCallback {
 protected:
  using Edit = std::function<void(VCMPacket*)>;

  ReferenceFinderTest()
      : clock_(1000), buffer_(PacketBuffer::Create(&clock_, 512, 512, this)), finder_(this) {}

  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    finder_.ManageFrame(std::move(frame));
  }
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    complete_.push_back(std::move(frame));
  }

  void InsertFrame(uint16_t first, uint16_t last, bool key, VideoCodecType codec,
                   const Edit& edit = nullptr) {
    for (uint16_t seq = first;; ++seq) {
      VCMPacket packet;
      packet.seqNum = seq;
      packet.timestamp = first * 100u;
      packet.markerBit = seq == last;
      packet.codec = codec;
      packet.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
      packet.is_first_packet_in_frame = seq == first;
      packet.video_header.is_first_packet_in_frame = seq == first;
      packet.video_header.codec = codec;
      if (edit) edit(&packet);
      packet.dataPtr = new uint8_t[1]{0};
      packet.sizeBytes = 1;
      buffer_->InsertPacket(&packet);
      if (seq == last) break;
    }
  }
  void InsertGeneric(uint16_t first, uint16_t last, bool key) {
    InsertFrame(first, last, key, kVideoCodecGeneric);
  }
  void InsertNumbered(uint16_t seq, bool key, int32_t number, int32_t ref) {
    InsertFrame(seq, seq, key, kVideoCodecH264, [&](VCMPacket* p) {
      auto& h264 = p->video_header.ResetCodecHeader<VideoHeaderH264>();
      h264.nalus_length = 0;
      p->video_header.frame_number = number;
      p->video_header.ref_frame_number = ref;
      p->video_header.packet_index = 0;
    });
  }
  void InsertVp8(uint16_t seq, bool key, int16_t pid, uint8_t tid, int16_t tl0, bool sync) {
    InsertFrame(seq, seq, key, kVideoCodecVP8, [&](VCMPacket* p) {
      auto& vp8 = p->video_header.ResetCodecHeader<VideoHeaderVp8>();
      vp8.picture_id = pid;
      vp8.temporal_idx = tid;
      vp8.tl0_pic_idx = tl0;
      vp8.layer_sync = sync;
    });
  }
  void InsertVp9(uint16_t seq, bool key, const std::function<void(VideoHeaderVp9*)>& fill) {
    InsertFrame(seq, seq, key, kVideoCodecVP9,
                [&](VCMPacket* p) { fill(&p->video_header.ResetCodecHeader<VideoHeaderVp9>()); });
  }

  std::vector<int64_t> Refs(size_t i) const {
    const EncodedFrame& f = *complete_.at(i);
    return std::vector<int64_t>(f.references, f.references + f.num_references);
  }

  SimulatedClock clock_;
  rtc::scoped_refptr<PacketBuffer> buffer_;
  RtpFrameReferenceFinder finder_;
  std::vector<std::unique_ptr<EncodedFrame>> complete_;
};

TEST_F(ReferenceFinderTest, DeltaBeforeKeyIsStashedThenHandedOffByTheRetry) {
  InsertGeneric(11, 11, false);
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(finder_.stashed_frames_for_test(), 1u);
  InsertGeneric(10, 10, true);
  ASSERT_EQ(complete_.size(), 2u);
  EXPECT_EQ(complete_[0]->num_references, 0u);
  EXPECT_EQ(complete_[1]->num_references, 1u);
  EXPECT_EQ(Refs(1)[0], complete_[0]->id.picture_id);
  EXPECT_EQ(complete_[1]->id.picture_id, complete_[0]->id.picture_id + 1);
}

TEST_F(ReferenceFinderTest, PaddingReleasesAStashedDelta) {
  InsertGeneric(10, 10, true);
  InsertGeneric(13, 14, false);  // 11 and 12 are padding
  EXPECT_EQ(complete_.size(), 1u);
  finder_.PaddingReceived(11);
  EXPECT_EQ(complete_.size(), 1u);
  finder_.PaddingReceived(12);
  ASSERT_EQ(complete_.size(), 2u);
  EXPECT_EQ(complete_[1]->id.picture_id, complete_[0]->id.picture_id + 4);
}

TEST_F(ReferenceFinderTest, FrameWithoutGroupIsDropped) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  InsertGeneric(100, 100, true);
  InsertGeneric(50, 51, false);
  EXPECT_EQ(complete_.size(), 1u);
  EXPECT_EQ(finder_.stashed_frames_for_test(), 0u);
  EXPECT_TRUE(log.contains("Generic frame with packet range [50, 51] has no GoP, dropping frame."));
}

TEST_F(ReferenceFinderTest, FrameNumbersGiveIdsAndReferences) {
  InsertNumbered(1, true, 500, -1);
  InsertNumbered(2, false, 501, 498);
  InsertNumbered(3, false, 502, -1);
  ASSERT_EQ(complete_.size(), 3u);
  EXPECT_EQ(complete_[0]->id.picture_id, kStart);
  EXPECT_TRUE(Refs(0).empty());
  EXPECT_EQ(complete_[1]->id.picture_id, kStart + 1);
  EXPECT_EQ(Refs(1), (std::vector<int64_t>{kStart - 2}));
  EXPECT_EQ(complete_[2]->id.picture_id, kStart + 2);
  EXPECT_EQ(Refs(2), (std::vector<int64_t>{kStart + 1}));
}

TEST_F(ReferenceFinderTest, Vp8TemporalLayers) {
  InsertVp8(1, true, 0, 0, 0, false);
  InsertVp8(2, false, 3, 2, 0, false);  // layers 1 and 2 of TL0 0 still unknown
  EXPECT_EQ(complete_.size(), 1u);
  EXPECT_EQ(finder_.stashed_frames_for_test(), 1u);
  InsertVp8(3, false, 1, 2, 0, true);  // layer sync: refers to the base only
  InsertVp8(4, false, 2, 1, 0, true);  // and releases picture 3
  ASSERT_EQ(complete_.size(), 4u);
  EXPECT_EQ(complete_[1]->id.picture_id, kStart + 1);
  EXPECT_EQ(Refs(1), (std::vector<int64_t>{kStart}));
  EXPECT_EQ(complete_[2]->id.picture_id, kStart + 2);
  EXPECT_EQ(complete_[3]->id.picture_id, kStart + 3);
  EXPECT_EQ(Refs(3), (std::vector<int64_t>{kStart, kStart + 2, kStart + 1}));
  EXPECT_EQ(finder_.stashed_frames_for_test(), 0u);
}

TEST_F(ReferenceFinderTest, Vp8AlreadyReceivedAndRefusedHeaders) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  InsertVp8(1, true, 5, 0, 0, false);
  InsertVp8(2, false, 6, 1, 0, true);
  ASSERT_EQ(complete_.size(), 2u);
  InsertVp8(3, false, 6, 1, 0, false);  // layer 1 already holds picture 6
  EXPECT_TRUE(log.contains("Frame with picture id 6 and packet range [3, 3] already received"));
  InsertVp8(4, false, 7, 5, 0, false);  // temporal index 5
  InsertFrame(5, 5, false, kVideoCodecVP8, [](VCMPacket* p) {
    p->video_header.ResetCodecHeader<VideoHeaderVp9>();  // not a VP8 header
  });
  EXPECT_EQ(complete_.size(), 2u);
  EXPECT_EQ(finder_.stashed_frames_for_test(), 0u);
}

TEST_F(ReferenceFinderTest, StashHoldsAtMost101Frames) {
  for (uint16_t i = 0; i < 102; ++i)
    InsertGeneric(static_cast<uint16_t>(10 + 2 * i), 10 + 2 * i, false);
  EXPECT_EQ(finder_.stashed_frames_for_test(), 101u);
}

TEST_F(ReferenceFinderTest, ClearToDropsOlderFrames) {
  InsertGeneric(998, 998, false);
  InsertGeneric(999, 999, false);
  InsertGeneric(1000, 1000, false);
  EXPECT_EQ(finder_.stashed_frames_for_test(), 3u);
  finder_.ClearTo(1000);
  EXPECT_EQ(finder_.stashed_frames_for_test(), 1u);
  InsertGeneric(997, 997, true);
  EXPECT_TRUE(complete_.empty());
}

// Frames nobody decodes (no ClearTo after the first) run on past half the
// sequence space: they, and the key frame after them, are still handed on
// instead of all looking older than the clear point.
TEST_F(ReferenceFinderTest, ClearPointFollowsFramesThatAreNotDecoded) {
  finder_.ClearTo(1000);
  constexpr int kFrames = 40000;
  for (int i = 1; i <= kFrames; ++i) {
    InsertNumbered(static_cast<uint16_t>(1000 + i), false, i, -1);
  }
  InsertNumbered(static_cast<uint16_t>(1001 + kFrames), true, kFrames + 1, -1);
  ASSERT_EQ(complete_.size(), static_cast<size_t>(kFrames + 1));
  EXPECT_EQ(complete_.back()->num_references, 0u);
  // Far behind the point it now stands at, a frame is still refused.
  InsertNumbered(static_cast<uint16_t>(1000 + kFrames - 9000), true, 1, -1);
  EXPECT_EQ(complete_.size(), static_cast<size_t>(kFrames + 1));
}

TEST_F(ReferenceFinderTest, Vp9FlexibleModeAndRefusals) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  InsertVp9(1, true, [](VideoHeaderVp9* h) {
    h->picture_id = 10;
    h->temporal_idx = 0;
    h->tl0_pic_idx = 0;
  });
  EXPECT_TRUE(log.contains("Received keyframe without scalability structure"));
  InsertVp9(2, false, [](VideoHeaderVp9* h) {
    h->picture_id = 12;
    h->temporal_idx = 0;
    h->flexible_mode = true;
    h->num_ref_pics = 2;
    h->pid_diff[0] = 1;
    h->pid_diff[1] = 2;
  });
  ASSERT_EQ(complete_.size(), 1u);
  // The references are unwrapped before the picture id.
  EXPECT_EQ(complete_[0]->id.picture_id, kStart + 1);
  EXPECT_EQ(Refs(0), (std::vector<int64_t>{kStart, kStart - 1}));
  InsertVp9(3, false, [](VideoHeaderVp9* h) {
    h->picture_id = 13;
    h->temporal_idx = 0;
    h->flexible_mode = true;
    h->num_ref_pics = 4;
  });
  EXPECT_EQ(complete_.size(), 1u);
}

TEST_F(ReferenceFinderTest, Vp9GroupOfFrames) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  // A structure with no frames stands for one temporal layer.
  InsertVp9(1, true, [](VideoHeaderVp9* h) {
    h->picture_id = 100;
    h->temporal_idx = 0;
    h->tl0_pic_idx = 3;
    h->ss_data_available = true;
  });
  EXPECT_TRUE(log.contains("Number of frames in GOF is zero."));
  InsertVp9(2, false, [](VideoHeaderVp9* h) {
    h->picture_id = 101;
    h->temporal_idx = 0;
    h->tl0_pic_idx = 4;
  });
  ASSERT_EQ(complete_.size(), 2u);
  EXPECT_TRUE(Refs(0).empty());
  EXPECT_EQ(complete_[1]->id.picture_id, complete_[0]->id.picture_id + 1);
  EXPECT_EQ(Refs(1), (std::vector<int64_t>{complete_[0]->id.picture_id}));
}

}  // namespace
}  // namespace webrtc
