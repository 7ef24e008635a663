// The video receiver facade over recording decoders and callbacks:
// protection modes, missing decoders, the pre-decode QP, and the periodic
// work on a simulated clock.
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"
#include "testing/video_codec_fakes/recording_callbacks.h"

namespace webrtc {
namespace {

using qovix::testing::FakeVideoDecoder;
using qovix::testing::RecordingEncodedCallback;
using qovix::testing::RecordingFrameTypeCallback;
using qovix::testing::RecordingPacketRequestCallback;
using qovix::testing::RecordingReceiveStatistics;

// Registrations as a module process thread sees them; attaches modules as
// the real one does (at once when running, else on start).
class RecordingProcessThread : public ProcessThread {
 public:
  void Start() override {
    running_ = true;
    for (ProcessModule* module : modules_) module->ProcessThreadAttached(this);
  }
  void Stop() override {
    running_ = false;
    for (ProcessModule* module : modules_) module->ProcessThreadAttached(nullptr);
  }
  void WakeModule(ProcessModule*) override {}
  void QueueTask(std::unique_ptr<ProcessTask>) override {}
  void AddModule(ProcessModule* module, const rtc::SourceLocation& from) override {
    modules_.push_back(module);
    added_from.push_back(from.function_name());
    if (running_) module->ProcessThreadAttached(this);
  }
  void RemoveModule(ProcessModule* module) override {
    ++removals;
    modules_.erase(std::remove(modules_.begin(), modules_.end(), module), modules_.end());
    module->ProcessThreadAttached(nullptr);
  }
  size_t registered() const { return modules_.size(); }

  std::vector<std::string> added_from;
  int removals = 0;

 private:
  bool running_ = false;
  std::vector<ProcessModule*> modules_;
};

struct ProtectionCase {
  VCMVideoProtection protection;
  VCMNackMode nack;
  int64_t high_threshold_rtt;  // an RTT at which NACK stops being worth it
  VCMDecodeErrorMode error_mode;
};

TEST(VideoReceiverTest, ProtectionModes) {
  const std::vector<ProtectionCase> cases = {
      {kProtectionNone, kNoNack, 0, kWithErrors},
      {kProtectionNack, kNack, -1, kNoErrors},
      {kProtectionFEC, kNoNack, 0, kWithErrors},
      {kProtectionNackFEC, kNack, 500, kNoErrors},
  };
  for (const ProtectionCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.protection));
    SimulatedClock clock(1000000);
    VCMTiming timing(&clock);
    VideoReceiver receiver(&clock, &timing);
    EXPECT_EQ(receiver.SetVideoProtection(c.protection, true), 0);
    const VCMJitterBuffer& jb = receiver.receiver().jitter_buffer();
    EXPECT_EQ(jb.nack_mode(), c.nack);
    EXPECT_EQ(jb.decode_error_mode(), c.error_mode);
    if (c.nack == kNack) {
      receiver.SetReceiveChannelParameters(499);
      EXPECT_TRUE(jb.WaitForRetransmissions());
      receiver.SetReceiveChannelParameters(500);
      EXPECT_EQ(jb.WaitForRetransmissions(), c.high_threshold_rtt == -1);
    }
  }
}

TEST(VideoReceiverTest, DecodesThroughTheRegisteredDecoder) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VideoReceiver receiver(&clock, &timing);
  RecordingEncodedCallback pre_decode;
  receiver.RegisterPreDecodeImageCallback(&pre_decode);
  FakeVideoDecoder decoder("h264");

  VCMEncodedFrame frame;
  frame.payload_type = 107;
  frame.AdoptBuffer(new uint8_t[4]{0, 0, 0, 1}, 4, 4);
  frame.codec_specific.codecType = kVideoCodecH264;
  EXPECT_EQ(receiver.Decode(frame), VCM_NO_CODEC_REGISTERED);
  ASSERT_EQ(pre_decode.frames.size(), 1u);
  EXPECT_EQ(pre_decode.frames[0].image.qp_, -1);  // no QP for H.264

  VideoCodec codec;
  codec.plType = 107;
  codec.codecType = kVideoCodecH264;
  EXPECT_EQ(receiver.RegisterReceiveCodec(nullptr, 1, false), VCM_PARAMETER_ERROR);
  EXPECT_EQ(receiver.RegisterReceiveCodec(&codec, 1, false), VCM_OK);
  EXPECT_EQ(receiver.RegisterExternalDecoder(&decoder, 107), VCM_OK);
  EXPECT_EQ(receiver.Decode(frame), VCM_OK);
  EXPECT_EQ(decoder.decode_calls, 1);
  decoder.setDecodeResult(-1);
  EXPECT_EQ(receiver.Decode(frame), -1);  // the decoder's error comes back

  EXPECT_EQ(receiver.RegisterExternalDecoder(nullptr, 107), VCM_OK);
  // A second deregistration fails with an error instead of aborting.
  EXPECT_EQ(receiver.RegisterExternalDecoder(nullptr, 107), VCM_GENERAL_ERROR);
  EXPECT_EQ(receiver.Decode(frame), VCM_NO_CODEC_REGISTERED);
}

