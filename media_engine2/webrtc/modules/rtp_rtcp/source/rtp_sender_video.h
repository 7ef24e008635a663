#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_

// The video half of an RTP sender: cuts one encoded frame at a time into
// RTP packets, puts the frame's header extensions on them, marks each with
// the frame's bookkeeping, decides whether they may be retransmitted and
// sends them down one of four paths: FlexFEC, the Reed-Solomon frame FEC,
// RED with ULPFEC, or plain. It also measures the video and FEC rates.
//
//   RTPSender::Configuration config;
//   config.video_sender_factory = [&](RTPSender* sender, FlexfecSender* flexfec) {
//     return std::make_unique<RTPSenderVideo>(clock, sender, flexfec, nullptr);
//   };
//
// Thread: SendVideo runs on the encoder's thread, the setters on the
// owner's. send_lock_ guards settings, generators and held packets while a
// frame is built; stats_lock_ the rates and layer statistics. The two are
// never held together, and packets are sent with neither held.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_generator.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/windowed_rate.h"

namespace webrtc {

class Clock;
class FlexfecSender;

// The Reed-Solomon frame FEC generator as the video sender drives it. The
// generator itself lives with the video coding, above this folder; the
// stream that creates the module hands one in through this face.
class RsFecFrameGenerator {
 public:
  struct Block {
    const uint8_t* data = nullptr;  // valid until the next frame
    size_t length = 0;
  };
  virtual ~RsFecFrameGenerator() = default;
  virtual void SetFecParameters(const FecProtectionParams& params, int minimum_level) = 0;
  // Parity packets a frame of `num_media_packets` gets; 0: no protection.
  virtual int NumFecPackets(int num_media_packets) const = 0;
  virtual int AddMediaPacket(const RtpPacketToSend& packet) = 0;
  // The frame's parity blocks once its last packet went in.
  virtual std::vector<Block> GetFecPackets() = 0;
};

class RTPSenderVideo : public RtpVideoSenderInterface {
 public:
  // Retransmission setting bits.
  enum : int {
    kRetransmitOff = 0,
    kRetransmitFecPackets = 1,
    kRetransmitBaseLayer = 2,
    kRetransmitHigherLayers = 4,
    kConditionallyRetransmitHigherLayers = 8,
    kRetransmitAllPackets = 0xFF,
  };
  // The payload type with which H.264 goes out in the generic format, with a
  // 2-byte RS-FEC header.
  static constexpr int kRsfecGenericPayloadType = 44;

  // `flexfec_sender` and `rsfec_generator` may be null (no such FEC).
  RTPSenderVideo(Clock* clock, RTPSender* rtp_sender, FlexfecSender* flexfec_sender,
                 std::unique_ptr<RsFecFrameGenerator> rsfec_generator);
  ~RTPSenderVideo() override;
  RTPSenderVideo(const RTPSenderVideo&) = delete;
  RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;

  std::unique_ptr<Payload> CreateVideoPayload(const char* name, int8_t payload_type) override;
  int32_t VideoCodecType() const override;
  void SetVideoCodecType(int32_t codec_type) override;
  bool SendVideo(int32_t codec_type, FrameType frame_type, int8_t payload_type,
                 uint32_t rtp_timestamp, int64_t capture_time_ms, const uint8_t* payload,
                 size_t size, const RtpFragmentationHeader* fragmentation,
                 const VideoPacketHeader* video_header,
                 int64_t expected_retransmission_time_ms) override;
  uint32_t VideoBitrateSent() const override;
  uint32_t FecOverheadRate() const override;
  absl::optional<uint32_t> FlexfecSsrc() const override;
  int RedPayloadType() const override;
  int UlpfecPayloadType() const override;
  int SelectiveRetransmissions() const override;
  void SetSelectiveRetransmissions(uint8_t settings) override;
  void SetUlpfecConfig(int red_payload_type, int ulpfec_payload_type) override;
  void SetRsfecConfig(int payload_type, int minimum_level) override;
  void SetFecParameters(const FecProtectionParams& delta_params,
                        const FecProtectionParams& key_params) override;
  void SetSendEndToEndTime(bool enabled) override;

 private:
  struct TemporalLayerStats {
    TemporalLayerStats() : frame_rate_fp1000s(2500, 1000000.0f) {}
    WindowedRate frame_rate_fp1000s;
    int64_t last_frame_time_ms = 0;
  };

  // Adds the frame's extensions to `packet`; the header bytes added.
  size_t AddFrameExtensions(RtpPacketToSend* packet, FrameType frame_type,
                            const VideoPacketHeader* video_header) /* under send_lock_ */;
  bool UpdateConditionalRetransmit(uint8_t temporal_id, int64_t expected_retransmission_time_ms)
      /* under stats_lock_ */;

  void SendPlain(std::unique_ptr<RtpPacketToSend> packet, RtpPacketHistory::StorageType storage);
  void SendFlexfec(std::unique_ptr<RtpPacketToSend> packet, RtpPacketHistory::StorageType storage,
                   bool protect);
  void SendRsfec(std::unique_ptr<RtpPacketToSend> packet, RtpPacketHistory::StorageType storage,
                 bool protect, FrameType frame_type);
  void SendRed(std::unique_ptr<RtpPacketToSend> media_packet,
               RtpPacketHistory::StorageType media_storage, bool protect, bool last_in_frame);
  void CountSent(WindowedRate* rate, size_t bytes);

  Clock* const clock_;
  RTPSender* const rtp_sender_;
  FlexfecSender* const flexfec_sender_;

  mutable rtc::Mutex send_lock_;
  // Guarded by send_lock_:
  int32_t video_type_ = 0;  // kVideoCodecGeneric
  int retransmission_settings_ = kRetransmitBaseLayer | kConditionallyRetransmitHigherLayers;
  int32_t last_rotation_ = 0;
  int red_payload_type_ = -1;
  int ulpfec_payload_type_ = -1;
  UlpfecGenerator ulpfec_generator_;
  std::unique_ptr<RsFecFrameGenerator> rsfec_generator_;
  int rsfec_payload_type_ = -1;
  int rsfec_min_level_ = -1;
  FecProtectionParams delta_fec_params_;
  FecProtectionParams key_fec_params_;
  bool send_end_to_end_time_ = true;
  std::list<std::unique_ptr<RtpPacketToSend>> held_red_packets_;
  std::vector<RedPacket> held_fec_packets_;
  RtpPacketHistory::StorageType held_fec_storage_ = RtpPacketHistory::kDontRetransmit;
  int frame_counter_ = 0;

  mutable rtc::Mutex stats_lock_;
  // Guarded by stats_lock_:
  mutable WindowedRate fec_bitrate_;
  mutable WindowedRate video_bitrate_;
  std::map<int, TemporalLayerStats> frame_stats_by_temporal_layer_;

  rtc::Mutex first_frame_lock_;
  bool first_frame_sent_ = false;  // Guarded by first_frame_lock_.
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
