#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_PACKET_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_PACKET_H_

// One received video RTP payload on its way from the RTP video stream
// receiver into the video-coding layer (packet buffer, H.264 parameter-set
// tracker, Reed-Solomon frame assembly), with the values derived once when it
// is built: codec, place in its frame, start-code insertion and playout
// delay.
//
// Ownership of `dataPtr`: the record never owns the bytes. The receiver
// points it at a fresh copy of the payload before inserting the record into
// the packet buffer, which from then on owns that copy and frees it when it
// clears the slot; until then the bytes belong to whoever built the record.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

// What the RTP video stream receiver builds for each depacketised payload.
struct VideoRtpHeader {
  VideoPacketHeader video_header;
  ReceivedPacketHeader header;  // marker bit, payload type, sequence number, timestamp
  FrameType frame_type = kEmptyFrame;
  int64_t ntp_time_ms = -1;  // estimated capture time; -1: no estimate yet
};

// Where a packet sits in its frame.
enum VCMNaluCompleteness : int32_t {
  kNaluUnset = 0,
  kNaluComplete = 1,    // the packet is the whole frame
  kNaluStart = 2,       // first packet of a frame that continues
  kNaluIncomplete = 3,  // a middle packet
  kNaluEnd = 4,         // last packet of a frame that began earlier
};

class VCMPacket {
 public:
  // Every field at its default: no data, times NACKed -1, codec generic,
  // completeness unset, playout delay {-1, -1}, receive time 0.
  VCMPacket();
  // Builds the record from one received payload; `ptr` is not copied.
  VCMPacket(const uint8_t* ptr, size_t size, const VideoRtpHeader& rtp_header);
  VCMPacket(const VCMPacket&);
  VCMPacket& operator=(const VCMPacket&);
  ~VCMPacket();

  uint8_t payloadType = 0;
  uint32_t timestamp = 0;
  int64_t ntp_time_ms_ = 0;
  uint16_t seqNum = 0;
  const uint8_t* dataPtr = nullptr;  // not owned, see above
  size_t sizeBytes = 0;
  bool markerBit = false;
  // Set by the receiver from its NACK module; -1 without one.
  int timesNacked = -1;
  FrameType frameType = kEmptyFrame;
  VideoCodecType codec = kVideoCodecGeneric;
  bool is_first_packet_in_frame = false;
  VCMNaluCompleteness completeNALU = kNaluUnset;
  // An H.264 start code must precede the payload (H.264 first packets only).
  bool insertStartCode = false;
  int width = 0;
  int height = 0;
  // Only the first packet of a frame carries a playout delay; every other
  // packet has {-1, -1}.
  VideoPacketHeader video_header;
  // Set by the receiver from its clock; 0 until then.
  int64_t receive_time_ms = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_PACKET_H_
