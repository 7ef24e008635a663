#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_TEST_SUPPORT_H_

// Stand-ins for the RTP sender's tests: a transport that keeps a copy of
// every packet and its options, and a journalled video half.

#include <memory>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_journal.h"

namespace webrtc {
namespace rtp_test {

// Keeps copies of what it is handed; answers `result`. Any thread.
class RecordingTransport : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(packet);
    options_.push_back(options);
    return result;
  }
  bool SendRtcp(const uint8_t* /*data*/, size_t /*length*/) override { return result; }

  std::vector<RtpPacketToSend> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<PacketOptions> options() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.clear();
    options_.clear();
  }

  bool result = true;

 private:
  mutable std::mutex mutex_;
  std::vector<RtpPacketToSend> packets_;
  std::vector<PacketOptions> options_;
};

// Journals "SendVideo(<codec>,<frame type>,<payload type>,<rtp timestamp>,
// <size>)"; accepts every codec name as codec type 1.
class FakeVideoSender : public RtpVideoSenderInterface, public qovix::testing::FakeJournal {
 public:
  explicit FakeVideoSender(RTPSender* sender) : sender_(sender) {}

  std::unique_ptr<Payload> CreateVideoPayload(const char* name, int8_t) override {
    VideoPayload video;
    video.video_codec_type = 1;
    return std::make_unique<Payload>(name, PayloadUnion(video));
  }
  int32_t VideoCodecType() const override { return codec_type_; }
  void SetVideoCodecType(int32_t codec_type) override { codec_type_ = codec_type; }
  bool SendVideo(int32_t codec_type, FrameType frame_type, int8_t payload_type,
                 uint32_t rtp_timestamp, int64_t, const uint8_t*, size_t size,
                 const RtpFragmentationHeader*, const VideoPacketHeader*, int64_t) override {
    Record("SendVideo", codec_type, static_cast<int>(frame_type), static_cast<int>(payload_type),
           rtp_timestamp, size);
    return true;
  }
  uint32_t VideoBitrateSent() const override { return 1000; }
  uint32_t FecOverheadRate() const override { return 100; }
  absl::optional<uint32_t> FlexfecSsrc() const override { return flexfec_ssrc; }
  int RedPayloadType() const override { return -1; }
  int UlpfecPayloadType() const override { return -1; }
  int SelectiveRetransmissions() const override { return 0; }
  void SetSelectiveRetransmissions(uint8_t) override {}
  void SetUlpfecConfig(int, int) override {}
  void SetRsfecConfig(int, int) override {}
  void SetFecParameters(const FecProtectionParams&, const FecProtectionParams&) override {}
  void SetSendEndToEndTime(bool) override {}

  absl::optional<uint32_t> flexfec_ssrc;
  RTPSender* const sender_;

 private:
  int32_t codec_type_ = 0;
};

}  // namespace rtp_test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_TEST_SUPPORT_H_
