#include "media_engine2/qovix/modules/audio_coding/neteq/decision_logic.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/buffer_level_filter.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/random_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr int kFs = 8000;
constexpr size_t kOutputSize = 80;  // 10 ms
constexpr size_t kPacketSamples = 80;
constexpr uint8_t kPcmu = 0;
constexpr uint8_t kCn = 13;
constexpr uint32_t kSyncEnd = 100000;

Packet MakePacket(uint32_t timestamp, uint16_t seq, uint8_t payload_type = kPcmu) {
  Packet packet;
  packet.timestamp = timestamp;
  packet.sequence_number = seq;
  packet.payload_type = payload_type;
  const uint8_t payload[] = {1, 2, 3};
  packet.payload.SetData(payload, sizeof(payload));
  return packet;
}

class DecisionLogicTest : public ::testing::Test {
 protected:
  DecisionLogicTest()
      : database_(nullptr, absl::nullopt),
        packet_buffer_(50, &tick_timer_),
        peak_detector_(&tick_timer_),
        delay_manager_(50, &peak_detector_, &tick_timer_),
        sync_buffer_(1, 1000),
        background_noise_(1),
        expand_(&background_noise_, &sync_buffer_, &random_vector_, &stats_, kFs, 1),
        logic_(kFs, kOutputSize, false, &database_, &packet_buffer_, &delay_manager_, &filter_,
               &tick_timer_) {
    database_.RegisterPayload(kPcmu, AudioCodecFormat("pcmu", 8000, 1));
    database_.RegisterPayload(kCn, AudioCodecFormat("CN", 8000, 1));
    sync_buffer_.set_end_timestamp(kSyncEnd);
    sync_buffer_.set_next_index(sync_buffer_.Size() - 100);  // 100 samples not yet played
    delay_manager_.SetPacketAudioLength(10);
    logic_.set_packet_length_samples(kPacketSamples);
  }

  // Fills the packet buffer with `count` packets continuing the sync buffer.
  void FillBuffer(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      packet_buffer_.InsertPacket(MakePacket(kSyncEnd + static_cast<uint32_t>(i * kPacketSamples),
                                             static_cast<uint16_t>(i)),
                                  &stats_, database_);
    }
  }

  Operations Decide(const Packet* packet, Modes prev_mode, bool play_dtmf = false,
                    size_t generated_noise_samples = 0) {
    reset_decoder_ = false;
    return logic_.GetDecision(sync_buffer_, expand_, kPacketSamples, packet, prev_mode, play_dtmf,
                              generated_noise_samples, &reset_decoder_);
  }

  TickTimer tick_timer_;
  DecoderDatabase database_;
  NetEqPacketBuffer packet_buffer_;
  StatisticsCalculator stats_;
  DelayPeakDetector peak_detector_;
  DelayManager delay_manager_;
  BufferLevelFilter filter_;
  SyncBuffer sync_buffer_;
  BackgroundNoise background_noise_;
  RandomVector random_vector_;
  Expand expand_;
  DecisionLogic logic_;
  bool reset_decoder_ = false;
};

TEST_F(DecisionLogicTest, WithoutAPacket) {
  struct Case {
    const char* name;
    Modes prev_mode;
    bool play_dtmf;
    Operations expected;
  };
  const Case cases[] = {
      {"after an error", Modes::kModeError, false, Operations::kExpand},
      {"after normal", Modes::kModeNormal, false, Operations::kExpand},
      {"with a tone", Modes::kModeNormal, true, Operations::kDtmf},
      {"RFC 3389 noise goes on", Modes::kModeRfc3389Cng, true, Operations::kRfc3389CngNoPacket},
      {"codec noise goes on", Modes::kModeCodecInternalCng, false, Operations::kCodecInternalCng},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logic_.SetCngOff();
    EXPECT_EQ(c.expected, Decide(nullptr, c.prev_mode, c.play_dtmf));
  }
}

TEST_F(DecisionLogicTest, ErrorWithAPacketRestarts) {
  const Packet packet = MakePacket(kSyncEnd, 1);
  EXPECT_EQ(Operations::kUndefined, Decide(&packet, Modes::kModeError));
}

TEST_F(DecisionLogicTest, ComfortNoisePacketComesBeforeTheExpandReset) {
  for (int i = 0; i < 101; ++i) logic_.ExpandDecision(Operations::kExpand);
  const Packet cn = MakePacket(kSyncEnd, 1, kCn);
  const Operations cn_decision = Decide(&cn, Modes::kModeExpand);
  EXPECT_TRUE(cn_decision == Operations::kRfc3389Cng ||
              cn_decision == Operations::kRfc3389CngNoPacket);
  EXPECT_FALSE(reset_decoder_);

  const Packet speech = MakePacket(kSyncEnd + 800, 2);
  EXPECT_EQ(Operations::kNormal, Decide(&speech, Modes::kModeExpand));
  EXPECT_TRUE(reset_decoder_);
  logic_.ExpandDecision(Operations::kNormal);
  EXPECT_EQ(0, logic_.num_consecutive_expands());
}

