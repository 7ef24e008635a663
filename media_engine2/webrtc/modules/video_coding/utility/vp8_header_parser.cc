#include "media_engine2/webrtc/modules/video_coding/utility/vp8_header_parser.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr size_t kKeyFrameHeaderSize = 10;  // tag, start code, dimensions
constexpr size_t kInterFrameHeaderSize = 3;

// The boolean entropy decoder of RFC 6386, section 7, over one partition.
// `value_` is a 32-bit window whose top `count_` bits are valid input; a
// decision compares its top byte. Once a decision needs a byte past the
// partition the decoder is at end of file and every later bit is 0.
class BoolDecoder {
 public:
  BoolDecoder(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

  bool eof() const { return eof_; }

  int ReadBool(uint32_t probability) {
    if (eof_) return 0;
    if (count_ < 8) {
      Fill();
      if (count_ < 8) {
        eof_ = true;
        return 0;
      }
    }
    const uint32_t split = 1 + (((range_ - 1) * probability) >> 8);
    const uint32_t big_split = split << 24;
    int bit = 0;
    if (value_ >= big_split) {
      range_ -= split;
      value_ -= big_split;
      bit = 1;
    } else {
      range_ = split;
    }
    while (range_ < 128) {  // at most 7 shifts, so count_ stays >= 1
      value_ <<= 1;
      range_ <<= 1;
      --count_;
    }
    return bit;
  }

  bool ReadFlag() { return ReadBool(128) != 0; }

  // Most significant bit first.
  uint32_t ReadLiteral(int bit_count) {
    uint32_t v = 0;
    while (bit_count-- > 0) v = (v << 1) | static_cast<uint32_t>(ReadBool(128));
    return v;
  }

  // An optional value: a flag, then `bit_count` bits and a sign bit.
  void SkipOptionalSigned(int bit_count) {
    if (ReadFlag()) ReadLiteral(bit_count + 1);
  }

 private:
  // Loads input below the valid bits: three bytes as one big-endian word
  // while at least four remain, then single bytes near the end.
  void Fill() {
    while (count_ <= 24 && pos_ < end_) {
      const size_t left = static_cast<size_t>(end_ - pos_);
      if (left >= 4 && count_ <= 8) {
        const uint32_t word = (static_cast<uint32_t>(pos_[0]) << 16) |
                              (static_cast<uint32_t>(pos_[1]) << 8) | pos_[2];
        value_ |= word << (8 - count_);
        pos_ += 3;
        count_ += 24;
      } else {
        value_ |= static_cast<uint32_t>(*pos_++) << (24 - count_);
        count_ += 8;
      }
    }
  }

  const uint8_t* pos_;
  const uint8_t* const end_;
  uint32_t value_ = 0;
  int count_ = 0;
  uint32_t range_ = 255;
  bool eof_ = false;
};

}  // namespace

bool parseVp8Qp(const uint8_t* buf, size_t length, int* qp) {
  if (buf == nullptr || length < 3) {
    RTC_LOG(LS_WARNING) << "Failed to get QP, invalid length.";
    return false;
  }
  const uint32_t tag =
      buf[0] | (static_cast<uint32_t>(buf[1]) << 8) | (static_cast<uint32_t>(buf[2]) << 16);
  const bool key_frame = (tag & 1) == 0;
  const size_t partition_size = tag >> 5;
  const size_t header_size = key_frame ? kKeyFrameHeaderSize : kInterFrameHeaderSize;
  if (header_size + partition_size > length) {
    RTC_LOG(LS_WARNING) << "Failed to get QP, invalid length: " << length;
    return false;
  }
  BoolDecoder bd(buf + header_size, partition_size);
  if (key_frame) {
    bd.ReadLiteral(2);  // colour space, clamping type
  }
  // Segmentation header.
  if (bd.ReadFlag()) {
    const bool update_map = bd.ReadFlag();
    const bool update_data = bd.ReadFlag();
    if (update_data) {
      bd.ReadFlag();  // absolute or delta
      for (int i = 0; i < 4; ++i) bd.SkipOptionalSigned(7);
      for (int i = 0; i < 4; ++i) bd.SkipOptionalSigned(6);
    }
    if (update_map) {
      for (int i = 0; i < 3; ++i) {
        if (bd.ReadFlag()) bd.ReadLiteral(8);
      }
    }
  }
  // Filter header.
  bd.ReadLiteral(1 + 6 + 3);  // type, level, sharpness
  if (bd.ReadFlag() && bd.ReadFlag()) {
    for (int i = 0; i < 8; ++i) bd.SkipOptionalSigned(6);
  }
  bd.ReadLiteral(2);  // number of DCT partitions
  const int base_q = static_cast<int>(bd.ReadLiteral(7));
  if (bd.eof()) {
    RTC_LOG(LS_WARNING) << "Failed to get QP, end of file reached.";
    return false;
  }
  *qp = base_q;
  return true;
}

}  // namespace webrtc
