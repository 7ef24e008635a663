// Stop and destruction of a receive stream race its network thread and its
// decode thread; the ThreadSanitizer build runs this too.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/video/video_receive_stream_impl.h"
#include "media_engine2/webrtc/video/video_receive_stream_test_support.h"

namespace webrtc {
namespace {

constexpr uint32_t kRemoteSsrc = 0x7777;
constexpr int kGenericPt = 100;

TEST(VideoReceiveStreamThreadTest, StopWhilePacketsArriveAndFramesDecode) {
  for (int round = 0; round < 3; ++round) {
    test::RtcpRecorder transport;
    test::CountingRenderer renderer;
    test::FakeDecoder decoder;
    VideoReceiveStream::Config config(&transport);
    config.rtp.remote_ssrc = kRemoteSsrc;
    config.rtp.nack.rtp_history_ms = 1000;
    config.renderer = &renderer;
    config.disable_prerenderer_smoothing = round != 1;  // one round through the render queue
    VideoReceiveStream::Decoder entry;
    entry.decoder = &decoder;
    entry.payload_type = kGenericPt;
    entry.payload_name = "Generic";
    config.decoders.push_back(entry);
    auto stream = std::make_unique<internal::VideoReceiveStream>(nullptr, 1, nullptr, config,
                                                                 nullptr, nullptr);
    stream->Start();
    renderer.set_target(3);

    std::atomic<bool> stop_feeding{false};
    std::thread network([&] {
      uint16_t seq_num = 1;
      uint32_t timestamp = 0;
      while (!stop_feeding.load() && seq_num < 2000) {
        RtpPacketReceived packet;
        packet.SetPayloadType(kGenericPt);
        packet.SetSequenceNumber(seq_num);
        // Every fifth packet goes missing, so NACKs go out meanwhile.
        seq_num = static_cast<uint16_t>(seq_num + (seq_num % 5 == 0 ? 2 : 1));
        packet.SetTimestamp(timestamp);
        timestamp += 3000;
        packet.SetSsrc(kRemoteSsrc);
        packet.SetMarker(true);
        uint8_t* payload = packet.AllocatePayload(4);
        payload[0] = 0x03;
        payload[1] = payload[2] = payload[3] = 7;
        stream->rtp_video_stream_receiver()->OnRtpPacket(packet);
        std::this_thread::yield();
      }
    });
    const bool rendered = renderer.WaitForTarget(10000);
    (void)stream->GetStats();
    stream->Stop();  // while the network thread still delivers
    stop_feeding.store(true);
    network.join();
    stream.reset();
    EXPECT_TRUE(rendered) << "round " << round;
  }
}

}  // namespace
}  // namespace webrtc
