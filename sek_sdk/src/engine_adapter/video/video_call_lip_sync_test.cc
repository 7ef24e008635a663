// Lip sync through an SDK call: the audio and the video receive stream of
// one sync group pair up in the call, and once a second the video stream's
// synchroniser compares their capture timelines (mapped to NTP time by the
// senders' RTCP reports) with their arrival times and moves the video
// playout delay in steps of at most 80 ms until the two line up.
//
// The call runs on a fake clock, so each synchronisation round happens when
// the test moves the clock a second on; the trace event that ends the round
// tells the test that it has run.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "gtest/gtest.h"
#include "media_engine2/qovix/call/audio_call_streams.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/qovix/call/sync_group_report_synthesizer.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/api/video/video_sink_interface.h"
#include "media_engine2/webrtc/audio/audio_state_impl.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/video/video_receive_stream_impl.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_call_test_support.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kAudioSsrc = 0xA0D1;
constexpr uint32_t kVideoSsrc = 0x71DE;
constexpr int kAudioPayloadType = 96;
constexpr int kAudioRateKhz = 48;
constexpr int kVideoRateKhz = 90;
constexpr char kSyncGroup[] = "qovix_avsync_7";
// The synchroniser's rhythm and largest step.
constexpr int kRoundMs = 1000;
constexpr int kMaxStepMs = 80;
// It stops moving once the filtered difference stays under 30 ms; half of
// every larger one is corrected.
constexpr int kSettledMs = 60;

class NullRenderer : public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame&) override {}
};

// Counts the synchronisation rounds that ended, from the trace event each
// round emits. The hooks are process-wide: one call of these tests at a time.
class SyncRounds {
 public:
  SyncRounds() {
    instance_ = this;
    ::rtc::SetupTraceHooks(&categoryEnabled, &onTrace);
  }
  ~SyncRounds() {
    ::rtc::SetupTraceHooks(nullptr, nullptr);
    instance_ = nullptr;
  }
  SyncRounds(const SyncRounds&) = delete;
  SyncRounds& operator=(const SyncRounds&) = delete;

  bool waitFor(int rounds) {
    return notifier_.waitUntil([&] { return ended_ >= rounds; });
  }
  // How much later the video arrived than the audio captured with it, as
  // the last round that compared them measured; none before one did.
  absl::optional<int> relativeDelayMs() {
    auto lock = notifier_.lock();
    return relative_delay_ms_;
  }

 private:
  static const unsigned char* categoryEnabled(const char* /*category*/) {
    static const unsigned char kOn = 1;
    return &kOn;
  }
  static void onTrace(char phase, const unsigned char* /*enabled*/, const char* name,
                      unsigned long long /*id*/, int num_args, const char** /*arg_names*/,
                      const unsigned char* /*arg_types*/, const unsigned long long* values,
                      unsigned char /*flags*/) {
    SyncRounds* rounds = instance_;
    if (rounds == nullptr) return;
    if (phase == 'C' && num_args == 1 && std::strcmp(name, "SyncRelativeDelay") == 0) {
      const int value = static_cast<int>(static_cast<int64_t>(values[0]));
      rounds->notifier_.update([rounds, value] { rounds->relative_delay_ms_ = value; });
    } else if (phase == 'E' && std::strcmp(name, "StreamSyncModule::Process") == 0) {
      rounds->notifier_.update([rounds] { ++rounds->ended_; });
    }
  }

  static std::atomic<SyncRounds*> instance_;
  testing::Notifier notifier_;
  int ended_ = 0;
  absl::optional<int> relative_delay_ms_;
};

std::atomic<SyncRounds*> SyncRounds::instance_{nullptr};

// Wakes the process thread, so that it looks at the moved clock at once.
class WakeTask : public webrtc::ProcessTask {
 public:
  bool Run() override { return true; }
};

