#include "media_engine2/qovix/modules/audio_coding/neteq/packet_buffer.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

namespace webrtc {

namespace {

bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  if (a - b == 0x80000000u) return a > b;
  return a != b && static_cast<int32_t>(a - b) > 0;
}

void LogPacketDiscarded(int codec_level, StatisticsCalculator* stats) {
  RTC_CHECK(stats);
  if (codec_level > 0) {
    stats->SecondaryPacketsDiscarded(1);
  } else {
    stats->PacketsDiscarded(1);
  }
}

// The sample rate of a payload type's entry (0 when there is none).
int EntrySampleRate(const DecoderDatabase& decoder_database, uint8_t payload_type) {
  const DecoderDatabase::DecoderInfo* info = decoder_database.GetDecoderInfo(payload_type);
  return info ? info->SampleRateHz() : 0;
}

}  // namespace

NetEqPacketBuffer::NetEqPacketBuffer(size_t max_number_of_packets, const TickTimer* tick_timer)
    : max_number_of_packets_(max_number_of_packets), tick_timer_(tick_timer) {}

NetEqPacketBuffer::~NetEqPacketBuffer() = default;

void NetEqPacketBuffer::Flush() {
  slots_.clear();
  free_slots_.clear();
  order_.clear();
  head_ = 0;
}

uint32_t NetEqPacketBuffer::PopFront() {
  const uint32_t slot = order_[head_++].slot;
  if (head_ == order_.size()) {
    order_.clear();
    head_ = 0;
  }
  return slot;
}

void NetEqPacketBuffer::ReleaseSlot(uint32_t slot) {
  slots_[slot] = Packet();
  free_slots_.push_back(slot);
}

template <typename Predicate>
void NetEqPacketBuffer::DiscardIf(Predicate matches, StatisticsCalculator* stats) {
  auto kept_end = std::remove_if(order_.begin() + static_cast<std::ptrdiff_t>(head_), order_.end(),
                                 [&](const Entry& entry) {
                                   const Packet& packet = slots_[entry.slot];
                                   if (!matches(packet)) return false;
                                   LogPacketDiscarded(packet.priority.codec_level, stats);
                                   ReleaseSlot(entry.slot);
                                   return true;
                                 });
  order_.erase(kept_end, order_.end());
  if (Size() == 0) {
    order_.clear();
    head_ = 0;
  }
}

size_t NetEqPacketBuffer::OpenGap(const Packet& packet) {
  // Taken entries at the front make room before the array would grow, so
  // it stays within twice the most packets the buffer has held.
  if (head_ > 0 && order_.size() == order_.capacity()) {
    order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  order_.emplace_back();
  // From the back, where new packets usually belong, each entry the packet
  // comes before moves up one place. Packet order compares timestamps
  // first; only equal ones need the packet itself.
  const uint32_t timestamp = packet.timestamp;
  Entry* const first = order_.data() + head_;
  Entry* gap = order_.data() + order_.size() - 1;
  while (gap != first) {
    // The entry's timestamp is ahead of the packet's when the wrapped
    // difference is in [1, 2^31 - 2].
    const Entry previous = gap[-1];
    const uint32_t difference = previous.timestamp - timestamp;
    if (difference - 1u >= 0x7FFFFFFEu && (difference != 0 || !(packet < slots_[previous.slot]))) {
      break;
    }
    *gap = previous;
    --gap;
  }
  return static_cast<size_t>(gap - first);
}

void NetEqPacketBuffer::CloseGap(size_t pos) {
  Entry* const gap = order_.data() + head_ + pos;
  std::copy(gap + 1, order_.data() + order_.size(), gap);
  order_.pop_back();
}

int NetEqPacketBuffer::InsertPacket(Packet&& packet, StatisticsCalculator* stats,
                                    const DecoderDatabase& decoder_database) {
  RTC_CHECK(stats);
  if (packet.empty()) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "InsertPacket invalid packet";
    return kInvalidPacket;
  }
  packet.waiting_time = tick_timer_->GetNewStopwatch();

  int return_val = kOK;
  if (Size() >= max_number_of_packets_) {
    Flush();
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Packet buffer flushed";
    return_val = kFlushed;
  }

  const uint32_t timestamp = packet.timestamp;
  const size_t pos = OpenGap(packet);
  Entry* const entries = order_.data() + head_;
  if (pos > 0 && timestamp == entries[pos - 1].timestamp) {
    CloseGap(pos);
    if (packet.payload_type != kSplitPayloadType ||
        !JoinSplitPacket(&packet, &At(pos - 1), decoder_database)) {
      LogPacketDiscarded(packet.priority.codec_level, stats);
      return return_val;
    }
    return kJoinedSplitPacket;
  }
  if (pos + 1 < Size() && timestamp == entries[pos + 1].timestamp) {
    // The waiting copy sorts after the new one: the new one takes its place.
    CloseGap(pos);
    Packet& waiting = At(pos);
    LogPacketDiscarded(waiting.priority.codec_level, stats);
    waiting = std::move(packet);
    return return_val;
  }

  uint32_t slot;
  if (free_slots_.empty()) {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.push_back(std::move(packet));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slots_[slot] = std::move(packet);
  }
  entries[pos] = Entry{timestamp, slot};
  return return_val;
}

