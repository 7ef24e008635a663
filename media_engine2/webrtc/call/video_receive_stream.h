#ifndef MEDIA_ENGINE2_WEBRTC_CALL_VIDEO_RECEIVE_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_VIDEO_RECEIVE_STREAM_H_

// The configuration and statistics records of a video receive stream; the
// stream logs Config::ToString() when it is created. The stream's operations
// are declared with its implementation.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/rtp_config.h"
#include "media_engine2/webrtc/api/video/video_timing.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"

namespace rtc {
template <typename VideoFrameT>
class VideoSinkInterface;
}  // namespace rtc

namespace webrtc {

class Transport;
class VideoDecoder;
class VideoFrame;

class VideoReceiveStream {
 public:
  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    int network_frame_rate = 0;
    int pre_decode_frame_rate = 0;  // frames handed to the decoder per second
    int decode_frame_rate = 0;
    int render_frame_rate = 0;
    uint32_t frames_rendered = 0;
    std::string decoder_implementation_name = "unknown";
    FrameCounts frame_counts;
    int decode_ms = 0;
    int max_decode_ms = 0;
    int current_delay_ms = 0;
    int target_delay_ms = 0;
    int jitter_buffer_ms = 0;
    int min_playout_delay_ms = 0;
    int max_playout_delay_ms = 0;
    int render_delay_ms = 10;
    int64_t interframe_delay_max_ms = -1;
    uint32_t frames_decoded = 0;
    uint32_t decodable_feedback = 0;
    uint32_t not_decodable_feedback = 0;
    absl::optional<uint64_t> qp_sum;
    int current_payload_type = -1;
    int total_bitrate_bps = 0;
    int fec_bitrate_bps = 0;
    // Frames of the Reed-Solomon frame FEC rebuilt, and those repaired from
    // parity because a media packet of theirs was lost.
    int64_t rsfec_frames_rebuilt = 0;
    int64_t rsfec_frames_repaired = 0;
    int discarded_packets = 0;
    int width = 0;
    int height = 0;
    int rotation = 0;
    int content_type = 0;
    int sync_offset_ms = 2147483647;  // no synchronisation measured
    uint32_t ssrc = 0;
    std::string c_name;
    StreamDataCounters rtp_stats;
    RtcpPacketTypeCounter rtcp_packet_type_counts;
    RtcpStatistics rtcp_stats;
    // Time spent in freezes longer than 200, 300, 500 and 600 ms, and their
    // counts.
    int64_t sum_freeze_200_time_ms = 0;
    int64_t sum_freeze_200_count = 0;
    int64_t sum_freeze_300_time_ms = 0;
    int64_t sum_freeze_300_count = 0;
    int64_t sum_freeze_500_time_ms = 0;
    int64_t sum_freeze_500_count = 0;
    int64_t sum_freeze_600_time_ms = 0;
    int64_t sum_freeze_600_count = 0;
    absl::optional<TimingFrameInfo> timing_frame_info;
    absl::optional<int64_t> first_frame_time_ms;
  };

  struct Decoder {
    Decoder();
    Decoder(const Decoder&);
    Decoder& operator=(const Decoder&);
    ~Decoder();
    // "{decoder: (VideoDecoder), payload_type: 96, payload_name: VP8,
    // codec_params: {a: 1b: 2}}" (parameters in key order, back to back).
    std::string ToString() const;

    VideoDecoder* decoder = nullptr;  // not owned
    int payload_type = 0;
    std::string payload_name;
    std::map<std::string, std::string> codec_params;
  };

  struct Config {
    struct Rtp {
      Rtp();
      Rtp(const Rtp&);
      Rtp& operator=(const Rtp&);
      ~Rtp();
      std::string ToString() const;

      struct RtcpXr {
        bool receiver_reference_time_report = false;
      };

      uint32_t remote_ssrc = 0;
      uint32_t local_ssrc = 0;
      RtcpMode rtcp_mode = RtcpMode::kCompound;
      RtcpXr rtcp_xr;
      bool remb = false;
      bool transport_cc = false;
      // The system's own back channel: the stream's packets are reported to
      // the sender's network controller by sequence number (packet maps and
      // bandwidth reports in RTCP FMT 20); the sender numbers them so.
      bool back_channel_reports = false;
      NackConfig nack;
      int ulpfec_payload_type = -1;  // -1: none
      int red_payload_type = -1;
      // The system's own generic, H.264 and H.265 payload types; -1: none.
      int generic_payload_type = -1;
      int h264_payload_type = -1;
      int h265_payload_type = -1;
      uint32_t rtx_ssrc = 0;  // 0: none
      bool protected_by_flexfec = false;
      // RTX payload type -> the media payload type it carries.
      std::map<int, int> rtx_associated_payload_types;
      std::vector<RtpHeaderExtensionEntry> extensions;
    };

    explicit Config(Transport* rtcp_send_transport);
    Config(const Config&);
    Config& operator=(const Config&);
    ~Config();

    std::string ToString() const;

    std::vector<Decoder> decoders;
    Rtp rtp;
    Transport* rtcp_send_transport = nullptr;                 // not owned
    rtc::VideoSinkInterface<VideoFrame>* renderer = nullptr;  // not owned
    int render_delay_ms = 10;
    bool disable_prerenderer_smoothing = false;
    // Names the audio stream to synchronise with; empty: none.
    std::string sync_group;
    int target_delay_ms = 0;
    int num_cores = 0;  // 0: the call's core count
    bool enable_decode_feedback = false;
  };

  virtual ~VideoReceiveStream() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_VIDEO_RECEIVE_STREAM_H_
