#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {
namespace {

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
  // The view checks the whole packet first, so a refusal changes nothing,
  // and a reused object keeps the room of its list and texts.
  SdesView view;
  if (!view.Parse(packet)) return false;
  chunks_.resize(view.chunk_count());
  for (size_t i = 0; i < view.chunk_count(); ++i) {
    const SdesView::Chunk& chunk = view.chunk(i);
    chunks_[i].ssrc = chunk.ssrc;
    chunks_[i].cname.assign(chunk.cname, chunk.cname_length);
  }
  block_length_ = view.block_length();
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
