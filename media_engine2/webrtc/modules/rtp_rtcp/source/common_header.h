#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_COMMON_HEADER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_COMMON_HEADER_H_

// The parsed 4-byte common header of one RTCP packet inside a received
// buffer. Walking a compound packet:
//
//   rtcp::CommonHeader header;
//   for (const uint8_t* p = data; p < data + size; p = header.NextPacket()) {
//     if (!header.Parse(p, data + size - p)) break;  // discard the rest
//     switch (header.type()) { ... }
//   }
//
// The view points into the caller's buffer and copies nothing.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {
namespace rtcp {

class CommonHeader {
 public:
  static constexpr size_t kHeaderSizeBytes = 4;

  // Reads the header at `buffer` and checks it against the `size_bytes`
  // that remain from there. False (one warning line) when fewer than 4
  // bytes remain, the version is not 2, the packet runs past the buffer or
  // the padding is inconsistent; the view must not be used then.
  bool Parse(const uint8_t* buffer, size_t size_bytes) {
    // The usual packet (version 2, no padding, inside the buffer) is read
    // here; padding and every refusal take the full path.
    if (size_bytes >= kHeaderSizeBytes && (buffer[0] & 0xE0) == 0x80) {
      const uint32_t payload_size = uint32_t{ReadBigEndian16(buffer + 2)} * 4;
      if (size_bytes - kHeaderSizeBytes >= payload_size) {
        count_or_format_ = buffer[0] & 0x1F;
        packet_type_ = buffer[1];
        padding_size_ = 0;
        payload_size_ = payload_size;
        payload_ = buffer + kHeaderSizeBytes;
        return true;
      }
    }
    return ParseWithChecks(buffer, size_bytes);
  }

  uint8_t type() const { return packet_type_; }
  // The 5-bit field: count for SR, RR, SDES and BYE, subtype for APP.
  uint8_t count() const { return count_or_format_; }
  // The same field read as the feedback message type of RTPFB and PSFB.
  uint8_t fmt() const { return count_or_format_; }
  size_t payload_size_bytes() const { return payload_size_; }
  const uint8_t* payload() const { return payload_; }
  size_t padding_size() const { return padding_size_; }
  size_t packet_size() const { return kHeaderSizeBytes + payload_size_ + padding_size_; }
  // Where the next packet of a compound packet starts.
  const uint8_t* NextPacket() const { return payload_ + payload_size_ + padding_size_; }

 private:
  bool ParseWithChecks(const uint8_t* buffer, size_t size_bytes);

  uint8_t packet_type_ = 0;
  uint8_t count_or_format_ = 0;
  uint8_t padding_size_ = 0;
  uint32_t payload_size_ = 0;
  const uint8_t* payload_ = nullptr;
};

}  // namespace rtcp

// The name other parts of the engine use for the same reader.
using RtcpCommonHeader = rtcp::CommonHeader;

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_COMMON_HEADER_H_
