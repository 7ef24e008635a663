#include "media_engine2/qovix/wrappers/frame_metadata_unit.h"

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/sei_writer.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

namespace {

// Reads a number coded as 0xff runs plus a final byte; false at the end of
// the buffer.
bool readSeiNumber(const std::vector<uint8_t>& bytes, size_t* position, size_t* value) {
  size_t total = 0;
  while (*position < bytes.size()) {
    const uint8_t byte = bytes[(*position)++];
    total += byte;
    if (byte != 0xff) {
      *value = total;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<uint8_t> buildFrameMetadataUnit(const uint8_t* metadata, size_t length) {
  rtc::Buffer escaped;
  H264::SeiWriter(kFrameMetadataNalHeader, kFrameMetadataPayloadType, metadata, length,
                  kFrameMetadataTrailingByte, &escaped);
  return std::vector<uint8_t>(escaped.data(), escaped.data() + escaped.size());
}

absl::optional<std::vector<uint8_t>> parseFrameMetadataUnit(const uint8_t* unit, size_t length) {
  if (unit == nullptr || length == 0) return absl::nullopt;
  const std::vector<uint8_t> bytes = H264::ParseRbsp(unit, length);
  if (bytes.empty()) return absl::nullopt;
  size_t position = 1;  // after the NAL header
  size_t payload_type = 0;
  if (!readSeiNumber(bytes, &position, &payload_type) ||
      payload_type != kFrameMetadataPayloadType) {
    return absl::nullopt;
  }
  size_t size = 0;
  if (!readSeiNumber(bytes, &position, &size)) return absl::nullopt;
  // The trailing byte must follow the payload inside the unit.
  if (size >= bytes.size() - position) return absl::nullopt;
  if (bytes[position + size] != kFrameMetadataTrailingByte) return absl::nullopt;
  return std::vector<uint8_t>(bytes.begin() + position, bytes.begin() + position + size);
}

absl::optional<FoundFrameMetadata> findFrameMetadata(const uint8_t* data, size_t length) {
  if (data == nullptr) return absl::nullopt;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(data, length)) {
    if (index.payload_size == 0) continue;
    const uint8_t* unit = data + index.payload_start_offset;
    if ((unit[0] & 0x1f) != kFrameMetadataNalHeader) continue;
    absl::optional<std::vector<uint8_t>> metadata =
        parseFrameMetadataUnit(unit, index.payload_size);
    if (metadata) {
      FoundFrameMetadata found;
      found.metadata = std::move(*metadata);
      found.unitSize = index.payload_size + 4;
      return found;
    }
  }
  return absl::nullopt;
}

}  // namespace webrtc
