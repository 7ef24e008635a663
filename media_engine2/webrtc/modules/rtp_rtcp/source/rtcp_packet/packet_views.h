#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PACKET_VIEWS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PACKET_VIEWS_H_

// Read-in-place views of received RTCP packets: the same checks and
// refusals (with the same warnings) as the packet classes' Parse, but no
// list is filled and nothing is copied; fields are read from the packet's
// bytes when asked for. For the receive path, which looks at each field
// once:
//
//   rtcp::TransportFeedbackView feedback;
//   if (feedback.Parse(header)) {
//     feedback.ForEachReceivedPacket([&](uint16_t sequence, int16_t delta_ticks, uint8_t) {...});
//   }
//
// A view points into the buffer the CommonHeader was parsed from: it is
// valid while those bytes are, and only after a Parse that returned true.
// The packet classes (SenderReport, Sdes, Nack, ...) stay for code that
// keeps or writes packets.

#include <array>
#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace rtcp {

namespace views_internal {
// The warnings of the refusals below, out of the inlined checks; false.
bool RefuseShortReport();
bool RefuseShortNack(size_t payload_size);
// Block `i` of a report whose blocks start at `blocks`.
inline ReportBlock ReadReportBlock(const uint8_t* blocks, size_t i) {
  ReportBlock block;
  block.Parse(blocks + ReportBlock::kLength * i, ReportBlock::kLength);
  return block;
}
}  // namespace views_internal

// Sender report (PT 200).
class SenderReportView {
 public:
  static constexpr size_t kSenderBaseLength = 24;

  // False (a warning) when the payload cannot hold the blocks the header
  // counts. Bytes after the blocks are ignored.
  bool Parse(const CommonHeader& packet) {
    if (packet.payload_size_bytes() < kSenderBaseLength + ReportBlock::kLength * packet.count()) {
      return views_internal::RefuseShortReport();
    }
    payload_ = packet.payload();
    count_ = packet.count();
    return true;
  }

  uint32_t sender_ssrc() const { return ReadBigEndian32(payload_); }
  NtpTime ntp() const {
    return NtpTime{ReadBigEndian32(payload_ + 4), ReadBigEndian32(payload_ + 8)};
  }
  uint32_t rtp_timestamp() const { return ReadBigEndian32(payload_ + 12); }
  uint32_t sender_packet_count() const { return ReadBigEndian32(payload_ + 16); }
  uint32_t sender_octet_count() const { return ReadBigEndian32(payload_ + 20); }
  size_t report_block_count() const { return count_; }
  // Block `i` (below report_block_count()) read into a value.
  ReportBlock report_block(size_t i) const {
    return views_internal::ReadReportBlock(payload_ + kSenderBaseLength, i);
  }
  // Its source SSRC alone, as report_block(i).source_ssrc().
  uint32_t report_block_source_ssrc(size_t i) const {
    return ReadBigEndian32(payload_ + kSenderBaseLength + ReportBlock::kLength * i);
  }

 private:
  const uint8_t* payload_ = nullptr;
  size_t count_ = 0;
};

// Receiver report (PT 201).
class ReceiverReportView {
 public:
  static constexpr size_t kReceiverBaseLength = 4;

  // As SenderReportView::Parse.
  bool Parse(const CommonHeader& packet) {
    if (packet.payload_size_bytes() < kReceiverBaseLength + ReportBlock::kLength * packet.count()) {
      return views_internal::RefuseShortReport();
    }
    payload_ = packet.payload();
    count_ = packet.count();
    return true;
  }

  uint32_t sender_ssrc() const { return ReadBigEndian32(payload_); }
  size_t report_block_count() const { return count_; }
  ReportBlock report_block(size_t i) const {
    return views_internal::ReadReportBlock(payload_ + kReceiverBaseLength, i);
  }
  // Its source SSRC alone, as report_block(i).source_ssrc().
  uint32_t report_block_source_ssrc(size_t i) const {
    return ReadBigEndian32(payload_ + kReceiverBaseLength + ReportBlock::kLength * i);
  }

 private:
  const uint8_t* payload_ = nullptr;
  size_t count_ = 0;
};

// Source description (PT 202): the chunks that carry a CNAME.
class SdesView {
 public:
  static constexpr size_t kMaxNumberOfChunks = 0x1F;

