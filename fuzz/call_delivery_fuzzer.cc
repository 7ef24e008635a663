// Feeds arbitrary packets with a media kind, a receive time and side
// information into the call's packet entry, with receive streams of every
// kind in one sync group (so the sender-report synthesizer walks the RTCP
// and may synthesize reports), an RTX stream and a FlexFEC stream that hands
// bytes back as recovered packets. No read may pass a buffer and every
// result is one of the three delivery results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_call_streams.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader reader(data, size);
  rtc::ScopedFakeClock monotonic;
  webrtc::SimulatedClock clock(1000000000);
  qovix::testing::FakeCallStreamFactory factory;
  auto controller = std::make_unique<qovix::testing::FakeCallTransportController>();
  std::unique_ptr<webrtc::Call> call =
      webrtc::Call::Create(webrtc::Call::Config(), std::move(controller), &factory, &clock);

  webrtc::AudioReceiveStream::Config audio;
  audio.rtp.remote_ssrc = 1;
  audio.sync_group = "g";
  auto* audio_stream = call->CreateAudioReceiveStream(audio);
  webrtc::VideoReceiveStream::Config video(nullptr);
  video.rtp.remote_ssrc = 2;
  video.rtp.rtx_ssrc = 3;
  video.rtp.rtx_associated_payload_types[97] = 96;
  video.rtp.transport_cc = true;
  video.rtp.extensions.emplace_back(
      "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
  video.sync_group = "g";
  auto* video_stream = call->CreateVideoReceiveStream(video);
  webrtc::FlexfecReceiveConfig fec;
  fec.remote_ssrc = 4;
  fec.protected_media_ssrcs = {2};
  auto* fec_stream = call->CreateFlexfecReceiveStream(fec);
  factory.last_flexfec->recover = reader.bytes(reader.read(1) % 64);
  webrtc::AudioSendStream::Config audio_send(nullptr);
  audio_send.rtp.ssrc = 5;
  auto* audio_send_stream = call->CreateAudioSendStream(audio_send);

  while (reader.more()) {
    const uint32_t control = reader.read(1);
    const auto media = static_cast<webrtc::MediaKind>(control % 3);
    webrtc::PacketSideInfo info;
    info.feed_sync_synthesizer = (control & 4) != 0;
    info.sync_group = (control & 8) ? "g" : "";
    info.sync_clock_ms = static_cast<uint16_t>(reader.read(2));
    const int64_t packet_time_us = (control & 16) ? int64_t{reader.read(4)} : -1;
    monotonic.AdvanceMs(reader.read(1) * 20);
    clock.AdvanceTimeMilliseconds(reader.read(1));
    const std::vector<uint8_t> packet = reader.bytes(reader.read(2) % 1600);
    const webrtc::DeliveryResult result = call->DeliverIncomingPacket(
        media, packet.empty() ? nullptr : packet.data(), packet.size(), packet_time_us, info);
    require(result == webrtc::DeliveryResult::kDelivered ||
            result == webrtc::DeliveryResult::kUnknownSsrc ||
            result == webrtc::DeliveryResult::kPacketError);
  }
  call->CollectStats();
  call->DestroyAudioSendStream(audio_send_stream);
  call->DestroyFlexfecReceiveStream(fec_stream);
  call->DestroyVideoReceiveStream(video_stream);
  call->DestroyAudioReceiveStream(audio_stream);
  return 0;
}
