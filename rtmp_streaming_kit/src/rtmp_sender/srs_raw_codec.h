#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_RAW_CODEC_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_RAW_CODEC_H_

// FLV tag bodies from raw encoder output: H.264 Annex-B byte streams cut into
// NAL units, ADTS AAC cut into raw frames, and the sequence headers and tag
// headers RTMP audio and video messages carry.
//
//   SrsStream in;
//   in.initialize(annexb, size);
//   while (!in.empty()) {
//     char* unit = nullptr; int unit_size = 0;
//     if (int ret = SrsRawH264Stream().nextAnnexBUnit(&in, &unit, &unit_size); ret != 0) ...
//   }
//
// Both classes are stateless; the parsers read only inside the stream's
// buffer, so any input bytes fail cleanly. Any thread.

#include <cstdint>
#include <string>

namespace qovix {
namespace rtmp {

class SrsStream;

constexpr int kSrsErrorH264NoStartCode = 3041;
constexpr int kSrsErrorH264FrameBeforeSpsPps = 3043;
constexpr int kSrsErrorH264RepeatedSps = 3044;
constexpr int kSrsErrorH264RepeatedPps = 3045;
constexpr int kSrsErrorAacNotAdts = 3046;
constexpr int kSrsErrorAdtsIncomplete = 3047;
constexpr int kSrsErrorAacConfigImpossible = 3048;
constexpr int kSrsErrorH264EmptySps = 4022;
constexpr int kSrsErrorH264EmptyPps = 4023;

// NAL unit types the publisher acts on.
constexpr int kH264NalSlice = 1;
constexpr int kH264NalIdr = 5;
constexpr int kH264NalSps = 7;
constexpr int kH264NalPps = 8;
constexpr int kH264NalAud = 9;

// FLV codes.
constexpr uint8_t kFlvSoundFormatAac = 10;
constexpr uint8_t kFlvFrameKey = 1;
constexpr uint8_t kFlvFrameInter = 2;
constexpr uint8_t kFlvCodecAvc = 7;
constexpr uint8_t kFlvAvcSequenceHeader = 0;
constexpr uint8_t kFlvAvcNalu = 1;
constexpr uint8_t kFlvAacSequenceHeader = 0;
constexpr uint8_t kFlvAacRaw = 1;

struct AacFrameInfo {
  uint8_t protectionAbsent = 0;
  int32_t objectType = 0;  // MPEG-4 audio object type; 0 for the reserved profile 3
  uint8_t samplingIndex = 0;
  uint8_t channelConfig = 0;
  uint16_t frameLength = 0;  // header included
  uint8_t soundFormat = kFlvSoundFormatAac;
  uint8_t soundRate = 0;  // FLV code 0..3
  uint8_t soundSize = 1;
  uint8_t soundType = 0;
  uint8_t aacPacketType = kFlvAacRaw;
};

class SrsRawH264Stream {
 public:
  virtual ~SrsRawH264Stream() = default;

  // The next NAL unit after the cursor's start code; the cursor ends on the
  // next start code (or the end). Empty input: success, no unit. 3041 when
  // no start code opens the input.
  virtual int nextAnnexBUnit(SrsStream* stream, char** unit, int* size);
  virtual bool isSpsUnit(uint8_t first_byte) { return (first_byte & 0x1F) == kH264NalSps; }
  virtual bool isPpsUnit(uint8_t first_byte) { return (first_byte & 0x1F) == kH264NalPps; }
  // A unit of 4 bytes or more becomes `sps`; a shorter one is ignored.
  virtual int takeSps(const char* unit, int size, std::string* sps);
  virtual int takePps(const char* unit, int size, std::string* pps);
  // The AVCDecoderConfigurationRecord of one SPS and one PPS. 3043 when
  // either is missing (or the SPS is too short to name profile and level);
  // 3038 when a set is too long for its 16-bit length.
  virtual int buildAvcConfigRecord(const std::string& sps, const std::string& pps,
                                   std::string* record);
  // 4-byte big-endian length, then the unit.
  virtual int lengthPrefixUnit(const char* unit, int size, std::string* out);
  // Frame type x 16 + 7, packet type, 24-bit composition time, then `data`.
  virtual int buildVideoTag(const std::string& data, uint8_t frame_type, uint8_t avc_packet_type,
                            uint32_t dts, uint32_t pts, std::string* tag);
  // Adds one unit to the NALU tag of an access unit: an empty `tag` first
  // gets the header (frame type x 16 + 7, packet type 1, composition time),
  // then each unit follows with its 4-byte length. A key frame type marks
  // the whole tag key. A `tag` kept from picture to picture keeps its
  // capacity, and each unit is copied once.
  virtual int appendNaluToTag(const char* unit, int size, uint8_t frame_type, uint32_t dts,
                              uint32_t pts, std::string* tag);
};

class SrsRawAacStream {
 public:
  virtual ~SrsRawAacStream() = default;

  // The next raw frame (the bytes after the ADTS header) and its header's
  // facts. Empty input: success, no frame. 3046 without the sync word, 3047
  // when the header or the frame is cut short or the frame length is below
  // the header's own size.
  virtual int nextAdtsFrame(SrsStream* stream, char** frame, int* size, AacFrameInfo* info);
  // The 2-byte AudioSpecificConfig. 3048 for object type 0 or sampling
  // index 15.
  virtual int buildAudioSpecificConfig(const AacFrameInfo& info, std::string* config);
  // Sound header byte, for AAC the packet type, then the data.
  virtual int buildAudioTag(const char* data, int size, const AacFrameInfo& info, std::string* tag);
};

// The FLV sound header byte of the four codes.
uint8_t flvSoundHeader(uint8_t format, uint8_t rate, uint8_t size, uint8_t type);

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_RAW_CODEC_H_
