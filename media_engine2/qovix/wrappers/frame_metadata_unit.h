#ifndef MEDIA_ENGINE2_QOVIX_WRAPPERS_FRAME_METADATA_UNIT_H_
#define MEDIA_ENGINE2_QOVIX_WRAPPERS_FRAME_METADATA_UNIT_H_

// The frame metadata unit: an H.264 SEI NAL unit of payload type 101 that
// carries a frame's metadata bytes from the sender's encoder output to the
// receiver's decoder wrapper.
//
//   NAL header 6 | type 101 | size (0xff runs) | metadata | 0x80
//
// with emulation prevention over the whole unit. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"

namespace webrtc {

constexpr uint8_t kFrameMetadataNalHeader = 6;
constexpr uint32_t kFrameMetadataPayloadType = 101;
constexpr uint8_t kFrameMetadataTrailingByte = 0x80;

// The escaped NAL unit (no start code).
std::vector<uint8_t> buildFrameMetadataUnit(const uint8_t* metadata, size_t length);

// The metadata of one escaped NAL unit (header byte first); nothing when the
// unit is not a well-formed metadata unit.
absl::optional<std::vector<uint8_t>> parseFrameMetadataUnit(const uint8_t* unit, size_t length);

struct FoundFrameMetadata {
  std::vector<uint8_t> metadata;
  // The unit's bytes in the access unit, with a 4-byte start code.
  size_t unitSize = 0;
};
// The first metadata unit of an Annex-B access unit.
absl::optional<FoundFrameMetadata> findFrameMetadata(const uint8_t* data, size_t length);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_WRAPPERS_FRAME_METADATA_UNIT_H_