std::vector<uint8_t> senderReport(uint32_t ssrc, int64_t capture_ms, int rate_khz) {
  webrtc::rtcp::SenderReport report;
  report.SetSenderSsrc(ssrc);
  report.SetNtp(webrtc::SyncGroupReportSynthesizer::NtpFromClockMs(capture_ms));
  report.SetRtpTimestamp(static_cast<uint32_t>(capture_ms * rate_khz));
  const ::rtc::Buffer bytes = report.Build();
  return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

std::vector<uint8_t> mediaPacket(uint32_t ssrc, int payload_type, uint16_t sequence_number,
                                 int64_t capture_ms, int rate_khz, size_t payload_size) {
  webrtc::RtpPacketToSend packet(webrtc::RtpHeaderExtensionMap(), 1500);
  packet.SetSsrc(ssrc);
  packet.SetPayloadType(static_cast<uint8_t>(payload_type));
  packet.SetSequenceNumber(sequence_number);
  packet.SetTimestamp(static_cast<uint32_t>(capture_ms * rate_khz));
  packet.SetMarker(true);
  uint8_t* payload = packet.AllocatePayload(payload_size);
  for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(i);
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.size());
}

// One call with the SDK's stream factories, an audio and a video receive
// stream in the same sync group, and the senders' side scripted by hand.
class LipSyncCall {
 public:
  LipSyncCall() {
    webrtc::AudioState::Config state_config;
    state_config.audio_mixer = webrtc::AudioMixerImpl::Create();
    audio_state_ = webrtc::AudioState::Create(state_config);
    webrtc::AudioCallStreamFactory::Dependencies dependencies;
    dependencies.audio_state = audio_state_;
    dependencies.other = video_streams_.get();
    audio_streams_ = std::make_unique<webrtc::AudioCallStreamFactory>(dependencies);
    call_.reset(webrtc::Call::Create(webrtc::Call::Config(),
                                     std::make_unique<testing::RouterOnlyController>(),
                                     audio_streams_.get())
                    .release());
    video_streams_->bind(call_.get());
    builder_ = std::make_shared<CallVideoStreamBuilder>(call_, video_streams_);

    webrtc::VideoReceiveStream::Config video_config(nullptr);
    video_config.renderer = &renderer_;
    video_config.rtp.remote_ssrc = kVideoSsrc;
    video_config.rtp.local_ssrc = 0x10CA1;
    video_config.sync_group = kSyncGroup;
    video_face_ = builder_->createVideoReceiveStream(video_config, VideoStreamFlags());
    if (video_face_ != nullptr) {
      video_face_->start();
      video_ = dynamic_cast<webrtc::internal::VideoReceiveStream*>(
          CallVideoStreamBuilder::engineStreamOf(video_face_));
    }

    webrtc::AudioReceiveStream::Config audio_config;
    audio_config.rtp.remote_ssrc = kAudioSsrc;
    audio_config.rtp.local_ssrc = 0x10CA2;
    audio_config.sync_group = kSyncGroup;
    audio_config.decoder_map = {{kAudioPayloadType, {"L16", kAudioRateKhz * 1000, 1}}};
    audio_config.decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
    audio_ =
        static_cast<webrtc::AudioCallReceiveStream*>(call_->CreateAudioReceiveStream(audio_config));
  }

  ~LipSyncCall() {
    if (audio_ != nullptr) call_->DestroyAudioReceiveStream(audio_);
    if (video_face_ != nullptr) builder_->destroyVideoReceiveStream(video_face_);
  }

  bool ready() const { return video_ != nullptr && audio_ != nullptr; }

  // Both senders report the capture time `capture_ms` and send a packet
  // captured then, the audio one captured `audio_lag_ms` earlier: arriving
  // together, the audio is that much later than the video. Then one
  // synchronisation round runs.
  bool round(int64_t capture_ms, int audio_lag_ms) {
    deliver(webrtc::MediaKind::kAudio, senderReport(kAudioSsrc, capture_ms, kAudioRateKhz));
    deliver(webrtc::MediaKind::kVideo, senderReport(kVideoSsrc, capture_ms, kVideoRateKhz));
    deliver(webrtc::MediaKind::kAudio, mediaPacket(kAudioSsrc, kAudioPayloadType, sequence_number_,
                                                   capture_ms - audio_lag_ms, kAudioRateKhz, 960));
    deliver(webrtc::MediaKind::kVideo,
            mediaPacket(kVideoSsrc, 100, sequence_number_, capture_ms, kVideoRateKhz, 100));
    ++sequence_number_;
    return nextRound();
  }

  // Moves the clock to the next round and waits until the round has run.
  bool nextRound() {
    clock_.AdvanceMs(kRoundMs);
    call_->module_process_thread()->QueueTask(std::make_unique<WakeTask>());
    return rounds_.waitFor(++rounds_expected_);
  }

