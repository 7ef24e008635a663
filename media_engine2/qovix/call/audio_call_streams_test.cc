#include "media_engine2/qovix/call/audio_call_streams.h"

#include <cmath>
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
#include "testing/media_engine_fakes/fake_call_streams.h"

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

}  // namespace
}  // namespace webrtc
