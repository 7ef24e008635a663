#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_bitstream.h"

#include <cstring>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/sei_writer.h"

namespace webrtc {
namespace h264_parser {
namespace {

inline uint32_t BitAt(const uint8_t* bytes, int64_t pos) {
  return (bytes[pos >> 3] >> (7 - (pos & 7))) & 1u;
}

}  // namespace

int GetVlcSymbol(const uint8_t* bytes, int64_t bit_position, size_t size, uint32_t* leading,
                 uint32_t* info) {
  const int64_t total = 8 * static_cast<int64_t>(size);
  int64_t pos = bit_position;
  uint32_t zeros = 0;
  while (pos < total && BitAt(bytes, pos) == 0) {
    ++zeros;
    ++pos;
    // A code word of more than 31 leading zeros does not fit 32 bits.
    if (zeros > 31) {
      RTC_LOG(LS_VERBOSE) << "GetVlcSymbol: leading zeros exceed 31, exceeds bitcount. "
                          << __LINE__;
      return -1;
    }
  }
  if (pos >= total || pos + 1 + zeros > total) {
    RTC_LOG(LS_VERBOSE) << "GetVlcSymbol: " << bit_position << " exceeds bitcount. " << __LINE__;
    return -1;
  }
  ++pos;  // the one bit
  uint32_t value = 0;
  for (uint32_t i = 0; i < zeros; ++i) value = (value << 1) | BitAt(bytes, pos++);
  *leading = zeros;
  *info = value;
  return static_cast<int>(2 * zeros + 1);
}

uint32_t BitstreamBuffer::GetBits(int n) {
  if (n <= 0) return 0;
  if (n > 32 || static_cast<int64_t>(bit_pos_) + n > 8 * static_cast<int64_t>(bytes_.size())) {
    RTC_LOG(LS_VERBOSE) << "GetBits: " << bit_pos_ << " + " << n << " exceeds bitcount. "
                        << __LINE__;
    H264_PARSE_FAIL("Fail to parse: GetBits Failed.");
    return kReadFailed;
  }
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 1) | BitAt(bytes_.data(), bit_pos_ + i);
  bit_pos_ += n;
  return static_cast<uint32_t>(value);
}

uint32_t BitstreamBuffer::ReadUe() {
  uint32_t leading = 0;
  uint32_t info = 0;
  const int length = GetVlcSymbol(bytes_.data(), bit_pos_, bytes_.size(), &leading, &info);
  if (length < 0) {
    H264_PARSE_FAIL("Fail to parse: GetVlcSymbol Failed. ");
    return kReadFailed;
  }
  bit_pos_ += length;
  return static_cast<uint32_t>((uint64_t{1} << leading) + info - 1);
}

int32_t BitstreamBuffer::ReadSe() {
  const uint32_t ue = ReadUe();
  if (ue == kReadFailed) return -1;
  const uint64_t k = uint64_t{ue} + 1;
  const int64_t half = static_cast<int64_t>(k / 2);
  return static_cast<int32_t>((k & 1) ? -half : half);
}

void BitstreamBuffer::PutBits(int n, uint32_t value) {
  for (int i = n - 1; i >= 0; --i) {
    if ((bit_pos_ & 7) == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bit_pos_ & 7));
    ++bit_pos_;
  }
}

void BitstreamBuffer::PutVlcSymbol(uint32_t value) {
  const uint64_t v1 = uint64_t{value} + 1;
  int length = 0;
  while ((v1 >> (length + 1)) != 0) ++length;
  PutBits(length, 0);
  PutBits(1, 1);
  PutBits(length, static_cast<uint32_t>(v1 - (uint64_t{1} << length)));
}

void BitstreamBuffer::PutSignedVlcSymbol(int32_t value) {
  const int64_t k = value;
  PutVlcSymbol(static_cast<uint32_t>(k > 0 ? 2 * k - 1 : -2 * k));
}

bool BitstreamBuffer::MoreRbspData() const {
  const int64_t total = 8 * static_cast<int64_t>(bytes_.size());
  if (bit_pos_ >= total) return false;
  if ((bit_pos_ >> 3) != static_cast<int32_t>(bytes_.size()) - 1) return true;
  if (BitAt(bytes_.data(), bit_pos_) == 0) return true;
  for (int64_t pos = bit_pos_ + 1; pos < total; ++pos) {
    if (BitAt(bytes_.data(), pos)) return true;
  }
  return false;
}

namespace {

// The bounds of the NAL unit whose start code begins at `start`: the header
// byte's offset into *header, and the end (before the zeros of the next start
// code) as the answer; -1 on failure.
int64_t FindNalu(const uint8_t* data, size_t size, size_t start, size_t* header) {
  if (start >= size) {
    H264_PARSE_FAIL("Fail to parse: Incorrect bitstream. ");
    return -1;
  }
  size_t i = start;
  size_t zeros = 0;
  while (i < size && data[i] == 0) {
    ++zeros;
    ++i;
  }
  if (i >= size || data[i] != 0x01 || zeros < 2) {
    H264_PARSE_FAIL("Fail to parse: Incorrect bitstream. ");
    return -1;
  }
  if (i + 1 >= size) {
    H264_PARSE_FAIL("Fail to parse: Incorrect bitstream. ");
    return -1;
  }
  *header = i + 1;
  // The next 0x01 after at least two zeros of this unit. A coded slice is
  // kilobytes of bytes that are seldom 0x01: memchr leaps between them.
  size_t end = size;
  size_t from = *header + 1;
  while (from < size) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(data + from, 0x01, size - from));
    if (hit == nullptr) break;
    const auto at = static_cast<size_t>(hit - data);
    size_t run = 0;
    while (at - run > *header + 1 && data[at - run - 1] == 0) ++run;
    if (run >= 2) {
      end = at - run;
      break;
    }
    from = at + 1;
  }
  if (data[*header] & 0x80) {
    H264_PARSE_FAIL("Fail to parse: Nalu forbidden bit is 1. ");
    return -1;
  }
  if (end <= *header + 1) {
    H264_PARSE_FAIL("Fail to parse: Nalu is empty. ");
    return -1;
  }
  return static_cast<int64_t>(end);
}

}  // namespace