  struct Chunk {
    uint32_t ssrc;
    const char* cname;  // in the packet, not terminated
    size_t cname_length;
  };

  // False (a warning) when a chunk runs past the payload or holds two
  // CNAMEs; a chunk without a CNAME is skipped with a warning.
  bool Parse(const CommonHeader& packet);

  size_t chunk_count() const { return count_; }
  const Chunk& chunk(size_t i) const { return chunks_[i]; }
  // The length of the packet the chunks would be written back as.
  size_t block_length() const { return block_length_; }

 private:
  std::array<Chunk, kMaxNumberOfChunks> chunks_;
  size_t count_ = 0;
  size_t block_length_ = 0;
};

// Generic NACK (RTPFB FMT 1).
class NackView {
 public:
  static constexpr size_t kCommonFeedbackLength = 8;
  static constexpr size_t kNackItemLength = 4;

  // False (a warning) below 12 payload bytes. A remainder of fewer than 4
  // bytes after the items is ignored.
  bool Parse(const CommonHeader& packet) {
    const size_t payload_size = packet.payload_size_bytes();
    if (payload_size < kCommonFeedbackLength + kNackItemLength) {
      return views_internal::RefuseShortNack(payload_size);
    }
    payload_ = packet.payload();
    count_ = (payload_size - kCommonFeedbackLength) / kNackItemLength;
    return true;
  }

  uint32_t sender_ssrc() const { return ReadBigEndian32(payload_); }
  uint32_t media_ssrc() const { return ReadBigEndian32(payload_ + 4); }
  size_t item_count() const { return count_; }
  uint16_t first_pid(size_t i) const { return ReadBigEndian16(item(i)); }
  uint16_t bitmask(size_t i) const { return ReadBigEndian16(item(i) + 2); }
  // Calls visit(uint16_t) with each lost number in packet order.
  template <typename Visit>
  void ForEachPacketId(Visit&& visit) const {
    for (size_t i = 0; i < count_; ++i) {
      const uint16_t first = first_pid(i);
      visit(first);
      // Set bits from the lowest up.
      for (unsigned mask = bitmask(i); mask != 0; mask &= mask - 1) {
        visit(static_cast<uint16_t>(first + __builtin_ctz(mask) + 1));
      }
    }
  }

 private:
  const uint8_t* item(size_t i) const { return payload_ + 8 + kNackItemLength * i; }

  const uint8_t* payload_ = nullptr;
  size_t count_ = 0;
};

// Receiver estimated maximum bitrate (PSFB FMT 15, "REMB").
class RembView {
 public:
  // False (a warning) when the payload is short, does not say "REMB", does
  // not match its SSRC count, or the bitrate does not fit 64 bits.
  bool Parse(const CommonHeader& packet);

  uint32_t sender_ssrc() const { return ReadBigEndian32(payload_); }
  uint64_t bitrate_bps() const { return bitrate_bps_; }
  size_t ssrc_count() const { return payload_[12]; }
  uint32_t ssrc(size_t i) const { return ReadBigEndian32(payload_ + 16 + 4 * i); }

 private:
  const uint8_t* payload_ = nullptr;
  uint64_t bitrate_bps_ = 0;
};

// Transport-wide congestion-control feedback (RTPFB FMT 15). Parse checks
// every chunk and that every delta is in the payload, so the walk below
// needs no check of its own.
class TransportFeedbackView {
 public:
  bool Parse(const CommonHeader& packet);

  uint32_t sender_ssrc() const { return ReadBigEndian32(payload_); }
  uint32_t media_ssrc() const { return ReadBigEndian32(payload_ + 4); }
  uint16_t GetBaseSequence() const { return ReadBigEndian16(payload_ + 8); }
  // The number of sequence numbers reported, received or not.
  uint16_t GetPacketStatusCount() const { return ReadBigEndian16(payload_ + 10); }
  int32_t GetBaseTimeTicks() const {
    return static_cast<int32_t>(ReadBigEndian24(payload_ + 12) << 8) >> 8;
  }
  // In 64 ms ticks, as TransportFeedback::GetBaseTimeUs.
  int64_t GetBaseTimeUs() const { return int64_t{GetBaseTimeTicks()} * 64000; }
  uint8_t GetFeedbackSequenceNumber() const { return payload_[15]; }
  // The number of packets reported received.
  size_t received_count() const { return received_count_; }
  // The feedback after the two SSRCs, as received: for a reader that keeps
  // or forwards the message whole.
  // Empty until a block has parsed.
  const uint8_t* fci() const { return payload_ != nullptr ? payload_ + 8 : nullptr; }
  size_t fci_size() const { return payload_ != nullptr ? payload_size_ - 8 : 0; }

