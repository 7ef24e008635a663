#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_BITSTREAM_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_BITSTREAM_H_

// The lowest layer of the encoder-side H.264 stream parser: a bit buffer with
// reader and writer (Exp-Golomb both ways), Annex-B NAL unit extraction,
// unescaping, NAL unit writing and SEI message coding.
//
// Failures are logged at verbose severity as the message text followed by the
// source line of the failing check.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/rtc_base/buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

// A parser failure line: the text, then the number of the check.
#define H264_PARSE_FAIL(text) RTC_LOG(LS_VERBOSE) << text << __LINE__

namespace webrtc {
namespace h264_parser {

// Value of a field whose read failed.
constexpr uint32_t kReadFailed = 0xFFFFFFFFu;

// Decodes one Exp-Golomb code word of `bytes` (of `size` bytes) at
// `bit_position`: returns its length in bits (2 * leading zeros + 1) and the
// info bits in `info`, or -1 when it does not lie wholly inside the bytes or
// has more than 31 leading zero bits.
int GetVlcSymbol(const uint8_t* bytes, int64_t bit_position, size_t size, uint32_t* leading,
                 uint32_t* info);

// A bit position and a growable byte array; bits are taken most significant
// first. Reads and writes share the position.
class BitstreamBuffer {
 public:
  // Reads `n` (0..32) bits; all ones and the position unchanged when the read
  // would pass the last bit.
  uint32_t GetBits(int n);
  // ue(v) and se(v); kReadFailed / -1 on failure.
  uint32_t ReadUe();
  int32_t ReadSe();
  bool ReadFlag() { return GetBits(1) == 1; }

  // Appends the `n` low bits of `value`.
  void PutBits(int n, uint32_t value);
  void PutVlcSymbol(uint32_t value);
  void PutSignedVlcSymbol(int32_t value);

  // No bit left to read.
  bool Empty() const {
    return static_cast<int64_t>(bit_pos_) >= 8 * static_cast<int64_t>(bytes_.size());
  }
  // more_rbsp_data(): false when the position is at the stop bit of the last
  // byte, or past it.
  bool MoreRbspData() const;

  void Reset() {
    bytes_.clear();
    bit_pos_ = 0;
  }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int32_t bit_pos() const { return bit_pos_; }
  void set_bit_pos(int32_t pos) { bit_pos_ = pos; }

 private:
  int32_t bit_pos_ = 0;
  std::vector<uint8_t> bytes_;
};

struct NalUnit {
  uint8_t nal_unit_type = 0;
  uint8_t nal_ref_idc = 0;
  // The bytes after the header byte.
  BitstreamBuffer buffer;
};

// Extracts the NAL unit whose start code begins at or after `start` into
// `nalu`; returns the index where the next search starts, -1 on failure.
// `header_offset` (may be null) receives the offset of the header byte.
int64_t ReadOneNalu(const uint8_t* data, size_t size, size_t start, NalUnit* nalu,
                    size_t* header_offset = nullptr);

// Removes emulation prevention bytes (in place), then the trailing zero bytes
// after the stop bit; 0 or -1.
int NaluToSodb(NalUnit* nalu);
int EbspToRbsp(std::vector<uint8_t>* bytes);
int RbspToSodb(std::vector<uint8_t>* bytes);

// A bounded output: writes that do not fit fail and write nothing.
class OutputWriter {
 public:
  OutputWriter(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}
  bool Append(const uint8_t* bytes, size_t size);
  size_t length() const { return length_; }
  bool overflow() const { return overflow_; }

 private:
  uint8_t* data_;
  size_t capacity_;
  size_t length_ = 0;
  bool overflow_ = false;
};

// Appends the stop bit to `nalu` and writes it with a four-byte start code and
// emulation prevention; `scratch` holds the escaped bytes. False on overflow.
bool WriteNalu(NalUnit* nalu, rtc::Buffer* scratch, OutputWriter* out);

// One entry per NAL unit of a buffer, in stream order.
struct NaluIndex {
  std::vector<uint8_t> types;
  // Offset of the header byte.
  std::vector<uint32_t> offsets;
  // From the header byte to the end, without the zeros before the next start code.
  std::vector<uint32_t> sizes;
  void Clear() {
    types.clear();
    offsets.clear();
    sizes.clear();
  }
};

// Fills `index` for an Annex-B buffer; 0 or -1. A size of 0 leaves it as it was.
// `scratch` is left with the last unit's type; the units are not copied.
int BuildNaluIndex(const uint8_t* data, size_t size, NalUnit* scratch, NaluIndex* index);

// Appends one SEI message (type, size, payload) to `messages`.
void AppendSeiMessage(std::vector<uint8_t>* messages, uint32_t payload_type, const uint8_t* payload,
                      size_t payload_size);
// An SEI NAL unit with a four-byte start code holding `messages`, into `nal`
// (replacing its contents).
void FinishSeiNalu(const std::vector<uint8_t>& messages, rtc::Buffer* nal);

}  // namespace h264_parser
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_BITSTREAM_H_
