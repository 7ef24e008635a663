#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {
namespace rtcp {
namespace {

// Delta size (= status symbol) of a tick delta.
uint8_t DeltaSizeOf(int64_t delta_ticks) { return delta_ticks >= 0 && delta_ticks <= 0xFF ? 1 : 2; }

constexpr size_t kOneBitSymbols = 14;
constexpr size_t kTwoBitSymbols = 7;
// The payload bytes a vector chunk's deltas can take (14), and one more
// the two-byte read of the last can reach.
constexpr size_t kVectorReadAhead = 16;

// How many symbols an encoded chunk stands for: a run's length, 14 for a
// one-bit vector, 7 for a two-bit vector.
size_t SymbolCapacity(uint16_t chunk) {
  if ((chunk & 0x8000) == 0) return chunk & 0x1FFF;
  return (chunk & 0x4000) == 0 ? 14 : 7;
}

// Symbol `i` (below the capacity) of an encoded chunk.
uint8_t Symbol(uint16_t chunk, size_t i) {
  if ((chunk & 0x8000) == 0) return (chunk >> 13) & 0x03;
  if ((chunk & 0x4000) == 0) return (chunk >> (13 - i)) & 0x01;
  return (chunk >> 2 * (6 - i)) & 0x03;
}

// The parse's refusals, kept out of its loop.
[[gnu::noinline, gnu::cold]] void WarnInvalidSymbol(uint16_t seq_no) {
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "Invalid delta_size for seq_no " << seq_no;
}
[[gnu::noinline, gnu::cold]] void WarnOverflow() {
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "Buffer overflow while parsing packet.";
}

}  // namespace

// LastChunk

void TransportFeedback::LastChunk::Clear() {
  size_ = 0;
  all_same_ = true;
  has_large_delta_ = false;
}

bool TransportFeedback::LastChunk::CanAdd(uint8_t delta_size) const {
  if (size_ < kMaxTwoBitCapacity) return true;
  if (size_ < kMaxOneBitCapacity && !has_large_delta_ && delta_size != kLarge) return true;
  return size_ < kMaxRunLength && all_same_ && delta_sizes_[0] == delta_size;
}

void TransportFeedback::LastChunk::Add(uint8_t delta_size) {
  if (size_ < kMaxOneBitCapacity) delta_sizes_[size_] = delta_size;
  ++size_;
  all_same_ = all_same_ && delta_size == delta_sizes_[0];
  has_large_delta_ = has_large_delta_ || delta_size == kLarge;
}

uint16_t TransportFeedback::LastChunk::Emit() {
  if (all_same_) {
    const uint16_t chunk = EncodeRunLength();
    Clear();
    return chunk;
  }
  if (size_ == kMaxOneBitCapacity) {
    const uint16_t chunk = EncodeOneBit();
    Clear();
    return chunk;
  }
  RTC_DCHECK_GE(size_, kMaxTwoBitCapacity);
  const uint16_t chunk = EncodeTwoBit(kMaxTwoBitCapacity);
  // The symbols after the first seven start the next chunk.
  size_ -= kMaxTwoBitCapacity;
  std::copy(delta_sizes_.begin() + kMaxTwoBitCapacity,
            delta_sizes_.begin() + kMaxTwoBitCapacity + size_, delta_sizes_.begin());
  all_same_ = true;
  has_large_delta_ = false;
  for (size_t i = 0; i < size_; ++i) {
    all_same_ = all_same_ && delta_sizes_[i] == delta_sizes_[0];
    has_large_delta_ = has_large_delta_ || delta_sizes_[i] == kLarge;
  }
  return chunk;
}

uint16_t TransportFeedback::LastChunk::EncodeLast() const {
  RTC_DCHECK_GT(size_, 0);
  if (all_same_) return EncodeRunLength();
  if (size_ <= kMaxTwoBitCapacity) return EncodeTwoBit(size_);
  return EncodeOneBit();
}

// One-bit vector: 1 0, then 14 symbols (0 or 1), the first in bit 13.
uint16_t TransportFeedback::LastChunk::EncodeOneBit() const {
  RTC_DCHECK(!has_large_delta_);
  RTC_DCHECK_LE(size_, kMaxOneBitCapacity);
  uint16_t chunk = 0x8000;
  for (size_t i = 0; i < size_; ++i) {
    chunk = static_cast<uint16_t>(chunk | delta_sizes_[i] << (kMaxOneBitCapacity - 1 - i));
  }
  return chunk;
}

// Two-bit vector: 1 1, then 7 two-bit symbols, the first in bits 13-12.
uint16_t TransportFeedback::LastChunk::EncodeTwoBit(size_t size) const {
  RTC_DCHECK_LE(size, size_);
  RTC_DCHECK_LE(size, kMaxTwoBitCapacity);
  uint16_t chunk = 0xC000;
  for (size_t i = 0; i < size; ++i) {
    chunk = static_cast<uint16_t>(chunk | delta_sizes_[i] << 2 * (kMaxTwoBitCapacity - 1 - i));
  }
  return chunk;
}

// Run length: 0, the symbol in bits 14-13, the run in bits 12-0.
uint16_t TransportFeedback::LastChunk::EncodeRunLength() const {
  RTC_DCHECK(all_same_);
  RTC_DCHECK_LE(size_, kMaxRunLength);
  return static_cast<uint16_t>(delta_sizes_[0] << 13 | size_);
}

void TransportFeedback::LastChunk::Decode(uint16_t chunk, size_t max_size) {
  size_ = std::min(SymbolCapacity(chunk), max_size);
  for (size_t i = 0; i < size_ && i < kMaxOneBitCapacity; ++i) delta_sizes_[i] = Symbol(chunk, i);
  const bool run = (chunk & 0x8000) == 0;
  const bool two_bit = (chunk & 0xC000) == 0xC000;
  all_same_ = run;
  has_large_delta_ = run ? Symbol(chunk, 0) >= kLarge : two_bit;
}

// TransportFeedback

TransportFeedback::TransportFeedback() = default;
TransportFeedback::TransportFeedback(const TransportFeedback&) = default;
TransportFeedback& TransportFeedback::operator=(const TransportFeedback&) = default;
TransportFeedback::~TransportFeedback() = default;

void TransportFeedback::SetBase(uint16_t base_sequence, int64_t ref_timestamp_us) {
  RTC_DCHECK_EQ(num_seq_no_, 0);
  base_seq_no_ = base_sequence;
  base_time_ticks_ =
      static_cast<int32_t>((ref_timestamp_us % kTimeWrapPeriodUs) / kBaseScaleFactor);
  last_timestamp_us_ = GetBaseTimeUs();
}

bool TransportFeedback::AddReceivedPacket(uint16_t sequence_number, int64_t timestamp_us) {
  // Deltas are taken modulo the wrap of the base time, in 64 bits. Within
  // (-wrap, wrap / 2] the reduction leaves a delta as it is, so only a jump
  // of six days or more pays for the division.
  int64_t delta_full = timestamp_us - last_timestamp_us_;
  if (delta_full <= -kTimeWrapPeriodUs || delta_full > kTimeWrapPeriodUs / 2) {
    delta_full %= kTimeWrapPeriodUs;
    if (delta_full > kTimeWrapPeriodUs / 2) delta_full -= kTimeWrapPeriodUs;
  }
  delta_full += delta_full < 0 ? -(kDeltaScaleFactor / 2) : kDeltaScaleFactor / 2;
  delta_full /= kDeltaScaleFactor;

  const int16_t delta = static_cast<int16_t>(delta_full);
  if (delta != delta_full) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Delta value too large ( >= 2^16 ticks )";
    return false;
  }

