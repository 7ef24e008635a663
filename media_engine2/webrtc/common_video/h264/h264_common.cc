#include "media_engine2/webrtc/common_video/h264/h264_common.h"

namespace webrtc {
namespace H264 {

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  std::vector<NaluIndex> sequences;
  if (buffer == nullptr || buffer_size <= kNaluShortStartSequenceSize) return sequences;

  const size_t end = buffer_size - kNaluShortStartSequenceSize;
  for (size_t i = 0; i < end;) {
    if (buffer[i + 2] > 1) {
      // Byte i + 2 cannot end a start code: none starts at i, i + 1 or i + 2.
      i += 3;
    } else if (buffer[i + 2] == 1 && buffer[i + 1] == 0 && buffer[i] == 0) {
      NaluIndex index = {i, i + 3, 0};
      if (index.start_offset > 0 && buffer[index.start_offset - 1] == 0) --index.start_offset;
      if (!sequences.empty()) {
        sequences.back().payload_size = index.start_offset - sequences.back().payload_start_offset;
      }
      sequences.push_back(index);
      i += 3;
    } else {
      ++i;
    }
  }
  if (!sequences.empty()) {
    sequences.back().payload_size = buffer_size - sequences.back().payload_start_offset;
  }
  return sequences;
}

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  if (data == nullptr) return out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    if (length - i >= 3 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
      out.push_back(0);
      out.push_back(0);
      i += 3;
    } else {
      out.push_back(data[i]);
      ++i;
    }
  }
  return out;
}

void WriteRbsp(const uint8_t* bytes, size_t length, rtc::Buffer* destination) {
  destination->EnsureCapacity(destination->size() + length);
  int zeros_in_row = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (byte <= 3 && zeros_in_row >= 2) {
      const uint8_t emulation_prevention = 3;
      destination->AppendData(&emulation_prevention, 1);
      zeros_in_row = 0;
    }
    destination->AppendData(&byte, 1);
    zeros_in_row = byte == 0 ? zeros_in_row + 1 : 0;
  }
}

}  // namespace H264
}  // namespace webrtc
