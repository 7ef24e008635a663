#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_PAYLOAD_TYPE_MAPS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_PAYLOAD_TYPE_MAPS_H_

// Conversions between the SDK's video codec numbers (1 VP8, 2 H.264, 3 H.265,
// 5 VP9, 6 the sixth codec type), the media engine's codec types
// (webrtc::VideoCodecType) and RTP payload types, and between frame-type
// numberings. Fixed tables, read-only after load: any thread, no locking.
// An absent key gives the table's default (never inserted).

#include <cstdint>

namespace qovix {
namespace rtc {

// 107 when absent.
int32_t payloadTypeForCodec(int32_t sdk_codec);
// 2 (H.264) when absent. Payload type 116 (RED) is absent: callers look up
// the payload type it wraps.
int32_t codecForPayloadType(int32_t payload_type);
// Frame type of an encoded image to the engine's (0 empty, 3 key, 4 delta;
// the SDK's 6 is a delta frame); 0 when absent.
int32_t imageFrameType(int32_t frame_type);
// Frame type of an externally supplied encoded frame; 0 when absent.
int32_t sourceFrameType(int32_t frame_type);
// 3 (H.264) when absent.
int32_t engineCodecType(int32_t sdk_codec);
// The reverse of engineCodecType: the first SDK codec in key order whose
// engine type is `engine_codec`; 2 when none.
int32_t sdkCodecType(int32_t engine_codec);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_PAYLOAD_TYPE_MAPS_H_
