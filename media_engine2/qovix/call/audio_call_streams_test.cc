#include "media_engine2/qovix/call/audio_call_streams.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/audio/audio_state_impl.h"
#include "media_engine2/webrtc/audio/audio_streams_test_support.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio/segmental_snr.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/loopback/loopback.h"
#include "testing/media_engine_fakes/fake_call_streams.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 0x4242;
constexpr int kPayloadType = 96;
constexpr int kRateHz = 16000;

// Hands every RTP packet the send stream makes to a call, as the network
// would.
class CallLoopback : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& /*options*/) override {
    ++packets;
    return call->Receiver()->DeliverIncomingPacket(MediaKind::kAudio, packet.data(), packet.size(),
                                                   -1,
                                                   PacketSideInfo()) == DeliveryResult::kDelivered;
  }
  bool SendRtcp(const uint8_t* /*data*/, size_t /*length*/) override { return true; }

  Call* call = nullptr;
  int packets = 0;
};

TEST(AudioCallStreamFactoryTest, TheCallsAudioStreamsCarryCaptureToPlayout) {
  AudioState::Config state_config;
  state_config.audio_mixer = AudioMixerImpl::Create();
  rtc::scoped_refptr<AudioState> audio_state = AudioState::Create(state_config);
  test::QueueOnlyTransportController transport;
  AudioCallStreamFactory::Dependencies dependencies;
  dependencies.audio_state = audio_state;
  dependencies.transport = &transport;
  AudioCallStreamFactory factory(dependencies);
  std::unique_ptr<Call> call = Call::Create(
      Call::Config(), std::make_unique<qovix::testing::FakeCallTransportController>(), &factory);
  CallLoopback loopback;
  loopback.call = call.get();

  AudioReceiveStream::Config receive_config;
  receive_config.rtp.remote_ssrc = kSsrc;
  receive_config.rtp.local_ssrc = kSsrc;  // its RTCP goes with our send stream
  receive_config.decoder_map = {{kPayloadType, {"L16", kRateHz, 1}}};
  receive_config.decoder_factory = CreateBuiltinAudioDecoderFactory();
  auto* receive =
      static_cast<AudioCallReceiveStream*>(call->CreateAudioReceiveStream(receive_config));
  AudioSendStream::Config send_config(&loopback);
  send_config.rtp.ssrc = kSsrc;
  send_config.send_codec_spec =
      AudioSendStream::Config::SendCodecSpec(kPayloadType, {"L16", kRateHz, 1});
  send_config.encoder_factory = CreateBuiltinAudioEncoderFactory();
  send_config.use_pacer = false;
  auto* send = static_cast<AudioCallSendStream*>(call->CreateAudioSendStream(send_config));
  EXPECT_EQ(send->config().rtp.ssrc, kSsrc);
  EXPECT_EQ(receive->config().rtp.remote_ssrc, kSsrc);
  send->stream()->Start();
  receive->stream()->Start();

  std::vector<int16_t> input;
  std::vector<int16_t> output;
  test::RunToneThroughDevice(
      audio_state->audio_transport(), kRateHz, 50, 400.0, [&] { transport.Flush(); }, &input,
      &output);
  EXPECT_GE(loopback.packets, 40);
  EXPECT_GT(qovix::testing::bestCorrelation(input, output, kRateHz / 5), 0.9);
  EXPECT_EQ(static_cast<uint32_t>(loopback.packets), receive->stream()->GetStats().packets_rcvd);

  // The call keeps the numbering of a destroyed send stream, and the
  // stream's sending span joins the call's lifetime.
  EXPECT_TRUE(factory.call_lifetime().Empty());
  const uint16_t next_sequence_number = send->GetRtpState().sequence_number;
  call->DestroyAudioSendStream(send);
  EXPECT_FALSE(factory.call_lifetime().Empty());
  auto* again = static_cast<AudioCallSendStream*>(call->CreateAudioSendStream(send_config));
  EXPECT_EQ(again->GetRtpState().sequence_number, next_sequence_number);
  call->DestroyAudioSendStream(again);
  receive->stream()->Stop();
  call->DestroyAudioReceiveStream(receive);
}