TEST(VideoReceiverTest, PeriodicWorkReportsRatesOnceASecond) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VideoReceiver receiver(&clock, &timing);
  RecordingReceiveStatistics stats;
  RecordingPacketRequestCallback nack;
  RecordingFrameTypeCallback key_frames;
  receiver.RegisterReceiveStatisticsCallback(&stats);
  receiver.SetNackSettings(250, 450, 0);
  receiver.RegisterPacketRequestCallback(&nack);
  receiver.RegisterFrameTypeCallback(&key_frames);

  // NACK off: only the statistics (1000 ms) and key-frame (500 ms) timers.
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 500);
  receiver.SetVideoProtection(kProtectionNack, true);
  // NACK on, nothing missing: the retransmission timer waits too.
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 500);

  for (int i = 0; i < 300; ++i) {  // 3 s in 10 ms steps
    clock.AdvanceTimeMilliseconds(10);
    if (receiver.TimeUntilNextProcess() == 0) receiver.Process();
  }
  EXPECT_EQ(stats.rates(), (std::vector<std::pair<uint32_t, uint32_t>>(3, {0, 0})));
  // Nothing is ever missing: no NACK and no key-frame request go out.
  EXPECT_TRUE(nack.lists.empty());
  EXPECT_EQ(key_frames.requests, 0);

  receiver.SetMinimumPlayoutDelay(150);
  EXPECT_GE(receiver.Delay(), 150);
}

TEST(VideoReceiverTest, RetransmissionTimerRunsWhileSomethingIsMissing) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VideoReceiver receiver(&clock, &timing);
  RecordingPacketRequestCallback nack;
  receiver.SetNackSettings(250, 450, 0);
  receiver.RegisterPacketRequestCallback(&nack);
  receiver.SetVideoProtection(kProtectionNack, true);
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 500);

  // A missing packet arms the 10 ms timer. Before any decoded frame there is
  // no key frame to ask from: the list is dropped at the next step, with no
  // request, and the timer waits again.
  receiver.receiver_for_testing().jitter_buffer_for_testing().AddMissingSequenceNumberForTesting(7);
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 10);
  clock.AdvanceTimeMilliseconds(10);
  receiver.Process();
  EXPECT_EQ(receiver.receiver().jitter_buffer().missing_sequence_number_count(), 0u);
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 490);  // the key-frame timer's
  receiver.receiver_for_testing().jitter_buffer_for_testing().AddMissingSequenceNumberForTesting(8);
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 10);  // processed just now
  EXPECT_TRUE(nack.lists.empty());
}

TEST(VideoReceiverTest, DecoderThreadNoticesRegisterWithTheKnownProcessThread) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VideoReceiver receiver(&clock, &timing);
  RecordingProcessThread thread;

  // No process thread known yet: the notices do nothing.
  receiver.DecoderThreadStarting();
  receiver.DecoderThreadStopped();
  EXPECT_TRUE(thread.added_from.empty());
  EXPECT_FALSE(receiver.IsAttachedToProcessThread());

  // The receive stream registers the module; the thread attaches it when it
  // starts, and a starting decoder thread leaves that registration alone.
  thread.AddModule(&receiver, RTC_FROM_HERE);
  EXPECT_FALSE(receiver.IsAttachedToProcessThread());
  thread.Start();
  EXPECT_TRUE(receiver.IsAttachedToProcessThread());
  receiver.DecoderThreadStarting();
  EXPECT_EQ(thread.registered(), 1u);

  // A stopped decoder thread takes the module off; stopping twice removes
  // once.
  receiver.DecoderThreadStopped();
  receiver.DecoderThreadStopped();
  EXPECT_EQ(thread.removals, 1);
  EXPECT_EQ(thread.registered(), 0u);
  EXPECT_FALSE(receiver.IsAttachedToProcessThread());

  // The thread stays known: the next decoder thread registers the module
  // again, once.
  receiver.DecoderThreadStarting();
  receiver.DecoderThreadStarting();
  EXPECT_EQ(thread.registered(), 1u);
  ASSERT_EQ(thread.added_from.size(), 2u);
  EXPECT_EQ(thread.added_from[1], "DecoderThreadStarting");
  EXPECT_TRUE(receiver.IsAttachedToProcessThread());
  receiver.DecoderThreadStopped();
  EXPECT_EQ(thread.registered(), 0u);

  // A stopped thread attaches nobody when the module is added; a second
  // decoder start must still not register it twice.
  thread.Stop();
  receiver.DecoderThreadStarting();
  receiver.DecoderThreadStarting();
  EXPECT_EQ(thread.registered(), 1u);
  receiver.DecoderThreadStopped();
  EXPECT_EQ(thread.registered(), 0u);
}

}  // namespace
}  // namespace webrtc