TEST_F(DecisionLogicTest, OldPacketWithinFiveSecondsRestarts) {
  const Packet old_packet = MakePacket(kSyncEnd - 1000, 1);
  EXPECT_EQ(Operations::kUndefined, Decide(&old_packet, Modes::kModeNormal));
  // Older than 5 s: treated like a future packet.
  const Packet ancient = MakePacket(kSyncEnd - 50000, 1);
  EXPECT_EQ(Operations::kExpand, Decide(&ancient, Modes::kModeNormal));
}

TEST_F(DecisionLogicTest, FuturePacketAfterExpand) {
  struct Case {
    const char* name;
    int expands_so_far;
    uint32_t leap;
    Operations expected;
  };
  const Case cases[] = {
      {"early packet, keep concealing", 2, 800, Operations::kExpand},
      {"due after enough expands", 10, 800, Operations::kMerge},
      {"100 blocks ahead ends the run", 1, 100 * kOutputSize, Operations::kMerge},
      {"packet due now", 3, 3 * kOutputSize, Operations::kMerge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logic_.ExpandDecision(Operations::kNormal);
    for (int i = 0; i < c.expands_so_far; ++i) logic_.ExpandDecision(Operations::kExpand);
    const Packet packet = MakePacket(kSyncEnd + c.leap, 7);
    EXPECT_EQ(c.expected, Decide(&packet, Modes::kModeExpand));
  }
  // Without a preceding expand a future packet is concealed towards.
  const Packet packet = MakePacket(kSyncEnd + 800, 7);
  EXPECT_EQ(Operations::kExpand, Decide(&packet, Modes::kModeNormal));
  EXPECT_EQ(Operations::kDtmf, Decide(&packet, Modes::kModeNormal, true));
}

TEST_F(DecisionLogicTest, FuturePacketDuringComfortNoise) {
  const Packet packet = MakePacket(kSyncEnd + 800, 7);
  // Enough noise generated to reach the packet.
  EXPECT_EQ(Operations::kNormal, Decide(&packet, Modes::kModeRfc3389Cng, false, 800));
  // Not yet, and the buffer is short: more noise of the same kind.
  EXPECT_EQ(Operations::kRfc3389CngNoPacket, Decide(&packet, Modes::kModeRfc3389Cng, false, 0));
  EXPECT_EQ(Operations::kCodecInternalCng, Decide(&packet, Modes::kModeCodecInternalCng));
  // A buffer more than 4 times the target ends the noise.
  FillBuffer(30);
  EXPECT_EQ(Operations::kNormal, Decide(&packet, Modes::kModeRfc3389Cng, false, 0));
}

TEST_F(DecisionLogicTest, ExpectedPacketTimeStretching) {
  const Packet packet = MakePacket(kSyncEnd, 0);
  // Limits for 10 ms packets at the initial target (4 packets): 768 .. 1280.
  int low = 0;
  int high = 0;
  delay_manager_.BufferLimits(&low, &high);
  ASSERT_EQ(768, low);
  ASSERT_EQ(1280, high);

  // After an expand, or with a tone, always normal.
  EXPECT_EQ(Operations::kNormal, Decide(&packet, Modes::kModeExpand));
  EXPECT_EQ(Operations::kNormal, Decide(&packet, Modes::kModeNormal, true));

  // A long buffer: fast accelerate even while the countdown runs.
  FillBuffer(40);
  Operations decision = Operations::kNormal;
  for (int i = 0; i < 200 && decision != Operations::kFastAccelerate; ++i) {
    decision = Decide(&packet, Modes::kModeNormal);
    EXPECT_TRUE(decision == Operations::kNormal || decision == Operations::kFastAccelerate);
  }
  EXPECT_EQ(Operations::kFastAccelerate, decision);
  EXPECT_GE(filter_.filtered_current_level(), 4 * high);
}

TEST_F(DecisionLogicTest, AccelerateAndPreemptiveExpandWaitForTheCountdown) {
  const Packet packet = MakePacket(kSyncEnd, 0);
  FillBuffer(8);  // about 9 packets: above the high limit, below 4 times it
  for (int i = 0; i < 100; ++i) Decide(&packet, Modes::kModeNormal);
  ASSERT_GE(filter_.filtered_current_level(), 1280);
  ASSERT_LT(filter_.filtered_current_level(), 4 * 1280);
  EXPECT_EQ(Operations::kNormal, Decide(&packet, Modes::kModeNormal));
  tick_timer_.Increment(6);
  EXPECT_EQ(Operations::kAccelerate, Decide(&packet, Modes::kModeNormal));

  // The stretch is accounted and holds the next one back 5 blocks.
  logic_.set_sample_memory(static_cast<int>(kPacketSamples));
  logic_.set_prev_time_scale(true);
  EXPECT_EQ(Operations::kNormal, Decide(&packet, Modes::kModeAccelerateSuccess));
  tick_timer_.Increment(5);
  EXPECT_EQ(Operations::kAccelerate, Decide(&packet, Modes::kModeNormal));

  // An almost empty buffer asks for preemptive expand.
  packet_buffer_.Flush();
  sync_buffer_.set_next_index(sync_buffer_.Size());
  for (int i = 0; i < 300; ++i) Decide(&packet, Modes::kModeNormal);
  EXPECT_EQ(Operations::kPreemptiveExpand, Decide(&packet, Modes::kModeNormal));
}

TEST_F(DecisionLogicTest, TimeStretchingDisallowed) {
  DecisionLogic logic(kFs, kOutputSize, true, &database_, &packet_buffer_, &delay_manager_,
                      &filter_, &tick_timer_);
  logic.set_packet_length_samples(kPacketSamples);
  const Packet packet = MakePacket(kSyncEnd, 0);
  FillBuffer(40);
  tick_timer_.Increment(10);
  bool reset = false;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(Operations::kNormal, logic.GetDecision(sync_buffer_, expand_, kPacketSamples, &packet,
                                                     Modes::kModeNormal, false, 0, &reset));
  }
}