bool NetEqPacketBuffer::JoinSplitPacket(Packet* packet, Packet* existing,
                                        const DecoderDatabase& decoder_database) {
  // Each part: byte 0 the frame's total content length, byte 1 the length of
  // the marked part (or 0), then its content. The marked part goes last.
  const size_t new_size = packet->payload.size();
  const size_t old_size = existing->payload.size();
  if (new_size < 2 || old_size < 2 || (new_size - 2) + (old_size - 2) > 255) {
    ++malformed_split_packets_;
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Split packet of payload type 80 discarded: parts of "
                                     << new_size << " and " << old_size << " bytes";
    return false;
  }
  const uint8_t* new_content = packet->payload.data() + 2;
  const uint8_t* old_content = existing->payload.data() + 2;
  const size_t n_new = new_size - 2;
  const size_t n_old = old_size - 2;
  const bool new_is_marked = n_new > 0 && (new_content[0] & 0x80) != 0;

  std::vector<uint8_t> joined;
  joined.reserve(2 + n_new + n_old);
  joined.push_back(static_cast<uint8_t>(n_new + n_old));
  joined.push_back(static_cast<uint8_t>(new_is_marked ? n_new : n_old));
  Packet result;
  if (new_is_marked) {
    joined.insert(joined.end(), old_content, old_content + n_old);
    joined.insert(joined.end(), new_content, new_content + n_new);
    result.sequence_number = existing->sequence_number;
    result.timestamp = existing->timestamp;
  } else {
    joined.insert(joined.end(), new_content, new_content + n_new);
    joined.insert(joined.end(), old_content, old_content + n_old);
    result.sequence_number = packet->sequence_number;
    result.timestamp = packet->timestamp;
  }
  result.payload_type = kSplitPayloadType;
  result.priority = existing->priority;
  result.payload.SetData(joined.data(), static_cast<size_t>(joined[0]) + 2);
  result.waiting_time = tick_timer_->GetNewStopwatch();

  AudioDecoder* decoder = decoder_database.GetDecoder(kSplitPayloadType);
  if (decoder) {
    rtc::Buffer copy(result.payload.data(), result.payload.size());
    std::vector<AudioPayloadPart> parts = decoder->ParsePayload(std::move(copy), result.timestamp);
    if (!parts.empty()) result.frame = std::move(parts.front().frame);
  }
  *existing = std::move(result);
  return true;
}

int NetEqPacketBuffer::InsertPacketList(PacketList* packet_list,
                                        const DecoderDatabase& decoder_database,
                                        absl::optional<uint8_t>* current_rtp_payload_type,
                                        absl::optional<uint8_t>* current_cng_rtp_payload_type,
                                        StatisticsCalculator* stats) {
  RTC_CHECK(stats);
  bool flushed = false;
  while (!packet_list->empty()) {
    Packet& packet = packet_list->front();
    if (decoder_database.IsComfortNoise(packet.payload_type)) {
      if (*current_cng_rtp_payload_type && **current_cng_rtp_payload_type != packet.payload_type) {
        *current_rtp_payload_type = absl::nullopt;
        Flush();
        flushed = true;
      }
      *current_cng_rtp_payload_type = packet.payload_type;
    } else if (!decoder_database.IsDtmf(packet.payload_type)) {
      const bool rate_differs =
          *current_cng_rtp_payload_type &&
          (EntrySampleRate(decoder_database, packet.payload_type) == 0 ||
           EntrySampleRate(decoder_database, **current_cng_rtp_payload_type) == 0 ||
           EntrySampleRate(decoder_database, packet.payload_type) !=
               EntrySampleRate(decoder_database, **current_cng_rtp_payload_type));
      if ((*current_rtp_payload_type && **current_rtp_payload_type != packet.payload_type) ||
          rate_differs) {
        *current_cng_rtp_payload_type = absl::nullopt;
        Flush();
        flushed = true;
      }
      *current_rtp_payload_type = packet.payload_type;
    }
    Packet moved = std::move(packet);
    packet_list->pop_front();
    const int return_val = InsertPacket(std::move(moved), stats, decoder_database);
    if (return_val == kFlushed) {
      flushed = true;
    } else if (return_val == kJoinedSplitPacket) {
      return kJoinedSplitPacket;
    } else if (return_val != kOK) {
      packet_list->clear();
      return return_val;
    }
  }
  return flushed ? kFlushed : kOK;
}