// One end of a conversation: a call with an audio state and a stream
// factory of its own, its encoder queue the transport controller's.
struct AudioCallEnd {
  AudioCallEnd() {
    AudioState::Config state_config;
    state_config.audio_mixer = AudioMixerImpl::Create();
    audio_state = AudioState::Create(state_config);
    AudioCallStreamFactory::Dependencies dependencies;
    dependencies.audio_state = audio_state;
    dependencies.transport = &transport;
    factory = std::make_unique<AudioCallStreamFactory>(dependencies);
    call = Call::Create(Call::Config(),
                        std::make_unique<qovix::testing::FakeCallTransportController>(),
                        factory.get());
  }

  rtc::scoped_refptr<AudioState> audio_state;
  test::QueueOnlyTransportController transport;
  std::unique_ptr<AudioCallStreamFactory> factory;
  std::unique_ptr<Call> call;
};

// The network between two calls: each RTP packet goes from `sender`
// through an impairment proxy to `receiver`, and what arrives there is
// delivered to the other call. One packet at a time, waiting for the proxy
// to decide its fate, so that the proxy's seeded losses fall on the same
// packets every run. Runs on the sending call's encoder queue.
class ImpairedCallLink : public Transport {
 public:
  ImpairedCallLink(qovix::testing::ImpairmentProxy* proxy,
                   const qovix::testing::LoopbackUdpPeer* sender,
                   const qovix::testing::LoopbackUdpPeer* receiver, Call* to)
      : proxy_(proxy), sender_(sender), receiver_(receiver), to_(to) {}

  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& /*options*/) override {
    using qovix::testing::ImpairmentProxy;
    const int number = ++sent;
    const int received_before = proxy_->received(ImpairmentProxy::kUp);
    const int dropped_before = proxy_->dropped(ImpairmentProxy::kUp);
    sender_->sendTo(proxy_->port(),
                    std::vector<uint8_t>(packet.data(), packet.data() + packet.size()));
    if (!proxy_->waitReceived(ImpairmentProxy::kUp, received_before + 1)) {
      ADD_FAILURE() << "RTP packet " << number << " never reached the proxy";
      return false;
    }
    if (proxy_->dropped(ImpairmentProxy::kUp) != dropped_before) return true;  // lost on the way
    const std::vector<uint8_t> datagram = receiver_->receive();
    if (datagram.empty()) {
      ADD_FAILURE() << "RTP packet " << number << " passed the proxy but never arrived";
      return false;
    }
    ++arrived;
    EXPECT_EQ(DeliveryResult::kDelivered,
              to_->Receiver()->DeliverIncomingPacket(MediaKind::kAudio, datagram.data(),
                                                     datagram.size(), -1, PacketSideInfo()));
    return true;
  }
  bool SendRtcp(const uint8_t* /*data*/, size_t /*length*/) override { return true; }

  std::atomic<int> sent{0};
  std::atomic<int> arrived{0};

 private:
  qovix::testing::ImpairmentProxy* const proxy_;
  const qovix::testing::LoopbackUdpPeer* const sender_;
  const qovix::testing::LoopbackUdpPeer* const receiver_;
  Call* const to_;
};

struct LossyRun {
  std::vector<int16_t> played;
  int sent = 0;
  int arrived = 0;
  uint32_t packets_received = 0;  // as call B's receive stream counts them
};

