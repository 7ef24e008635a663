#include "media_engine2/webrtc/common_video/h264/h264_common.h"

#include <cstring>

namespace webrtc {
namespace H264 {

namespace {
// A 01 byte found this close to where the search began marks bytes dense in
// 01s (made-up or damaged data), where a memchr call per byte would cost more
// than stepping; such a stretch is stepped through byte by byte.
constexpr size_t kDenseGap = 8;
constexpr size_t kSteppedStretch = 64;
}  // namespace

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size) {
  std::vector<NaluIndex> sequences;
  if (buffer == nullptr || buffer_size <= kNaluShortStartSequenceSize) return sequences;

  // Records the start code 00 00 01 at i (checked by the caller).
  auto add = [&](size_t i) {
    NaluIndex index = {i, i + kNaluShortStartSequenceSize, 0};
    if (index.start_offset > 0 && buffer[index.start_offset - 1] == 0) --index.start_offset;
    if (!sequences.empty()) {
      sequences.back().payload_size = index.start_offset - sequences.back().payload_start_offset;
    }
    sequences.push_back(index);
  };

  // A start code begins before `end` (its unit has at least one byte). Coded
  // data has about one 01 byte in 256 and a start code ends in one, so memchr
  // finds the candidates many bytes at a time; the scan's speed then does not
  // hang on where a tight byte loop lands in the binary.
  const size_t end = buffer_size - kNaluShortStartSequenceSize;
  size_t i = 0;
  while (i < end) {
    // The 01 of a start code at i or later, before `end`, lies in [i + 2, end + 2).
    const void* found = memchr(buffer + i + 2, 1, end - i);
    if (found == nullptr) break;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(found) - buffer);
    const size_t candidate = one - 2;
    if (one - (i + 2) < kDenseGap) {
      i = candidate;
      const size_t stop = end - i < kSteppedStretch ? end : i + kSteppedStretch;
      while (i < stop) {
        if (buffer[i + 2] > 1) {
          // Byte i + 2 cannot end a start code: none starts at i, i + 1 or i + 2.
          i += 3;
        } else if (buffer[i + 2] == 1 && buffer[i + 1] == 0 && buffer[i] == 0) {
          add(i);
          i += 3;
        } else {
          ++i;
        }
      }
      continue;
    }
    if (buffer[one - 1] == 0 && buffer[candidate] == 0) {
      add(candidate);
      i = one + 1;
    } else {
      i = candidate + 1;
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