  uint16_t next_seq_no = static_cast<uint16_t>(base_seq_no_ + num_seq_no_);
  if (sequence_number != next_seq_no) {
    const uint16_t last_seq_no = static_cast<uint16_t>(next_seq_no - 1);
    if (!IsNewerSequenceNumber(sequence_number, last_seq_no)) return false;
    for (; next_seq_no != sequence_number; ++next_seq_no) {
      if (!AddDeltaSize(0)) return false;
    }
  }

  const uint8_t delta_size = DeltaSizeOf(delta);
  if (!AddDeltaSize(delta_size)) return false;

  packets_.emplace_back(sequence_number, delta, delta_size);
  last_timestamp_us_ += delta * kDeltaScaleFactor;
  size_bytes_ += delta_size;
  return true;
}

void TransportFeedback::ReservePackets(size_t count) {
  packets_.reserve(std::min(count, kMaxReportedPackets));
}

bool TransportFeedback::AddDeltaSize(uint8_t delta_size) {
  if (num_seq_no_ == kMaxReportedPackets) return false;
  const size_t add_chunk_size = last_chunk_.Empty() ? kChunkSizeBytes : 0;
  if (size_bytes_ + delta_size + add_chunk_size > kMaxSizeBytes) return false;

  if (last_chunk_.CanAdd(delta_size)) {
    size_bytes_ += add_chunk_size;
    last_chunk_.Add(delta_size);
    ++num_seq_no_;
    return true;
  }
  if (size_bytes_ + delta_size + kChunkSizeBytes > kMaxSizeBytes) return false;

  encoded_chunks_.push_back(last_chunk_.Emit());
  size_bytes_ += kChunkSizeBytes;
  last_chunk_.Add(delta_size);
  ++num_seq_no_;
  return true;
}

