#ifndef MEDIA_ENGINE2_WEBRTC_CALL_VIDEO_SEND_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_VIDEO_SEND_STREAM_H_

// The configuration and statistics records of a video send stream. The
// configuration is moved into the stream by Call::CreateVideoSendStream; the
// stream logs Config::ToString() when it is created. The stream's operations
// are declared with its implementation.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/rtp_config.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"

namespace rtc {
template <typename VideoFrameT>
class VideoSinkInterface;
}  // namespace rtc

namespace webrtc {

class RsFecFrameGenerator;

class EncodedFrameObserver;
class Transport;
class VideoEncoderFactory;
class VideoFrame;

class VideoSendStream {
 public:
  // One RTP stream (media, RTX or FlexFEC) of the send stream.
  struct StreamStats {
    StreamStats();
    StreamStats(const StreamStats&);
    StreamStats& operator=(const StreamStats&);
    ~StreamStats();

    FrameCounts frame_counts;
    bool is_rtx = false;
    bool is_flexfec = false;
    int width = 0;
    int height = 0;
    int rotation = 0;
    int total_bitrate_bps = 0;
    int fec_bitrate_bps = 0;
    int video_bitrate_bps = 0;
    int retransmit_bitrate_bps = 0;
    int avg_delay_ms = 0;
    int max_delay_ms = 0;
    StreamDataCounters rtp_stats;
    RtcpPacketTypeCounter rtcp_packet_type_counts;
    RtcpStatistics rtcp_stats;
  };

  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    std::string encoder_implementation_name = "unknown";
    int input_frame_rate = 0;
    int encode_frame_rate = 0;
    int avg_encode_time_ms = 0;
    int encode_usage_percent = 0;
    int frame_interval_variation_percent = 0;
    uint32_t frames_encoded = 0;
    uint32_t frames_dropped_by_capturer = 0;
    uint32_t frames_dropped_by_encoder_queue = 0;
    uint32_t frames_dropped_by_rate_limiter = 0;
    uint32_t frames_dropped_by_encoder = 0;
    absl::optional<uint64_t> qp_sum;
    int target_media_bitrate_bps = 0;
    int target_total_bitrate_bps = 0;
    float lost_ratio = 0;
    int media_bitrate_bps = 0;
    bool suspended = false;
    bool bw_limited_resolution = false;
    bool cpu_limited_resolution = false;
    bool bw_limited_framerate = false;
    bool cpu_limited_framerate = false;
    int number_of_cpu_adapt_changes = 0;
    int number_of_quality_adapt_changes = 0;
    bool low_resolution = false;
    std::map<uint32_t, StreamStats> substreams;
    int content_type = 0;
    uint32_t huge_frames_sent = 0;
    int encoder_type = 0;
    bool hw_encoder_accelerating = false;
    absl::optional<int64_t> first_frame_time_ms;
  };

  struct Config {
    struct EncoderSettings {
      bool experiment_cpu_load_estimator = false;
      VideoEncoderFactory* encoder_factory = nullptr;  // not owned
    };

    struct Rtp {
      Rtp();
      Rtp(const Rtp&);
      Rtp& operator=(const Rtp&);
      ~Rtp();
      std::string ToString() const;

      struct Flexfec {
        int payload_type = -1;
        uint32_t ssrc = 0;
        std::vector<uint32_t> protected_media_ssrcs;
      };
      // The system's Reed-Solomon frame FEC; handed to every RTP module.
      struct Rsfec {
        int payload_type = -1;
        int min_level = -1;
        // Makes each RTP module's frame FEC generator (the generator lives
        // with the video coding, above the RTP modules); the send stream
        // sets it, and without one frames go out unprotected.
        std::function<std::unique_ptr<RsFecFrameGenerator>()> generator_factory;
      };
      struct Rtx {
        std::string ToString() const;
        std::vector<uint32_t> ssrcs;
        int payload_type = -1;
      };

      std::vector<uint32_t> ssrcs;  // one per simulcast layer
      // Set on the RTP modules when not empty; left out of ToString().
      std::string mid;
      RtcpMode rtcp_mode = RtcpMode::kCompound;
      int max_packet_size = 1460;
      std::vector<RtpHeaderExtensionEntry> extensions;
      std::string payload_name;
      int payload_type = -1;
      NackConfig nack;
      UlpfecConfig ulpfec;
      // The RTP modules' video senders write the end-to-end-time header
      // extension ("qovix-video-metadata-end-to-end-time").
      bool end_to_end_time = true;
      Flexfec flexfec;
      Rsfec rsfec;
      Rtx rtx;
      std::string c_name;
      // True: packets go through the pacer; false: the modules send at once.
      bool use_pacer = true;
      // The receivers report the first SSRC's packets by RTP sequence number
      // to the call's network controller (the receive side's
      // back_channel_reports): the call hears each new one sent.
      bool sequence_feedback = false;
    };

    struct Rtcp {
      std::string ToString() const;
      int64_t video_report_interval_ms = 1000;
      int64_t audio_report_interval_ms = 5000;
    };

    explicit Config(Transport* send_transport);
    Config(Config&&);
    Config& operator=(Config&&);
    ~Config();
    // Copies are explicit: the record is normally moved into the stream.
    Config Copy() const;

    std::string ToString() const;

    EncoderSettings encoder_settings;
    Rtp rtp;
    Rtcp rtcp;
    Transport* send_transport = nullptr;                                 // not owned
    rtc::VideoSinkInterface<VideoFrame>* pre_encode_callback = nullptr;  // not owned
    EncodedFrameObserver* post_encode_callback = nullptr;                // not owned
    int render_delay_ms = 0;
    int target_delay_ms = 0;
    bool suspend_below_min_bitrate = false;
    bool periodic_alr_bandwidth_probing = false;
    // The maximum bitrate follows the encoder's (the system's addition).
    bool dynamic_max_bitrate = false;
    // "video_major_stream_track_id" marks the major stream.
    std::string track_id;

   private:
    Config(const Config&);
    Config& operator=(const Config&) = delete;
  };

  virtual ~VideoSendStream() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_VIDEO_SEND_STREAM_H_
