#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RSFEC_CODEC_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RSFEC_CODEC_H_

// The Reed-Solomon frame FEC of video (RSFEC). The sender lays the k media
// packets of a frame into rows of up to 1400 bytes and adds m parity rows,
// computed column by column over GF(2^8); the receiver rebuilds the frame
// from any k of its k + m packets.
//
// Row layouts: for every codec but generic, a data row is the payload's
// length (2 bytes, little-endian) followed by the payload; for the generic
// codec every packet has the same length and the row is the payload alone.
// The parity rows cover the longest row content L of the frame.
//
//   sender:   memcpy(encoder.Row(i), ...); encoder.EncodeRows(k, m, L, 0);
//   receiver: frame_decoder.RecoverFrame(&frame);  // frame->buffer rebuilt
//
// Each object is used by one thread at a time; the field tables behind it are
// shared read-only by all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "common/reed_solomon/reed_solomon.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/video_coding/frame_object.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"

namespace webrtc {

constexpr int kRsfecRowSize = 1400;
constexpr int kRsfecRows = 255;

// The byte-wise code: generator, systematic encoder, erasure decoder.
class RsfecCodec {
 public:
  RsfecCodec();
  virtual ~RsfecCodec();
  // Builds g(x) for `nroots` parity symbols; Encode needs it first.
  virtual void GenPoly(int nroots);
  // Parity of data[0 .. 254 - nroots] into parity[0 .. nroots - 1].
  virtual void Encode(const uint8_t* data, uint8_t* parity, int nroots);
  // `block` holds k data bytes then nroots parity bytes and is 255 bytes
  // long; `count` erasures (block indices). Answers count, 0 when nothing
  // needed correcting, -1 on failure.
  virtual int Decode(uint8_t* block, const int* erasures, int count, int k, int nroots);

 private:
  qovix::rs::ByteCode code_;
};

// Sender side: 255 preallocated rows of 1400 bytes.
class RsfecEncoder {
 public:
  RsfecEncoder();
  ~RsfecEncoder();
  RsfecEncoder(const RsfecEncoder&) = delete;
  RsfecEncoder& operator=(const RsfecEncoder&) = delete;

  // Parity rows for k data rows at protection level 1 to 9; 0 when none
  // fits within 255 rows.
  static int ParityCount(int k, int level);
  // Row i (i <= 254) while the block buffer exists, else null.
  uint8_t* Row(unsigned i);
  // Codes bytes [offset, offset + length) of data rows 0..k-1 into parity
  // rows k..k+m-1. Answers length, or -1 for length > 1400 - offset, m > k,
  // k < 1, k + m > 255 or no block buffer.
  int EncodeRows(int k, int m, int length, int offset);

 private:
  std::unique_ptr<uint8_t[]> block_;
  uint8_t* rows_[kRsfecRows] = {};
};

struct RsfecPacketRef {
  const uint8_t* data;
  uint32_t length;
  uint32_t index;  // block index: data 0..k-1, parity k..k+m-1
};

// Receiver side: rebuilds the missing data packets of one block.
class RsfecDecoder {
 public:
  RsfecDecoder();
  ~RsfecDecoder();
  RsfecDecoder(const RsfecDecoder&) = delete;
  RsfecDecoder& operator=(const RsfecDecoder&) = delete;

  // `packets` holds exactly n - m packets of distinct block indices below n,
  // ascending. On success it holds data packets 0..k-1 in order (rebuilt
  // ones point into this decoder's rows, valid until the next call) and the
  // answer is their total length; -1 on any inconsistency.
  int DecodePackets(std::list<RsfecPacketRef>* packets, unsigned n, unsigned m, bool equal_length);

 private:
  std::unique_ptr<uint8_t[]> block_;
  uint8_t* rows_[kRsfecRows] = {};
};

// Rebuilds the bitstream of a frame that carries the RSFEC mark.
class RsfecFrameDecoder {
 public:
  using DepacketizerFactory = std::function<std::unique_ptr<RtpDepacketizer>(VideoCodecType)>;

  // `factory` gives the depacketizer of a codec (RtpDepacketizer::Create by
  // default).
  explicit RsfecFrameDecoder(DepacketizerFactory factory = nullptr);
  ~RsfecFrameDecoder();

  // 0 once the frame's buffer holds the rebuilt bitstream (the RSFEC mark is
  // then cleared); -1 when the block is inconsistent, decoding fails, a
  // packet does not parse or the H.264 tracker refuses it (the frame is then
  // left unchanged).
  int RecoverFrame(std::unique_ptr<RtpFrameObject>* frame);

  // Frames rebuilt so far, and those of them that needed parity (a media
  // packet of theirs had been lost).
  int64_t frames_rebuilt() const { return frames_rebuilt_; }
  int64_t frames_repaired() const { return frames_repaired_; }

 private:
  int64_t frames_rebuilt_ = 0;
  int64_t frames_repaired_ = 0;
  H264SpsPpsTracker tracker_;
  RsfecDecoder decoder_;
  DepacketizerFactory factory_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_RSFEC_CODEC_H_