TEST_F(DecisionLogicTest, ComfortNoisePacketTiming) {
  // optimal = target (4 packets) * 80 samples = 320.
  const uint32_t optimal = 320;
  const Packet late_cn = MakePacket(kSyncEnd + 2 * optimal, 3, kCn);
  // In noise mode the packet waits, and the noise skips the excess wait.
  EXPECT_EQ(Operations::kRfc3389CngNoPacket, Decide(&late_cn, Modes::kModeRfc3389Cng));
  EXPECT_EQ(optimal, logic_.noise_fast_forward());
  // Outside noise mode the packet is played at once.
  EXPECT_EQ(Operations::kRfc3389Cng, Decide(&late_cn, Modes::kModeNormal));
  EXPECT_EQ(0u, logic_.noise_fast_forward());
  // A packet that is due is played.
  const Packet due_cn = MakePacket(kSyncEnd, 4, kCn);
  EXPECT_EQ(Operations::kRfc3389Cng, Decide(&due_cn, Modes::kModeRfc3389Cng));
}

TEST_F(DecisionLogicTest, PostponedDecodingAfterAFadedExpand) {
  static const char kTrial[] = "WebRTC-Audio-NetEqPostponeDecodingAfterExpand/Enabled/";
  field_trial::InitFieldTrialsFromString(kTrial);
  DecisionLogic postponing(kFs, kOutputSize, false, &database_, &packet_buffer_, &delay_manager_,
                           &filter_, &tick_timer_);
  field_trial::InitFieldTrialsFromString(nullptr);
  postponing.set_packet_length_samples(kPacketSamples);
  const Packet packet = MakePacket(kSyncEnd, 0);
  bool reset = false;
  // Not faded yet: the packet is played.
  EXPECT_EQ(Operations::kNormal,
            postponing.GetDecision(sync_buffer_, expand_, kPacketSamples, &packet,
                                   Modes::kModeExpand, false, 0, &reset));
  AudioMultiVector segment(1);
  for (int i = 0; i < 10 && expand_.MuteFactor(0) >= 8192; ++i) expand_.Process(&segment);
  ASSERT_LT(expand_.MuteFactor(0), 8192);
  // Faded below half and the buffer below its target: keep concealing.
  EXPECT_EQ(Operations::kExpand,
            postponing.GetDecision(sync_buffer_, expand_, kPacketSamples, &packet,
                                   Modes::kModeExpand, false, 0, &reset));
  // Without the switch the packet is played.
  EXPECT_EQ(Operations::kNormal, Decide(&packet, Modes::kModeExpand));
  // A comfort-noise packet waiting ends the postponement.
  packet_buffer_.InsertPacket(MakePacket(kSyncEnd + 800, 9, kCn), &stats_, database_);
  EXPECT_EQ(Operations::kNormal,
            postponing.GetDecision(sync_buffer_, expand_, kPacketSamples, &packet,
                                   Modes::kModeExpand, false, 0, &reset));
}

TEST(BufferLevelFilterTest, FactorsAndUpdate) {
  BufferLevelFilter filter;
  const int targets[][2] = {{0, 251}, {1, 251}, {3, 252}, {7, 253}, {8, 254}};
  for (const auto& t : targets) {
    filter.SetTargetBufferLevel(t[0]);
    EXPECT_EQ(t[1], filter.level_factor()) << t[0];
  }
  filter.Reset();
  filter.Update(2, 0, 0);
  EXPECT_EQ(6, filter.filtered_current_level());
  // A whole packet stretched away subtracts 256, never below 0.
  filter.Update(2, 80, 80);
  EXPECT_EQ(0, filter.filtered_current_level());
  for (int i = 0; i < 1000; ++i) filter.Update(4, 0, 80);
  EXPECT_NEAR(4 * 256, filter.filtered_current_level(), 256);
  // Packet length 0 lets the level decay to 0.
  for (int i = 0; i < 5000; ++i) filter.Update(0, 0, 0);
  EXPECT_EQ(0, filter.filtered_current_level());
}

}  // namespace
}  // namespace webrtc
