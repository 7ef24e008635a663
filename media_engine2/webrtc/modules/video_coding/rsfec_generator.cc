#include "media_engine2/webrtc/modules/video_coding/rsfec_generator.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr size_t kLengthPrefixSize = 2;
constexpr int kMaxLevelWithMinimum = 3;

// Payload types whose slot holds the payload without its first byte and no
// length.
bool IsUnprefixedPayloadType(uint8_t payload_type) {
  return payload_type == 126 || payload_type == 127;
}

}  // namespace

RsfecGenerator::RsfecGenerator() = default;
RsfecGenerator::~RsfecGenerator() = default;

void RsfecGenerator::SetFecParameters(const FecProtectionParams& params, int minimum_level) {
  const int rate = params.fec_rate;
  const int per_parity = rate < 3 ? 0 : 256 / (rate - 2);
  const int cap = std::min(minimum_level, kMaxLevelWithMinimum);
  level_ = (minimum_level <= 0 || (per_parity >= 1 && per_parity <= cap)) ? per_parity : cap;
}

int RsfecGenerator::NumFecPackets(int num_media_packets) const {
  return RsfecEncoder::ParityCount(num_media_packets, level_);
}

int RsfecGenerator::AddMediaPacket(const RtpPacketToSend& packet) {
  const int index = packet.packet_index();
  const auto payload = packet.payload();
  const bool unprefixed = IsUnprefixedPayloadType(packet.PayloadType());
  const size_t length =
      unprefixed ? (payload.empty() ? 0 : payload.size() - 1) : payload.size() + kLengthPrefixSize;
  uint8_t* slot = index >= 0 ? encoder_.Row(static_cast<unsigned>(index)) : nullptr;
  // There is no slot past 254, and a payload that overflows its slot would
  // corrupt the next one.
  if (slot == nullptr || length > static_cast<size_t>(kRsfecRowSize)) {
    if (!frame_refused_) {
      RTC_LOG(LS_WARNING) << "Media packet " << packet.SequenceNumber() << " (index " << index
                          << ", " << length << " bytes) does not fit an RS-FEC slot; the frame "
                          << "goes out without RS-FEC.";
    }
    frame_refused_ = true;
  } else {
    memset(slot, 0, kRsfecRowSize);
    if (unprefixed) {
      if (length > 0) memcpy(slot, payload.data() + 1, length);
    } else {
      slot[0] = static_cast<uint8_t>(payload.size() & 0xFF);
      slot[1] = static_cast<uint8_t>(payload.size() >> 8);
      memcpy(slot + kLengthPrefixSize, payload.data(), payload.size());
    }
    filled_.set(static_cast<size_t>(index));
    max_length_ = std::max(max_length_, static_cast<int>(length));
  }
  frame_complete_ = packet.Marker();
  if (num_media_packets_ == 0) num_media_packets_ = packet.packets_in_frame();
  return 0;
}

std::vector<RsfecGenerator::FecBlock> RsfecGenerator::GetFecPackets() {
  std::vector<FecBlock> blocks;
  const int k = RsfecEncoder::ParityCount(num_media_packets_, level_);
  num_fec_packets_ = k;
  if (k == 0 || !frame_complete_) return blocks;
  const int n = num_media_packets_;
  bool complete = !frame_refused_ && n > 0 && n + k <= kRsfecRows;
  for (int i = 0; complete && i < n; ++i) complete = filled_.test(static_cast<size_t>(i));
  // A slot not laid in this frame holds an older frame's bytes: parity over
  // it would rebuild wrong packets.
  if (complete && encoder_.EncodeRows(n, k, max_length_, 0) == max_length_) {
    for (int i = 0; i < k; ++i) {
      blocks.push_back(
          {encoder_.Row(static_cast<unsigned>(n + i)), static_cast<size_t>(max_length_)});
    }
  }
  ResetState();
  return blocks;
}

void RsfecGenerator::ResetState() {
  frame_complete_ = false;
  level_ = 0;
  num_fec_packets_ = 0;
  max_length_ = 0;
  num_media_packets_ = 0;
  filled_.reset();
  frame_refused_ = false;
}

}  // namespace webrtc