int64_t ReadOneNalu(const uint8_t* data, size_t size, size_t start, NalUnit* nalu,
                    size_t* header_offset) {
  size_t header = 0;
  const int64_t end = FindNalu(data, size, start, &header);
  if (end < 0) return -1;
  nalu->nal_ref_idc = (data[header] >> 5) & 0x03;
  nalu->nal_unit_type = data[header] & 0x1F;
  std::vector<uint8_t>& bytes = nalu->buffer.bytes();
  bytes.assign(data + header + 1, data + end);
  nalu->buffer.set_bit_pos(0);
  if (header_offset) *header_offset = header;
  return end;
}

int EbspToRbsp(std::vector<uint8_t>* bytes) {
  const size_t n = bytes->size();
  if (n == 0) {
    H264_PARSE_FAIL("Fail to parse: No EBSP bitstream. ");
    return -1;
  }
  uint8_t* b = bytes->data();
  size_t out = 0;
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = b[i];
    if (zeros >= 2 && byte <= 3) {
      if (byte <= 2) {
        RTC_LOG(LS_VERBOSE) << "Fail to parse: Incorrect bitstream. 0 0 " << int{byte} << " "
                            << __LINE__;
        bytes->resize(out - 2);
        return 0;
      }
      if (i + 1 == n) {
        b[out++] = byte;
        break;
      }
      if (b[i + 1] >= 4) {
        RTC_LOG(LS_VERBOSE) << "Fail to parse: Incorrect bitstream. 0 0 3 " << int{b[i + 1]} << " "
                            << __LINE__;
        bytes->resize(out - 2);
        return 0;
      }
      zeros = 0;  // the emulation prevention byte is dropped
      continue;
    }
    b[out++] = byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  bytes->resize(out);
  return 0;
}

int RbspToSodb(std::vector<uint8_t>* bytes) {
  while (!bytes->empty() && bytes->back() == 0) bytes->pop_back();
  if (bytes->empty()) {
    H264_PARSE_FAIL("Fail to parse: RbspToSodb. ");
    return -1;
  }
  return 0;
}

int NaluToSodb(NalUnit* nalu) {
  if (EbspToRbsp(&nalu->buffer.bytes()) != 0) {
    H264_PARSE_FAIL("Fail to parse: EbspToRbsp. ");
    return -1;
  }
  return RbspToSodb(&nalu->buffer.bytes());
}

bool OutputWriter::Append(const uint8_t* bytes, size_t size) {
  if (overflow_ || size > capacity_ - length_) {
    overflow_ = true;
    return false;
  }
  if (size > 0) std::memcpy(data_ + length_, bytes, size);
  length_ += size;
  return true;
}

bool WriteNalu(NalUnit* nalu, rtc::Buffer* scratch, OutputWriter* out) {
  BitstreamBuffer& buffer = nalu->buffer;
  buffer.PutBits(1, 1);  // rbsp_stop_one_bit; the rest of its byte stays zero
  const uint8_t head[5] = {0, 0, 0, 1,
                           static_cast<uint8_t>((nalu->nal_ref_idc << 5) | nalu->nal_unit_type)};
  scratch->Clear();
  H264::WriteRbsp(buffer.bytes().data(), buffer.bytes().size(), scratch);
  return out->Append(head, sizeof(head)) && out->Append(scratch->data(), scratch->size());
}

int BuildNaluIndex(const uint8_t* data, size_t size, NalUnit* scratch, NaluIndex* index) {
  if (size == 0) return 0;
  index->Clear();
  while (size > 0 && data[size - 1] == 0) --size;
  size_t at = 0;
  while (at < size) {
    size_t header = 0;
    // Only the bounds and the type: the unit's bytes are not copied.
    const int64_t end = FindNalu(data, size, at, &header);
    if (end < 0) return -1;
    scratch->nal_ref_idc = (data[header] >> 5) & 0x03;
    scratch->nal_unit_type = data[header] & 0x1F;
    index->types.push_back(scratch->nal_unit_type);
    index->offsets.push_back(static_cast<uint32_t>(header));
    index->sizes.push_back(static_cast<uint32_t>(static_cast<size_t>(end) - header));
    at = static_cast<size_t>(end);
  }
  return 0;
}

void AppendSeiMessage(std::vector<uint8_t>* messages, uint32_t payload_type, const uint8_t* payload,
                      size_t payload_size) {
  H264::AppendSeiNumber(payload_type, messages);
  H264::AppendSeiNumber(payload_size, messages);
  if (payload_size > 0) messages->insert(messages->end(), payload, payload + payload_size);
}

void FinishSeiNalu(const std::vector<uint8_t>& messages, rtc::Buffer* nal) {
  static const uint8_t kHead[5] = {0, 0, 0, 1, 0x06};
  static const uint8_t kTrailing = 0x80;
  nal->Clear();
  nal->AppendData(kHead, sizeof(kHead));
  H264::WriteRbsp(messages.data(), messages.size(), nal);
  nal->AppendData(&kTrailing, 1);
}

}  // namespace h264_parser
}  // namespace webrtc
