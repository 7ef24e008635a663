// Feeds arbitrary RTP and RTCP into a receive stream's voice channel and pulls
// playout frames between them. The input is a run of records: one control
// byte (bit 0: RTCP instead of RTP; bit 1: pull a 10 ms frame afterwards),
// one length byte and that many bytes. RTP records that do not parse are
// dropped as the call would drop them; the rest reach the channel with
// whatever payload types, RED blocks, CN frames or short payloads they hold.
// No step may read or write past a buffer or stop the process.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/audio/voice_channel.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"

namespace {

constexpr uint32_t kRemoteSsrc = 0x11223344;

std::unique_ptr<webrtc::VoiceChannel> makeChannel() {
  auto channel = std::make_unique<webrtc::VoiceChannel>(
      nullptr, nullptr, nullptr, nullptr, kRemoteSsrc, 50, false, false,
      webrtc::CreateBuiltinAudioDecoderFactory(), absl::nullopt, true);
  channel->SetReceiveCodecs({{96, {"L16", 16000, 1}},
                             {97, {"L16", 8000, 2}},
                             {111, {"opus", 16000, 1}},
                             {127, {"red", 16000, 1}},
                             {13, {"CN", 8000, 1}},
                             {105, {"CN", 16000, 1}},
                             {106, {"telephone-event", 16000, 1}}});
  channel->SetNackStatus(true, 10);
  channel->StartPlaying();
  return channel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<webrtc::VoiceChannel> channel = makeChannel();
  webrtc::RtpHeaderExtensionMap extensions;
  extensions.Register<webrtc::AudioLevelIndication>(1);
  size_t offset = 0;
  while (offset + 2 <= size) {
    const uint8_t control = data[offset];
    const size_t length = data[offset + 1];
    offset += 2;
    const size_t available = size - offset < length ? size - offset : length;
    const uint8_t* record = data + offset;
    offset += available;
    if ((control & 1) != 0) {
      channel->DeliverRtcpPacket(record, available);
    } else {
      webrtc::RtpPacketReceived packet(extensions);
      if (packet.Parse(record, available)) channel->DeliverRtpPacket(packet);
    }
    if ((control & 2) != 0) {
      webrtc::AudioFrame frame;
      channel->GetAudioFrameWithInfo((control & 4) != 0 ? 48000 : 16000, &frame);
    }
  }
  channel->GetRtcpStatistics();
  channel->GetSources();
  channel->GetSyncInfo();
  return 0;
}