void TransportFeedback::Clear() {
  num_seq_no_ = 0;
  last_timestamp_us_ = GetBaseTimeUs();
  packets_.clear();
  encoded_chunks_.clear();
  last_chunk_.Clear();
  size_bytes_ = kTransportFeedbackHeaderSizeBytes;
}

bool TransportFeedback::Parse(const CommonHeader& packet) {
  rtc::ScopedTraceEvent trace("webrtc", "TransportFeedback::Parse");
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kMinPayloadSizeBytes) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Buffer too small (" << payload_size
        << " bytes) to fit a FeedbackPacket. Minimum size = " << kMinPayloadSizeBytes;
    return false;
  }
  const uint8_t* const payload = packet.payload();
  ParseCommonFeedback(payload);
  base_seq_no_ = ReadBigEndian16(payload + 8);
  const uint16_t status_count = ReadBigEndian16(payload + 10);
  base_time_ticks_ = static_cast<int32_t>(ReadBigEndian24(payload + 12) << 8) >> 8;
  feedback_seq_ = payload[15];
  Clear();

  if (status_count == 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Empty feedback messages not allowed.";
    return false;
  }

  // The chunks, each of which must be in the payload: a run can stand for
  // thousands of symbols, so nothing is sized by the status count alone.
  // They are walked in place here and again for the deltas below.
  const size_t chunks_begin = 16;
  size_t index = chunks_begin;
  size_t decoded = 0;
  size_t last_chunk_limit = 0;
  while (decoded < status_count) {
    if (payload_size - index < kChunkSizeBytes) {
      WarnOverflow();
      Clear();
      return false;
    }
    const uint16_t chunk = ReadBigEndian16(payload + index);
    index += kChunkSizeBytes;
    last_chunk_limit = status_count - decoded;
    decoded += std::min(SymbolCapacity(chunk), last_chunk_limit);
  }
  const size_t chunks_end = index;
  // Each received packet has a symbol and at least one delta byte in the
  // payload, so the list is sized by both counts, plus one entry the
  // vectors below may write past the last packet. It is written through a
  // local pointer (its byte-sized fields could alias members otherwise) and
  // cut to what was read at the end.
  packets_.resize(std::min<size_t>(status_count, payload_size - index) + 1);
  ReceivedPacket* const out = packets_.data();
  size_t read = 0;
  int64_t delta_sum = 0;  // in ticks
  uint16_t seq_no = base_seq_no_;
  size_t left = status_count;
  for (size_t at = chunks_begin; at < chunks_end; at += kChunkSizeBytes) {
    const uint16_t chunk = ReadBigEndian16(payload + at);
    const size_t symbols = std::min(SymbolCapacity(chunk), left);
    left -= symbols;
    const size_t bytes_left = payload_size - index;
    const uint8_t* deltas = payload + index;
    if ((chunk & 0x8000) == 0) {
      // A run: no deltas, one byte each or two bytes each.
      const uint8_t delta_size = Symbol(chunk, 0);
      if (delta_size == 0 || symbols == 0) {
        seq_no = static_cast<uint16_t>(seq_no + symbols);
        continue;
      }
      // The sums of a chunk are kept apart from the message's total, so
      // that they stay in registers.
      int32_t sum = 0;
      if (delta_size == 1 && symbols <= bytes_left) {
        for (size_t i = 0; i < symbols; ++i) {
          out[read + i] = ReceivedPacket(static_cast<uint16_t>(seq_no + i), deltas[i], 1);
          sum += deltas[i];
        }
        delta_sum += sum;
        read += symbols;
        index += symbols;
        seq_no = static_cast<uint16_t>(seq_no + symbols);
        continue;
      }
      if (delta_size == 2 && 2 * symbols <= bytes_left) {
        for (size_t i = 0; i < symbols; ++i) {
          const auto delta = static_cast<int16_t>(ReadBigEndian16(deltas + 2 * i));
          out[read + i] = ReceivedPacket(static_cast<uint16_t>(seq_no + i), delta, 2);
          sum += delta;
        }
        delta_sum += sum;
        read += symbols;
        index += 2 * symbols;
        seq_no = static_cast<uint16_t>(seq_no + symbols);
        continue;
      }
    } else if (bytes_left >= kVectorReadAhead) {
      // A vector whose deltas, and the two bytes read ahead, are surely in
      // the payload. Without branches on the symbols: each is written at
      // `read` and kept when it is not 0.
      int32_t sum = 0;
      if ((chunk & 0x4000) == 0) {
        // One-bit: symbols from bit 13 down, 1 = a one-byte delta.
        for (size_t i = 0; i < symbols; ++i) {
          const unsigned received = (chunk >> (kOneBitSymbols - 1 - i)) & 0x01u;
          const uint8_t delta = *deltas;
          out[read] = ReceivedPacket(static_cast<uint16_t>(seq_no + i), delta, 1);
          read += received;
          sum += static_cast<int32_t>(delta * received);
          deltas += received;
        }
        delta_sum += sum;
        index = static_cast<size_t>(deltas - payload);
        seq_no = static_cast<uint16_t>(seq_no + symbols);
        continue;
      }
      // Two-bit: symbols from bits 13-12 down; a 3 goes to the walk below.
      const unsigned bits = chunk & 0x3FFFu & ~((1u << 2 * (kTwoBitSymbols - symbols)) - 1);
      if ((bits & bits >> 1 & 0x1555u) == 0) {
        for (size_t i = 0; i < symbols; ++i) {
          const unsigned symbol = (chunk >> 2 * (kTwoBitSymbols - 1 - i)) & 0x03u;
          // Both widths are read and one is picked, so that the mix of
          // widths costs no mispredicted branch.
          const auto wide = static_cast<int16_t>(ReadBigEndian16(deltas));
          const int16_t narrow = deltas[0];
          const int16_t delta = symbol == 2 ? wide : narrow;
          out[read] = ReceivedPacket(static_cast<uint16_t>(seq_no + i), delta,
                                     static_cast<uint8_t>(symbol));
          read += symbol != 0;
          sum += delta * static_cast<int32_t>(symbol != 0);
          deltas += symbol;
        }
        delta_sum += sum;
        index = static_cast<size_t>(deltas - payload);
        seq_no = static_cast<uint16_t>(seq_no + symbols);
        continue;
      }
    }
    // Near the end of the payload, or a chunk with an invalid symbol or
    // deltas past the payload: read symbol by symbol, so a warning names the
    // first packet at fault.
    for (size_t i = 0; i < symbols; ++i, ++seq_no) {
      const uint8_t delta_size = Symbol(chunk, (chunk & 0x8000) == 0 ? 0 : i);
      if (delta_size == 0) continue;
      if (delta_size == 3 || payload_size - index < delta_size) {
        if (delta_size == 3) {
          WarnInvalidSymbol(seq_no);
        } else {
          WarnOverflow();
        }
        Clear();
        return false;
      }
      const int16_t delta = delta_size == 1
                                ? int16_t{payload[index]}
                                : static_cast<int16_t>(ReadBigEndian16(payload + index));
      RTC_DCHECK_LT(read, packets_.size());
      out[read++] = ReceivedPacket(seq_no, delta, delta_size);
      delta_sum += delta;
      index += delta_size;
    }
  }
  RTC_DCHECK_LE(read, packets_.size());
  packets_.resize(read);
  last_timestamp_us_ += delta_sum * kDeltaScaleFactor;
  // Every chunk but the last is kept encoded; the last stays decoded in
  // last_chunk_.
  const size_t chunk_count = (chunks_end - chunks_begin) / kChunkSizeBytes;
  encoded_chunks_.resize(chunk_count - 1);
  for (size_t i = 0; i + 1 < chunk_count; ++i) {
    encoded_chunks_[i] = ReadBigEndian16(payload + chunks_begin + kChunkSizeBytes * i);
  }
  last_chunk_.Decode(ReadBigEndian16(payload + chunks_end - kChunkSizeBytes), last_chunk_limit);
  num_seq_no_ = status_count;
  size_bytes_ = CommonHeader::kHeaderSizeBytes + index;
  return true;
}