  // The delay the video stream now plays at (its target: at least the floor
  // lip sync set).
  int videoDelayMs() const {
    const absl::optional<webrtc::SyncInfo> info = video_->ReadSyncInfo();
    return info ? info->current_delay_ms : -1;
  }
  int audioDelayMs() const {
    const absl::optional<webrtc::SyncInfo> info = audio_->sync_source()->ReadSyncInfo();
    return info ? info->current_delay_ms : -1;
  }

  absl::optional<int> relativeDelayMs() { return rounds_.relativeDelayMs(); }

  void destroyAudio() {
    call_->DestroyAudioReceiveStream(audio_);
    audio_ = nullptr;
  }

 private:
  void deliver(webrtc::MediaKind kind, const std::vector<uint8_t>& bytes) {
    call_->Receiver()->DeliverIncomingPacket(kind, bytes.data(), bytes.size(), -1,
                                             webrtc::PacketSideInfo());
  }

  // First: every time stamp and trace event of the call's parts reads them.
  ::rtc::ScopedFakeClock clock_;
  SyncRounds rounds_;
  ::rtc::scoped_refptr<webrtc::AudioState> audio_state_;
  std::shared_ptr<VideoCallStreamFactory> video_streams_ =
      std::make_shared<VideoCallStreamFactory>();
  std::unique_ptr<webrtc::AudioCallStreamFactory> audio_streams_;
  std::shared_ptr<webrtc::Call> call_;
  std::shared_ptr<CallVideoStreamBuilder> builder_;
  NullRenderer renderer_;
  IEngineVideoReceiveStream* video_face_ = nullptr;
  webrtc::internal::VideoReceiveStream* video_ = nullptr;
  webrtc::AudioCallReceiveStream* audio_ = nullptr;
  uint16_t sequence_number_ = 1;
  int rounds_expected_ = 0;
};

struct SkewCase {
  const char* name;
  int audio_lag_ms;  // negative: the video is the late one
  bool video_waits;
};

TEST(VideoCallLipSyncTest, VideoPlayoutDelayFollowsTheAudioOfTheSameUser) {
  const SkewCase cases[] = {
      {"audio 1000 ms late", 1000, true},
      {"video 400 ms late", -400, false},
  };
  for (const SkewCase& c : cases) {
    SCOPED_TRACE(c.name);
    LipSyncCall call;
    ASSERT_TRUE(call.ready());
    const int base_ms = call.videoDelayMs();  // nothing received yet
    EXPECT_EQ(base_ms, -1);
    std::vector<int> delays;
    int64_t capture_ms = 100000;
    for (int i = 0; i < 40; ++i, capture_ms += kRoundMs) {
      ASSERT_TRUE(call.round(capture_ms, c.audio_lag_ms));
      delays.push_back(call.videoDelayMs());
    }
    // The first round only learns each clock's first report; nothing moves
    // before a second one maps the clocks.
    ASSERT_GT(delays.front(), 0);
    // Both timelines were read through the call's streams: the audio's
    // capture times lag the video's by the skew.
    const absl::optional<int> relative_ms = call.relativeDelayMs();
    ASSERT_TRUE(relative_ms.has_value());
    EXPECT_NEAR(*relative_ms, -c.audio_lag_ms, 1);
    if (!c.video_waits) {
      // The audio is given the delay; the video never waits.
      for (int delay : delays) EXPECT_EQ(delay, delays.front());
      continue;
    }
    bool clamped = false;
    for (size_t i = 1; i < delays.size(); ++i) {
      const int step = delays[i] - delays[i - 1];
      EXPECT_GE(step, 0) << "round " << i;
      EXPECT_LE(step, kMaxStepMs) << "round " << i;
      clamped |= step == kMaxStepMs;
    }
    EXPECT_TRUE(clamped) << "a 1 s gap is closed in 80 ms steps";
    // Settled: the video waits for the audio, less the audio's own delay.
    const int gap_ms = delays.back() - call.audioDelayMs() - c.audio_lag_ms;
    EXPECT_LE(std::abs(gap_ms), kSettledMs) << "video delay " << delays.back();

    // The audio stream goes while paired: the video is unpaired first, so
    // the next rounds touch nothing of it and the video delay stays.
    call.destroyAudio();
    ASSERT_TRUE(call.round(capture_ms, c.audio_lag_ms));
    ASSERT_TRUE(call.nextRound());
    EXPECT_EQ(call.videoDelayMs(), delays.back());
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
