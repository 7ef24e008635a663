#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_VIDEO_PACKET_HEADER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_VIDEO_PACKET_HEADER_H_

#include <cstdint>

#include "absl/types/optional.h"
#include "absl/types/variant.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/inlined_list.h"

namespace webrtc {

// Per-codec parts of a video packet header. Selecting one zero-fills it.
struct VideoHeaderVp8 {
  bool non_reference;
  int16_t picture_id;    // -1: none
  int16_t tl0_pic_idx;   // -1: none
  uint8_t temporal_idx;  // 0xFF: none
  bool layer_sync;
  int32_t key_idx;  // -1: none
  int32_t partition_id;
  bool beginning_of_partition;
};

struct VideoHeaderVp9 {
  static constexpr int kMaxRefPics = 3;
  static constexpr int kMaxSpatialLayers = 8;
  static constexpr int kMaxGofFrames = 256;

  bool inter_pic_predicted;
  bool flexible_mode;
  bool beginning_of_frame;
  bool end_of_frame;
  bool ss_data_available;
  bool non_ref_for_inter_layer_pred;
  int16_t picture_id;      // -1: none
  int16_t max_picture_id;  // 0x7F or 0x7FFF
  int16_t tl0_pic_idx;     // -1: none
  uint8_t temporal_idx;    // 0xFF: none
  uint8_t spatial_idx;     // 0xFF: none
  bool temporal_up_switch;
  bool inter_layer_predicted;
  uint8_t gof_idx;  // 0xFF: none
  uint8_t num_ref_pics;
  uint8_t pid_diff[kMaxRefPics];
  int16_t ref_picture_id[kMaxRefPics];
  uint8_t num_spatial_layers;
  bool spatial_layer_resolution_present;
  uint16_t width[kMaxSpatialLayers];
  uint16_t height[kMaxSpatialLayers];
  struct Gof {
    uint8_t num_frames_in_gof;
    uint8_t temporal_idx[kMaxGofFrames];
    bool temporal_up_switch[kMaxGofFrames];
    uint8_t num_ref_pics[kMaxGofFrames];
    uint8_t pid_diff[kMaxGofFrames][kMaxRefPics];
  } gof;
  bool end_of_picture;
};

struct NalUnitInfo {
  uint8_t type;
  int32_t sps_id;  // -1: none
  int32_t pps_id;  // -1: none
  // An H.264 slice's first macroblock, where the slice begins in the
  // packet; -1: not a slice, or not read.
  int32_t first_mb = -1;
};

// H.264 and H.265 share one layout.
struct VideoHeaderH26x {
  static constexpr int kMaxNalusPerPacket = 10;
  uint8_t nalu_type;
  uint8_t packetization_type;  // 0 single, 1 aggregation, 2 fragmentation
  NalUnitInfo nalus[kMaxNalusPerPacket];
  uint32_t nalus_length;
  int32_t packetization_mode;
};
struct VideoHeaderH264 : VideoHeaderH26x {};
struct VideoHeaderH265 : VideoHeaderH26x {};

// Alternatives in the order VP8, VP9, H.264, H.265.
using VideoCodecHeader =
    absl::variant<VideoHeaderVp8, VideoHeaderVp9, VideoHeaderH264, VideoHeaderH265>;

struct VideoPacketTiming {
  uint16_t encode_start_delta_ms = 0;
  uint16_t encode_finish_delta_ms = 0;
  uint16_t packetization_finish_delta_ms = 0;
  uint16_t pacer_exit_delta_ms = 0;
  uint16_t network_timestamp_delta_ms = 0;
  uint16_t network2_timestamp_delta_ms = 0;
  uint8_t flags = 0xFF;  // 0xFF: no timing
};

struct VideoPlayoutDelay {
  int32_t min_ms = 0;
  int32_t max_ms = 0;
};

// The video header that travels with every video packet between packetizer,
// depacketizer and frame assembly: an optional generic part with two lists,
// then a fixed part of plain values copied as a whole.
struct VideoPacketHeader {
  // Codec value of a header without codec.
  static constexpr int32_t kNoCodec = 7;

  struct GenericDescriptorInfo {
    int64_t frame_id = 0;
    int spatial_index = 0;
    int temporal_index = 0;
    rtc::InlinedList<int64_t, 5> dependencies;
    rtc::InlinedList<int, 5> higher_spatial_layers;
  };

  VideoPacketHeader();
  VideoPacketHeader(const VideoPacketHeader& other);
  VideoPacketHeader& operator=(const VideoPacketHeader& other);
  ~VideoPacketHeader();

  // Back to the defaults: no generic part, fixed part reset.
  void Reset();
  // An empty generic part (replacing any present one).
  void InitGeneric();
  // This header's generic part becomes a copy of `other`'s (or none).
  void CopyGeneric(const VideoPacketHeader& other);
  // Drops the generic part.
  void ResetGeneric();
  // Drops the generic part, freeing its lists' heap room.
  void DestroyGeneric();

  // Selects the per-codec alternative T, zero-filled.
  template <typename T>
  T& ResetCodecHeader() {
    return codec_header.emplace<T>(T{});
  }
  template <typename T>
  bool HoldsCodecHeader() const {
    return absl::holds_alternative<T>(codec_header);
  }
  // Reading an alternative that is not held is fatal.
  template <typename T>
  const T& CodecHeader() const {
    RTC_CHECK(absl::holds_alternative<T>(codec_header));
    return absl::get<T>(codec_header);
  }
  template <typename T>
  T& MutableCodecHeader() {
    RTC_CHECK(absl::holds_alternative<T>(codec_header));
    return absl::get<T>(codec_header);
  }

  absl::optional<GenericDescriptorInfo> generic;

  // Fixed part.
  uint16_t width;
  uint16_t height;
  int32_t rotation;  // 0, 90, 180 or 270
  bool is_first_packet_in_frame;
  uint8_t simulcast_idx;
  uint8_t content_type;  // 0: not given
  VideoPacketTiming video_timing;
  int32_t codec;  // VideoCodecType; kNoCodec when none
  VideoCodecHeader codec_header;
  VideoPlayoutDelay playout_delay;
  // The system's own per-packet values.
  int32_t packet_index;  // within its frame, -1: none
  uint8_t fec_type;      // 2: frame protected by the system's Reed-Solomon FEC
  uint16_t fec_packet_count;
  uint16_t fec_parity_count;
  int64_t end_to_end_times[3];
  int64_t receive_time_ms;
  uint8_t video_flag;
  uint8_t info_byte;
  uint8_t stream_byte;
  int32_t frame_id;          // -1: none
  int32_t frame_number;      // -1: none
  int32_t ref_frame_number;  // -1: none
  uint8_t tag_byte;

 private:
  void ResetFixed();
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_VIDEO_PACKET_HEADER_H_
