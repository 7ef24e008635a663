#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_COMMON_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_COMMON_H_

// NAL units of H.264 Annex B byte streams: start codes and emulation
// prevention. The input comes from peers: nothing here reads past a buffer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {
namespace H264 {

constexpr size_t kNaluLongStartSequenceSize = 4;
constexpr size_t kNaluShortStartSequenceSize = 3;
constexpr size_t kNaluTypeSize = 1;

enum NaluType : uint8_t {
  kSlice = 1,
  kIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAud = 9,
  kEndOfSequence = 10,
  kEndOfStream = 11,
  kFiller = 12,
  kPrefix = 14,
  kSliceExtension = 20,
  kSliceExtensionDepth = 21,
  kStapA = 24,
  kFuA = 28,
};

enum SliceType : uint8_t { kP = 0, kB = 1, kI = 2, kSp = 3, kSi = 4 };

struct NaluIndex {
  // The first byte of the start code (of 00 00 00 01 when a zero precedes
  // 00 00 01).
  size_t start_offset;
  // The NAL header byte.
  size_t payload_start_offset;
  // Up to the next start code, or to the end of the buffer.
  size_t payload_size;
};

std::vector<NaluIndex> FindNaluIndices(const uint8_t* buffer, size_t buffer_size);

inline NaluType ParseNaluType(uint8_t data) { return static_cast<NaluType>(data & 0x1F); }

// The bytes without emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t length);

// Appends `bytes` to `destination`, inserting an emulation-prevention byte
// before any byte of 3 or less that follows two zero bytes.
void WriteRbsp(const uint8_t* bytes, size_t length, rtc::Buffer* destination);

}  // namespace H264
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_COMMON_H_
