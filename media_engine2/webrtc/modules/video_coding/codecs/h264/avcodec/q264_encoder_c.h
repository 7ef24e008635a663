#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_Q264_ENCODER_C_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_Q264_ENCODER_C_H_

// A small C-style layer over the stock OpenH264 encoder: turns a layer
// configuration into encoder parameters, encodes one I420 picture into one
// contiguous Annex-B buffer, and wraps the options the layer encoder uses.
// Only OpenH264's public options are set; the frame index is kept here and the
// frame QP is read back from the encoded slices. A handle belongs to one layer
// encoder and is used on its thread only.

#include <cstddef>
#include <cstdint>

namespace webrtc {
namespace q264 {

// The first 29 fields of a layer configuration.
constexpr int kCreateFields = 29;
struct CreateParams {
  int32_t f[kCreateFields] = {};
  // The codec settings' entropy coding mode: 1 asks for CABAC, which only a
  // High-profile layer (field 0 is 100) may use; anything else is CAVLC.
  int32_t entropy_coding_mode = 0;
};
// Field indices (see the layer configuration of the Q264 encoder).
enum Field : int {
  kProfile = 0,
  kFeedback = 1,
  kKeyMode = 2,
  kUsage = 3,
  kMaxKbps = 6,
  kWidth = 7,
  kHeight = 8,
  kFrameRate = 9,      // float bits
  kMinFrameRate = 10,  // float bits
  kRcFrameRate = 11,   // float bits
  kMaxQp = 12,
  kMinQp = 13,
  kRcMode = 14,
  kComplexity = 19,
  kKeySeconds = 21,
  kParallel = 22,
  kSliceRequest = 24,
};
constexpr int32_t kKeyPeriodInSeconds = 257;
constexpr int32_t kUsageScreen = 513;

float FloatField(const CreateParams& params, int field);
void SetFloatField(CreateParams* params, int field, float value);

// The most slices (and threads) a picture of this size gets.
int SliceBound(int width, int height);

struct RawFrame {
  int stride[3] = {};
  const uint8_t* plane[3] = {};
  int width = 0;
  int height = 0;
  int64_t encode_start_ms = 0;
};

struct Handle;

// Null when the encoder cannot be created. `params` may be changed (a minimum
// frame rate above the frame rate is lowered to it).
Handle* Create(CreateParams* params);
int Destroy(Handle* handle);
// Encodes `frame` into `output` (of `capacity` bytes): the byte count, 0 when
// nothing was produced, -1 on failure or when the frame does not fit (nothing
// is written past the end).
int Encode(Handle* handle, const RawFrame& frame, uint8_t* output, size_t capacity);
// 1024/1025 -> 0 (low), 1026 -> 1, 1027/1028 -> 2; other requests unchanged.
int SetComplexity(Handle* handle, int request);
int MapComplexity(int request);
int SetFrameIndex(Handle* handle, int32_t index);
int GetFrameIndex(Handle* handle);
int SetKeySeconds(Handle* handle, float seconds);
int SetRates(Handle* handle, int kbps, float frame_rate);
int ForceKeyFrame(Handle* handle, bool key);
// 1 IDR, 2 I, other values non-key (5, mixed, answers 8).
int GetFrameType(Handle* handle);
// QP of the last encoded frame (from its slice headers), -1 when unknown.
int GetFrameQp(Handle* handle);
// The IDR period the encoder was last given, in frames (for tests).
int GetIdrPeriod(Handle* handle);

}  // namespace q264
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_Q264_ENCODER_C_H_
