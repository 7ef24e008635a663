#include "media_engine2/webrtc/common_video/h264/sei_writer.h"

#include <vector>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"

namespace webrtc {
namespace H264 {
void AppendSeiNumber(size_t value, std::vector<uint8_t>* out) {
  while (value >= 0xFF) {
    out->push_back(0xFF);
    value -= 0xFF;
  }
  out->push_back(static_cast<uint8_t>(value));
}

size_t SeiWriter(uint8_t nal_header, uint32_t payload_type, const uint8_t* payload,
                 size_t payload_size, uint8_t trailing, rtc::Buffer* destination) {
  std::vector<uint8_t> raw;
  raw.reserve(payload_size + 8 + payload_size / 255);
  raw.push_back(nal_header);
  AppendSeiNumber(payload_type, &raw);
  AppendSeiNumber(payload_size, &raw);
  if (payload_size > 0) raw.insert(raw.end(), payload, payload + payload_size);
  raw.push_back(trailing);
  destination->Clear();
  WriteRbsp(raw.data(), raw.size(), destination);
  return destination->size();
}

}  // namespace H264
}  // namespace webrtc