size_t TransportFeedback::BlockLength() const { return (size_bytes_ + 3) & ~size_t{3}; }

bool TransportFeedback::Create(uint8_t* packet, size_t* index, size_t max_length,
                               PacketReadyCallback callback) const {
  if (num_seq_no_ == 0) return false;
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();

  CreateHeader(kFeedbackMessageType, kPacketType, HeaderLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  WriteBigEndian16(packet + *index, base_seq_no_);
  WriteBigEndian16(packet + *index + 2, num_seq_no_);
  WriteBigEndian24(packet + *index + 4, static_cast<uint32_t>(base_time_ticks_));
  packet[*index + 7] = feedback_seq_;
  *index += 8;

  for (uint16_t chunk : encoded_chunks_) {
    WriteBigEndian16(packet + *index, chunk);
    *index += kChunkSizeBytes;
  }
  if (!last_chunk_.Empty()) {
    WriteBigEndian16(packet + *index, last_chunk_.EncodeLast());
    *index += kChunkSizeBytes;
  }
  for (const ReceivedPacket& received : packets_) {
    if (received.delta_size() == 1) {
      packet[*index] = static_cast<uint8_t>(received.delta_ticks());
    } else {
      WriteBigEndian16(packet + *index, static_cast<uint16_t>(received.delta_ticks()));
    }
    *index += received.delta_size();
  }
  // Zero bytes up to the whole words of BlockLength; the padding bit stays
  // clear.
  RTC_CHECK_LE(*index, index_end);
  memset(packet + *index, 0, index_end - *index);
  *index = index_end;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