  // Calls visit(uint16_t sequence_number, int16_t delta_ticks, uint8_t
  // delta_size) for each received packet in order; delta_size is the
  // delta's width on the wire (1 or 2).
  template <typename Visit>
  void ForEachReceivedPacket(Visit&& visit) const;

 private:
  static constexpr size_t kChunksBegin = 16;

  const uint8_t* payload_ = nullptr;
  size_t payload_size_ = 0;
  size_t chunks_end_ = 0;  // payload offset after the last chunk
  size_t received_count_ = 0;
};

template <typename Visit>
void TransportFeedbackView::ForEachReceivedPacket(Visit&& visit) const {
  const uint8_t* deltas = payload_ + chunks_end_;
  const uint8_t* const payload_end = payload_ + payload_size_;
  uint16_t seq_no = GetBaseSequence();
  size_t left = GetPacketStatusCount();
  for (size_t at = kChunksBegin; at < chunks_end_; at += 2) {
    const unsigned chunk = ReadBigEndian16(payload_ + at);
    if ((chunk & 0x8000) == 0) {
      // A run: no deltas, or one or two bytes each.
      const size_t run = chunk & 0x1FFF;
      const size_t symbols = run < left ? run : left;
      const unsigned size = (chunk >> 13) & 0x03;
      if (size == 1) {
        for (size_t i = 0; i < symbols; ++i) {
          visit(static_cast<uint16_t>(seq_no + i), static_cast<int16_t>(deltas[i]), uint8_t{1});
        }
      } else if (size == 2) {
        for (size_t i = 0; i < symbols; ++i) {
          visit(static_cast<uint16_t>(seq_no + i),
                static_cast<int16_t>(ReadBigEndian16(deltas + 2 * i)), uint8_t{2});
        }
      }
      deltas += size * symbols;
      seq_no = static_cast<uint16_t>(seq_no + symbols);
      left -= symbols;
    } else if ((chunk & 0x4000) == 0) {
      // One-bit vector: symbols from bit 13 down, 1 = a one-byte delta.
      // Reversed, symbol i is bit i: the received ones are then visited in
      // order by clearing the lowest set bit, with no branch per symbol.
      const size_t symbols = left < 14 ? left : 14;
      unsigned received = chunk & 0x3FFFu;
      received = ((received >> 1) & 0x5555u) | ((received & 0x5555u) << 1);
      received = ((received >> 2) & 0x3333u) | ((received & 0x3333u) << 2);
      received = ((received >> 4) & 0x0F0Fu) | ((received & 0x0F0Fu) << 4);
      received = ((received >> 8) & 0x00FFu) | ((received & 0x00FFu) << 8);
      received = (received >> 2) & ((1u << symbols) - 1);
      for (; received != 0; received &= received - 1) {
        const auto i = static_cast<unsigned>(__builtin_ctz(received));
        visit(static_cast<uint16_t>(seq_no + i), static_cast<int16_t>(*deltas), uint8_t{1});
        ++deltas;
      }
      seq_no = static_cast<uint16_t>(seq_no + symbols);
      left -= symbols;
    } else {
      // Two-bit vector: symbols from bits 13-12 down (Parse refused a 3).
      // While two bytes remain, both widths are read and one is picked, so
      // that a mix of widths costs no mispredicted branch.
      const size_t symbols = left < 7 ? left : 7;
      for (size_t i = 0; i < symbols; ++i) {
        const unsigned symbol = (chunk >> 2 * (6 - i)) & 0x03;
        if (symbol == 0) continue;
        const int16_t narrow = *deltas;
        const int16_t delta =
            deltas + 2 <= payload_end
                ? (symbol == 2 ? static_cast<int16_t>(ReadBigEndian16(deltas)) : narrow)
                : narrow;  // the last byte: only a one-byte delta fits
        visit(static_cast<uint16_t>(seq_no + i), delta, static_cast<uint8_t>(symbol));
        deltas += symbol;
      }
      seq_no = static_cast<uint16_t>(seq_no + symbols);
      left -= symbols;
    }
  }
}

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PACKET_VIEWS_H_
