// Drives the RTP video stream receiver with arbitrary RTP packets of every
// payload kind it takes (H.264, VP8, generic, RED with ULPFEC, frame-FEC
// pieces) and hands its complete frames to a frame buffer.
//
// Input: records, an opcode byte then its fields. opcode % 4 < 3: a packet:
// a kind byte (payload type choice, frame-FEC mode, feedback flag), three
// bytes of frame-FEC group size, count and index, a clock step (ms u8), a
// length (u16, at most 1500), then that many bytes, whose first 12 are forced
// to an RTP header of the stream with the chosen payload type. 3: a frame
// decoded or continuous (picture id u16, its low bit picks which).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/video_coding/frame_buffer2.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/rtp_video_stream_receiver.h"

namespace {

constexpr uint32_t kSsrc = 0x10203040;
constexpr uint8_t kPayloadTypes[] = {96, 97, 98, 100, 101, 102, 55};

class Sinks : public webrtc::Transport,
              public webrtc::NackSender,
              public webrtc::KeyFrameRequestSender,
              public webrtc::OnCompleteFrameCallback {
 public:
  explicit Sinks(webrtc::SimulatedClock* clock)
      : jitter_(clock), timing_(clock), frame_buffer_(clock, &jitter_, &timing_, nullptr, true) {}
  bool SendRtp(const webrtc::RtpPacketToSend&, const webrtc::PacketOptions&) override {
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  void SendNack(const std::vector<uint16_t>&) override {}
  void RequestKeyFrame() override {}
  void OnCompleteFrame(std::unique_ptr<webrtc::EncodedFrame> frame) override {
    frame_buffer_.InsertFrame(std::move(frame));
  }

 private:
  webrtc::VCMJitterEstimator jitter_;
  webrtc::VCMTiming timing_;
  webrtc::FrameBuffer frame_buffer_;
};

webrtc::VideoCodec makeCodec(webrtc::VideoCodecType type, int payload_type) {
  webrtc::VideoCodec codec;
  codec.codecType = type;
  codec.plType = static_cast<uint8_t>(payload_type);
  return codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  qovix::fuzzing::FuzzReader in(data, size);
  webrtc::SimulatedClock clock(1000000);
  Sinks sinks(&clock);
  webrtc::VideoReceiveStream::Config config(&sinks);
  config.rtp.remote_ssrc = kSsrc;
  config.rtp.local_ssrc = 1;
  config.rtp.nack.rtp_history_ms = 1000;
  config.rtp.red_payload_type = 97;
  config.rtp.ulpfec_payload_type = 98;
  config.rtp.generic_payload_type = 100;
  std::unique_ptr<webrtc::ReceiveStatistics> statistics = webrtc::ReceiveStatistics::Create(&clock);
  webrtc::RtpVideoStreamReceiver receiver(&clock, &sinks, nullptr, nullptr, &config,
                                          statistics.get(), nullptr, nullptr, &sinks, &sinks,
                                          &sinks);
  receiver.AddReceiveCodec(makeCodec(webrtc::kVideoCodecH264, 96), {});
  receiver.AddReceiveCodec(makeCodec(webrtc::kVideoCodecVP8, 101), {});
  receiver.AddReceiveCodec(makeCodec(webrtc::kVideoCodecVP9, 102), {});
  receiver.StartReceiving();

  while (in.more()) {
    const uint32_t opcode = in.read(1);
    if (opcode % 4 == 3) {
      const uint32_t picture_id = in.read(2);
      if (picture_id & 1) {
        receiver.FrameDecoded(picture_id >> 1);
      } else {
        receiver.FrameContinuous(picture_id >> 1);
      }
      continue;
    }
    const uint32_t kind = in.read(1);
    webrtc::RtpReceiveMetadata metadata;
    metadata.frame_fec_mode = (kind & 0x08) ? 2 : 0;
    metadata.feedback_capable = (kind >> 4) & 1;
    metadata.fec_values[0] = static_cast<int32_t>(in.read(1));
    metadata.fec_values[1] = static_cast<int32_t>(in.read(1));
    metadata.fec_values[2] = static_cast<int32_t>(in.read(1));
    clock.AdvanceTimeMilliseconds(in.read(1));
    const size_t length = in.read(2) % 1501;
    std::vector<uint8_t> bytes = in.bytes(length);
    if (bytes.size() < 12) continue;
    bytes[0] = static_cast<uint8_t>(0x80 | (bytes[0] & 0x3f));  // version 2
    bytes[1] = static_cast<uint8_t>((bytes[1] & 0x80) |
                                    kPayloadTypes[(kind & 0x07) % sizeof(kPayloadTypes)]);
    bytes[8] = kSsrc >> 24;
    bytes[9] = (kSsrc >> 16) & 0xff;
    bytes[10] = (kSsrc >> 8) & 0xff;
    bytes[11] = kSsrc & 0xff;
    webrtc::RtpPacketReceived packet;
    if (!packet.Parse(bytes.data(), bytes.size())) continue;
    packet.set_arrival_time_ms(clock.TimeInMilliseconds());
    packet.set_receive_metadata(metadata);
    receiver.OnRtpPacket(packet);
  }
  return 0;
}