int NetEqPacketBuffer::NextTimestamp(uint32_t* next_timestamp) const {
  if (Size() == 0) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  *next_timestamp = At(0).timestamp;
  return kOK;
}

int NetEqPacketBuffer::NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const {
  if (Size() == 0) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  for (size_t i = 0; i < Size(); ++i) {
    if (At(i).timestamp >= timestamp) {
      *next_timestamp = At(i).timestamp;
      return kOK;
    }
  }
  return kNotFound;
}

const Packet* NetEqPacketBuffer::PeekNextPacket() const { return Size() == 0 ? nullptr : &At(0); }

absl::optional<Packet> NetEqPacketBuffer::GetNextPacket() {
  if (Size() == 0) return absl::nullopt;
  const uint32_t slot = PopFront();
  free_slots_.push_back(slot);
  return absl::optional<Packet>(std::move(slots_[slot]));
}

int NetEqPacketBuffer::DiscardNextPacket(StatisticsCalculator* stats) {
  if (Size() == 0) return kBufferEmpty;
  LogPacketDiscarded(At(0).priority.codec_level, stats);
  ReleaseSlot(PopFront());
  return kOK;
}

bool NetEqPacketBuffer::IsObsoleteTimestamp(uint32_t timestamp, uint32_t timestamp_limit,
                                            uint32_t horizon_samples) {
  return IsNewerTimestamp(timestamp_limit, timestamp) &&
         (horizon_samples == 0 || IsNewerTimestamp(timestamp, timestamp_limit - horizon_samples));
}

void NetEqPacketBuffer::DiscardOldPackets(uint32_t timestamp_limit, uint32_t horizon_samples,
                                          StatisticsCalculator* stats) {
  DiscardIf(
      [&](const Packet& p) {
        return timestamp_limit != p.timestamp &&
               IsObsoleteTimestamp(p.timestamp, timestamp_limit, horizon_samples);
      },
      stats);
}

void NetEqPacketBuffer::DiscardAllOldPackets(uint32_t timestamp_limit,
                                             StatisticsCalculator* stats) {
  DiscardOldPackets(timestamp_limit, 0, stats);
}

void NetEqPacketBuffer::DiscardPacketsWithPayloadType(uint8_t payload_type,
                                                      StatisticsCalculator* stats) {
  DiscardIf([&](const Packet& p) { return p.payload_type == payload_type; }, stats);
}

size_t NetEqPacketBuffer::NumPacketsInBuffer() const { return Size(); }

size_t NetEqPacketBuffer::NumSamplesInBuffer(size_t last_decoded_length) const {
  size_t num_samples = 0;
  size_t last_duration = last_decoded_length;
  for (size_t i = 0; i < Size(); ++i) {
    const Packet& packet = At(i);
    if (packet.frame) {
      // Forward-error-correction copies of frames also waiting as primaries.
      if (packet.priority != Packet::Priority(0, 0)) continue;
      const size_t duration = packet.frame->Duration();
      if (duration > 0) last_duration = duration;
    }
    num_samples += last_duration;
  }
  return num_samples;
}

bool NetEqPacketBuffer::ContainsDtxOrCngPacket(const DecoderDatabase* decoder_database) const {
  RTC_CHECK(decoder_database);
  for (size_t i = 0; i < Size(); ++i) {
    const Packet& packet = At(i);
    if ((packet.frame && packet.frame->IsDtx()) ||
        decoder_database->IsComfortNoise(packet.payload_type)) {
      return true;
    }
  }
  return false;
}

void NetEqPacketBuffer::BufferStat(int* num_packets, int* max_num_packets) const {
  *num_packets = static_cast<int>(Size());
  *max_num_packets = static_cast<int>(max_number_of_packets_);
}

}  // namespace webrtc
