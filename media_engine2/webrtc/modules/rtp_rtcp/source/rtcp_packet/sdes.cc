#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {
namespace {

constexpr uint8_t kTerminatorTag = 0;
constexpr uint8_t kCnameTag = 1;
constexpr size_t kChunkBaseLength = 4 + 1 + 1;  // SSRC, item type, item length

// SSRC, one CNAME item and 1 to 4 zero bytes up to a 32-bit boundary.
size_t ChunkLength(size_t cname_length) {
  const size_t unpadded = kChunkBaseLength + cname_length;
  return unpadded + 4 - unpadded % 4;
}

}  // namespace

Sdes::Sdes() = default;
Sdes::~Sdes() = default;

bool Sdes::AddCName(uint32_t ssrc, std::string cname) {
  if (chunks_.size() >= kMaxNumberOfChunks) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Max SDES chunks reached.";
    return false;
  }
  if (cname.size() > kMaxCnameLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "CNAME of " << cname.size() << " bytes is too long.";
    return false;
  }
  chunks_.push_back(Chunk{ssrc, std::move(cname)});
  block_length_ += ChunkLength(chunks_.back().cname.size());
  return true;
}

bool Sdes::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size % 4 != 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Invalid payload size " << payload_size
                                     << " bytes for a valid Sdes packet. Size should be "
                                        "multiple of 4 bytes";
  }
  const uint8_t* const payload_end = packet.payload() + payload_size;
  const uint8_t* looking_at = packet.payload();
  // The chunks are checked and noted first, and copied in only once the
  // whole packet is accepted: a refusal changes nothing, and a reused
  // object keeps the room of its list and texts.
  struct Found {
    uint32_t ssrc;
    const uint8_t* cname;
    size_t cname_length;
  };
  std::array<Found, kMaxNumberOfChunks> found;
  size_t found_count = 0;
  size_t block_length = kHeaderLength;
  RTC_DCHECK_LE(packet.count(), kMaxNumberOfChunks);  // a 5-bit field
  for (size_t i = 0; i < packet.count(); ++i) {
    // At least the SSRC, one item type and zero bytes up to 8.
    if (payload_end - looking_at < 8) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Not enough space left for chunk #" << (i + 1);
      return false;
    }
    Found chunk{ReadBigEndian32(looking_at), nullptr, 0};
    looking_at += 4;
    bool cname_found = false;
    uint8_t item_type;
    while ((item_type = *(looking_at++)) != kTerminatorTag) {
      if (looking_at >= payload_end) {
        RTC_LOG_RATE_LIMITED(LS_WARNING) << "Unexpected end of packet while reading chunk #"
                                         << (i + 1) << ". Expected to find size of the text.";
        return false;
      }
      const size_t item_length = *(looking_at++);
      // The text and at least one more byte: the next type or the end mark.
      if (static_cast<size_t>(payload_end - looking_at) < item_length + 1) {
        RTC_LOG_RATE_LIMITED(LS_WARNING)
            << "Unexpected end of packet while reading chunk #" << (i + 1)
            << ". Expected to find text of size " << item_length;
        return false;
      }
      if (item_type == kCnameTag) {
        if (cname_found) {
          RTC_LOG_RATE_LIMITED(LS_WARNING)
              << "Found extra CNAME for same ssrc in chunk #" << (i + 1);
          return false;
        }
        cname_found = true;
        chunk.cname = looking_at;
        chunk.cname_length = item_length;
      }
      looking_at += item_length;
    }
    if (cname_found) {
      block_length += ChunkLength(chunk.cname_length);
      found[found_count++] = chunk;
    } else {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "CNAME not found for ssrc " << chunk.ssrc;
    }
    // Zero bytes up to the next 32-bit boundary, counted from the end.
    looking_at += (payload_end - looking_at) % 4;
  }
  chunks_.resize(found_count);
  for (size_t i = 0; i < found_count; ++i) {
    chunks_[i].ssrc = found[i].ssrc;
    chunks_[i].cname.assign(reinterpret_cast<const char*>(found[i].cname), found[i].cname_length);
  }
  block_length_ = block_length;
  return true;
}

bool Sdes::Create(uint8_t* packet, size_t* index, size_t max_length,
                  PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(chunks_.size(), kPacketType, HeaderLength(), packet, index);
  for (const Chunk& chunk : chunks_) {
    WriteBigEndian32(packet + *index, chunk.ssrc);
    packet[*index + 4] = kCnameTag;
    packet[*index + 5] = static_cast<uint8_t>(chunk.cname.size());
    std::copy_n(chunk.cname.data(), chunk.cname.size(), packet + *index + kChunkBaseLength);
    const size_t written = kChunkBaseLength + chunk.cname.size();
    const size_t length = ChunkLength(chunk.cname.size());
    memset(packet + *index + written, 0, length - written);
    *index += length;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
