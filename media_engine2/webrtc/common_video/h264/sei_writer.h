#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SEI_WRITER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SEI_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {
namespace H264 {

// Payload type of the SEI message that carries a frame's metadata bytes.
constexpr uint32_t kMetadataSeiPayloadType = 101;

// Appends an SEI payload type or size: a 0xFF byte for each 255, then the rest.
void AppendSeiNumber(size_t value, std::vector<uint8_t>* out);

// Writes one SEI NAL unit holding one message into `destination` (replacing
// its contents): the NAL header byte, the payload type and payload size (each
// as 0xFF bytes followed by the remainder), the payload, then `trailing`
// (0x80: the RBSP stop bit), all with emulation-prevention bytes inserted.
// Returns the escaped length, without start code.
size_t SeiWriter(uint8_t nal_header, uint32_t payload_type, const uint8_t* payload,
                 size_t payload_size, uint8_t trailing, rtc::Buffer* destination);

}  // namespace H264
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SEI_WRITER_H_
