#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {
namespace rtcp {
namespace {

constexpr size_t kHeaderLength = 4;

// SDES.
constexpr uint8_t kTerminatorTag = 0;
constexpr uint8_t kCnameTag = 1;
constexpr size_t kChunkBaseLength = 4 + 1 + 1;  // SSRC, item type, item length

// REMB: identifier (4), SSRC count (1), exponent and mantissa (3) after the
// common feedback, then the SSRCs (4 each).
constexpr size_t kRembBaseLength = 16;
constexpr uint32_t kRembIdentifier = 0x52454D42;  // 'R' 'E' 'M' 'B'

// Transport-wide feedback: common feedback, the fixed fields and one chunk.
constexpr size_t kFeedbackMinPayload = 8 + 8 + 2;

// How many symbols an encoded chunk stands for: a run's length, 14 for a
// one-bit vector, 7 for a two-bit vector.
size_t SymbolCapacity(unsigned chunk) {
  if ((chunk & 0x8000) == 0) return chunk & 0x1FFF;
  return (chunk & 0x4000) == 0 ? 14 : 7;
}

// The refusals, kept out of the loops.
[[gnu::noinline, gnu::cold]] void WarnInvalidSymbol(uint16_t seq_no) {
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "Invalid delta_size for seq_no " << seq_no;
}
[[gnu::noinline, gnu::cold]] void WarnOverflow() {
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "Buffer overflow while parsing packet.";
}

// The chunks of a message that holds a symbol 3 or whose deltas run past
// the payload, walked again in order, so that the warning names the first
// fault as a walk symbol by symbol would.
[[gnu::noinline, gnu::cold]] void WarnFirstFault(const uint8_t* payload, size_t payload_size,
                                                 size_t chunks_begin, size_t chunks_end) {
  size_t bytes_left = payload_size - chunks_end;
  uint16_t seq_no = ReadBigEndian16(payload + 8);
  size_t left = ReadBigEndian16(payload + 10);
  for (size_t at = chunks_begin; at < chunks_end; at += 2) {
    const unsigned chunk = ReadBigEndian16(payload + at);
    const size_t capacity = SymbolCapacity(chunk);
    const size_t symbols = capacity < left ? capacity : left;
    for (size_t i = 0; i < symbols; ++i) {
      unsigned symbol;
      if ((chunk & 0x8000) == 0) {
        symbol = (chunk >> 13) & 0x03;
      } else if ((chunk & 0x4000) == 0) {
        symbol = (chunk >> (13 - i)) & 0x01;
      } else {
        symbol = (chunk >> 2 * (6 - i)) & 0x03;
      }
      if (symbol == 3) {
        WarnInvalidSymbol(static_cast<uint16_t>(seq_no + i));
        return;
      }
      if (bytes_left < symbol) {
        WarnOverflow();
        return;
      }
      bytes_left -= symbol;
    }
    left -= symbols;
    seq_no = static_cast<uint16_t>(seq_no + symbols);
  }
  RTC_DCHECK(false) << "a fault was found before";
}

}  // namespace

namespace views_internal {

bool RefuseShortReport() {
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "Packet is too small to contain all the data.";
  return false;
}

bool RefuseShortNack(size_t payload_size) {
  RTC_LOG_RATE_LIMITED(LS_WARNING)
      << "Payload length " << payload_size << " is too small for a Nack.";
  return false;
}

}  // namespace views_internal

bool SdesView::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size % 4 != 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Invalid payload size " << payload_size
                                     << " bytes for a valid Sdes packet. Size should be "
                                        "multiple of 4 bytes";
  }
  const uint8_t* const payload_end = packet.payload() + payload_size;
  const uint8_t* looking_at = packet.payload();
  size_t count = 0;
  size_t block_length = kHeaderLength;
  RTC_DCHECK_LE(packet.count(), kMaxNumberOfChunks);  // a 5-bit field
  for (size_t i = 0; i < packet.count(); ++i) {
    // At least the SSRC, one item type and zero bytes up to 8.
    if (payload_end - looking_at < 8) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Not enough space left for chunk #" << (i + 1);
      return false;
    }
    Chunk chunk{ReadBigEndian32(looking_at), nullptr, 0};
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
        chunk.cname = reinterpret_cast<const char*>(looking_at);
        chunk.cname_length = item_length;
      }
      looking_at += item_length;
    }
    if (cname_found) {
      // SSRC, the CNAME item and 1 to 4 zero bytes up to a 32-bit boundary.
      const size_t unpadded = kChunkBaseLength + chunk.cname_length;
      block_length += unpadded + 4 - unpadded % 4;
      chunks_[count++] = chunk;
    } else {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "CNAME not found for ssrc " << chunk.ssrc;
    }
    // Zero bytes up to the next 32-bit boundary, counted from the end.
    looking_at += (payload_end - looking_at) % 4;
  }
  count_ = count;
  block_length_ = block_length;
  return true;
}

