#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_H264_SPS_PPS_TRACKER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_H264_SPS_PPS_TRACKER_H_

// Turns H.264 packet payloads into Annex B byte stream (a start code before
// each NAL unit), remembers the parameter sets seen in-band or given out of
// band, puts the remembered SPS and PPS in front of the first packet of an
// IDR picture that did not bring its own, and asks for a key frame when an
// IDR picture refers to parameter sets it has not seen. An IDR whose
// parameter-set packet was lost thus still decodes (and counts as a key
// frame) from the sets of an earlier key frame, even for a decoder that has
// been reset since.
//
// Used by one thread at a time: the receive stream's packet path, or the
// decoding thread inside the Reed-Solomon frame decoder.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/packet.h"

namespace webrtc {

class H264SpsPpsTracker {
 public:
  enum PacketAction { kInsert = 0, kDrop = 1, kRequestKeyframe = 2 };

  // Highest ids the standard allows.
  static constexpr uint32_t kMaxSpsId = 31;
  static constexpr uint32_t kMaxPpsId = 255;

  H264SpsPpsTracker();
  ~H264SpsPpsTracker();

  // The packet must carry the H.264 codec header. On kInsert its payload
  // becomes a new[] buffer that the packet's owner frees; otherwise the
  // packet is unchanged. A NAL description with an out-of-range SPS or PPS
  // id drops the packet.
  PacketAction CopyAndFixBitstream(VCMPacket* packet);
  // Stores out-of-band parameter sets (whole NAL units, header byte first).
  void InsertSpsPpsNalus(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);

 private:
  struct PpsInfo {
    int sps_id = -1;
    size_t size = 0;
    std::unique_ptr<uint8_t[]> data;
  };
  struct SpsInfo {
    size_t size = 0;
    int width = -1;
    int height = -1;
    std::unique_ptr<uint8_t[]> data;
  };

  // Keeps a copy of each whole SPS and PPS unit the packet carries in-band.
  void RememberInBandSets(const VCMPacket& packet, const uint8_t* data, size_t size,
                          bool is_stap_a);
  void RememberUnit(const uint8_t* unit, size_t length);

  std::map<uint32_t, PpsInfo> pps_data_;
  std::map<uint32_t, SpsInfo> sps_data_;
  // The RTP timestamps of the last packets that carried an SPS and a PPS:
  // an IDR of that timestamp brought its own sets.
  bool sps_seen_ = false;
  bool pps_seen_ = false;
  uint32_t sps_timestamp_ = 0;
  uint32_t pps_timestamp_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_H264_SPS_PPS_TRACKER_H_