// What call B plays of `clip` (mono, 48 kHz) captured at call A, their RTP
// crossing an impairment proxy that loses 10 % (seeded: the same packets
// every run). A's Opus encoder adds in-band FEC when `fec` is set.
LossyRun PlayThroughLossyLink(const std::vector<int16_t>& clip, bool fec) {
  constexpr int kOpusPayloadType = 111;
  constexpr int kClipRateHz = 48000;
  constexpr size_t kFrameSamples = kClipRateHz / 100;
  // Playout starts 100 ms behind capture, so that a lost packet's successor
  // is there to recover it before its turn comes...
  constexpr size_t kPlayoutLagFrames = 10;
  // ...and runs 200 ms past the end, to drain the jitter buffer.
  constexpr size_t kTailFrames = 20;
  const AudioCodecFormat format("opusfb", kClipRateHz, 1);

  LossyRun run;
  qovix::testing::LoopbackUdpPeer at_a;
  qovix::testing::LoopbackUdpPeer at_b;
  qovix::testing::ImpairmentProxy proxy(at_b.port(), 7);
  EXPECT_TRUE(proxy.start());
  qovix::testing::ImpairmentProxy::Impairment loss;
  loss.lossPercent = 10;
  proxy.setImpairment(qovix::testing::ImpairmentProxy::kUp, loss);
  AudioCallEnd b;
  ImpairedCallLink link(&proxy, &at_a, &at_b, b.call.get());
  AudioCallEnd a;

  AudioReceiveStream::Config receive_config;
  receive_config.rtp.remote_ssrc = kSsrc;
  receive_config.rtp.local_ssrc = kSsrc + 1;
  receive_config.decoder_map = {{kOpusPayloadType, format}};
  receive_config.decoder_factory = CreateBuiltinAudioDecoderFactory();
  auto* receive =
      static_cast<AudioCallReceiveStream*>(b.call->CreateAudioReceiveStream(receive_config));
  AudioSendStream::Config send_config(&link);
  send_config.rtp.ssrc = kSsrc;
  send_config.send_codec_spec = AudioSendStream::Config::SendCodecSpec(kOpusPayloadType, format);
  send_config.send_codec_spec->target_bitrate_bps = 32000;
  send_config.encoder_factory = new rtc::RefCountedObject<test::FecEncoderFactory>(fec, 0.1f);
  send_config.use_pacer = false;
  auto* send = static_cast<AudioCallSendStream*>(a.call->CreateAudioSendStream(send_config));
  receive->stream()->Start();
  send->stream()->Start();

  // Capture enters A's device side 10 ms at a time; once A's encoder queue
  // is through, the packet made (if any) has crossed to B. B's device side
  // is pulled as a playout device would, behind by the lag.
  AudioTransport* capture = a.audio_state->audio_transport();
  AudioTransport* playout = b.audio_state->audio_transport();
  const size_t frames = clip.size() / kFrameSamples;
  std::vector<int16_t> played_frame(kFrameSamples);
  for (size_t step = 0; step < frames + kPlayoutLagFrames + kTailFrames; ++step) {
    if (step < frames) {
      uint32_t new_volume = 0;
      EXPECT_EQ(0, capture->RecordedDataIsAvailable(&clip[step * kFrameSamples], kFrameSamples, 2,
                                                    1, kClipRateHz, 0, 0, 0, false, new_volume));
      a.transport.Flush();
    }
    if (step < kPlayoutLagFrames) continue;
    size_t samples_out = 0;
    int64_t elapsed_ms = 0;
    int64_t ntp_ms = 0;
    EXPECT_EQ(0, playout->NeedMorePlayData(kFrameSamples, 2, 1, kClipRateHz, played_frame.data(),
                                           samples_out, &elapsed_ms, &ntp_ms));
    EXPECT_EQ(samples_out, kFrameSamples);
    run.played.insert(run.played.end(), played_frame.begin(), played_frame.begin() + samples_out);
  }

  send->stream()->Stop();
  a.call->DestroyAudioSendStream(send);
  run.packets_received = receive->stream()->GetStats().packets_rcvd;
  receive->stream()->Stop();
  b.call->DestroyAudioReceiveStream(receive);
  run.sent = link.sent;
  run.arrived = link.arrived;
  return run;
}

TEST(AudioCallStreamFactoryTest, TwoCallsAtTenPercentLossKeepTheClipWithInBandFec) {
  qovix::testing::ScopedTempDir dir("two_calls_loss");
  const std::vector<int16_t> clip = test::SoxClip(dir.path(), 48000);
  ASSERT_EQ(clip.size(), 120000u);
  double snr_db[2] = {0, 0};
  int arrived[2] = {0, 0};
  for (const bool fec : {false, true}) {
    SCOPED_TRACE(fec ? "FEC on" : "FEC off");
    const LossyRun run = PlayThroughLossyLink(clip, fec);
    EXPECT_GE(run.sent, 120);  // 20 ms packets of a 2.5 s clip
    EXPECT_GT(run.arrived, run.sent * 8 / 10);
    EXPECT_LT(run.arrived, run.sent * 95 / 100);
    EXPECT_EQ(static_cast<uint32_t>(run.arrived), run.packets_received);
    arrived[fec ? 1 : 0] = run.arrived;
    snr_db[fec ? 1 : 0] =
        qovix::testing::alignedSegmentalSnr(clip, run.played, qovix::testing::SegmentalSnrOptions())
            .mean_db;
  }
  // The seed: the same packets lost both times.
  EXPECT_EQ(arrived[0], arrived[1]);
  EXPECT_GE(snr_db[1], 15.0);
  EXPECT_GT(snr_db[1], snr_db[0]);
  printf("two calls at 10 %% loss, segmental SNR: %.1f dB without FEC, %.1f dB with\n", snr_db[0],
         snr_db[1]);
}

}  // namespace
}  // namespace webrtc