bool RembView::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kRembBaseLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload length " << payload_size << " is too small for Remb packet.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  if (ReadBigEndian32(payload + 8) != kRembIdentifier) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "REMB identifier not found, not a REMB packet.";
    return false;
  }
  const uint8_t number_of_ssrcs = payload[12];
  if (payload_size != kRembBaseLength + number_of_ssrcs * 4u) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload size " << payload_size << " does not match " << number_of_ssrcs << " ssrcs.";
    return false;
  }
  const uint8_t exponent = payload[13] >> 2;
  const uint64_t mantissa = (uint64_t{payload[13]} & 0x03) << 16 | ReadBigEndian16(payload + 14);
  const uint64_t bitrate_bps = mantissa << exponent;
  if ((bitrate_bps >> exponent) != mantissa) {
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "Invalid remb bitrate value : " << mantissa << "*2^" << static_cast<int>(exponent);
    return false;
  }
  payload_ = payload;
  bitrate_bps_ = bitrate_bps;
  return true;
}

bool TransportFeedbackView::Parse(const CommonHeader& packet) {
  rtc::ScopedTraceEvent trace("webrtc", "TransportFeedbackView::Parse");
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kFeedbackMinPayload) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Buffer too small (" << payload_size
        << " bytes) to fit a FeedbackPacket. Minimum size = " << kFeedbackMinPayload;
    return false;
  }
  const uint8_t* const payload = packet.payload();
  const size_t status_count = ReadBigEndian16(payload + 10);
  if (status_count == 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Empty feedback messages not allowed.";
    return false;
  }
  // The chunks, each of which must be in the payload: a run can stand for
  // thousands of symbols, so nothing is sized by the status count alone.
  // Each chunk adds the delta bytes its symbols call for; whether they are
  // all there (and no symbol is 3) is checked once the chunks end.
  size_t index = kChunksBegin;
  size_t decoded = 0;
  size_t delta_bytes = 0;
  size_t received = 0;
  bool invalid = false;
  while (decoded < status_count) {
    // Two full one-bit vectors in a row, the usual run of a busy stream,
    // are counted together.
    if (status_count - decoded >= 28 && payload_size - index >= 4) {
      const uint32_t pair = ReadBigEndian32(payload + index);
      if ((pair & 0xC000C000u) == 0x80008000u) {
        const size_t count =
            CountSetBits16((pair >> 16) & 0x3FFFu) + CountSetBits16(pair & 0x3FFFu);
        index += 4;
        decoded += 28;
        delta_bytes += count;
        received += count;
        continue;
      }
    }
    if (payload_size - index < 2) {
      WarnOverflow();
      return false;
    }
    const unsigned chunk = ReadBigEndian16(payload + index);
    index += 2;
    const size_t capacity = SymbolCapacity(chunk);
    const size_t symbols = capacity < status_count - decoded ? capacity : status_count - decoded;
    decoded += symbols;
    if ((chunk & 0x8000) == 0) {
      const unsigned size = (chunk >> 13) & 0x03;
      invalid |= size == 3 && symbols != 0;
      delta_bytes += size * symbols;
      received += size != 0 ? symbols : 0;
    } else if ((chunk & 0x4000) == 0) {
      const size_t count = CountSetBits16(chunk & 0x3FFFu & ~((1u << (14 - symbols)) - 1));
      delta_bytes += count;
      received += count;
    } else {
      const unsigned bits = chunk & 0x3FFFu & ~((1u << 2 * (7 - symbols)) - 1);
      invalid |= (bits & bits >> 1 & 0x1555u) != 0;
      delta_bytes += CountSetBits16(bits & 0x1555u) + 2 * CountSetBits16(bits & 0x2AAAu);
      received += CountSetBits16((bits | bits >> 1) & 0x1555u);
    }
  }
  const size_t chunks_end = index;
  if (invalid || delta_bytes > payload_size - chunks_end) {
    WarnFirstFault(payload, payload_size, kChunksBegin, chunks_end);
    return false;
  }
  payload_ = payload;
  payload_size_ = payload_size;
  chunks_end_ = chunks_end;
  received_count_ = received;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
