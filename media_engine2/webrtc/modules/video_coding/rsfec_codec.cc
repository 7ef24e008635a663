#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/modules/video_coding/packet.h"

namespace webrtc {

namespace {

constexpr size_t kBlockBytes = static_cast<size_t>(kRsfecRows) * kRsfecRowSize;
constexpr int kLengthPrefix = 2;
constexpr int kMaxLevel = 9;
constexpr int kLevelDivisor[kMaxLevel + 1] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 20};

// Parity rows at one level: k / D when that divides, else about k * f / 256.
int ParityAtLevel(int k, int level, int factor) {
  if (k % kLevelDivisor[level] == 0) return k / kLevelDivisor[level];
  const int count = (k * factor + 128) >> 8;
  return count == 0 ? 1 : count;
}

}  // namespace

RsfecCodec::RsfecCodec() = default;
RsfecCodec::~RsfecCodec() = default;

void RsfecCodec::GenPoly(int nroots) { code_.genPoly(nroots); }

void RsfecCodec::Encode(const uint8_t* data, uint8_t* parity, int nroots) {
  code_.encode(data, parity, nroots);
}

int RsfecCodec::Decode(uint8_t* block, const int* erasures, int count, int k, int nroots) {
  return qovix::rs::ByteCode::decode(block, erasures, count, k, nroots);
}

RsfecEncoder::RsfecEncoder() : block_(new (std::nothrow) uint8_t[kBlockBytes]) {
  if (!block_) return;
  for (int i = 0; i < kRsfecRows; ++i) rows_[i] = block_.get() + i * kRsfecRowSize;
}

RsfecEncoder::~RsfecEncoder() = default;

int RsfecEncoder::ParityCount(int k, int level) {
  if (level < 1 || level > kMaxLevel || k < 0) return 0;
  int factor = level == 1 ? 255 : level == 2 ? 128 : 86;
  int count = ParityAtLevel(k, level, factor);
  for (int next = level + 1; k + count > qovix::rs::kNn && next <= kMaxLevel; ++next) {
    factor = next == 2 ? 128 : next == 3 ? 86 : 256 / next;
    count = ParityAtLevel(k, next, factor);
  }
  return k + count <= qovix::rs::kNn ? count : 0;
}

uint8_t* RsfecEncoder::Row(unsigned i) {
  return i < static_cast<unsigned>(kRsfecRows) ? rows_[i] : nullptr;
}

int RsfecEncoder::EncodeRows(int k, int m, int length, int offset) {
  if (offset < 0 || length > kRsfecRowSize - offset || m > k || !block_) return -1;
  if (k < 1 || m < 0 || k + m > qovix::rs::kNn) return -1;
  if (length <= 0 || m == 0) return length;
  // The column-by-column division by g(x) is linear: each parity row is a
  // fixed combination of the data rows, applied a row slice at a time.
  const uint8_t* data[qovix::rs::kNn];
  uint8_t* parity[qovix::rs::kNn];
  for (int i = 0; i < k; ++i) data[i] = rows_[i] + offset;
  for (int t = 0; t < m; ++t) parity[t] = rows_[k + t] + offset;
  if (qovix::rs::encodeShards(data, k, parity, m, static_cast<size_t>(length)) != 0) return -1;
  return length;
}

RsfecDecoder::RsfecDecoder() : block_(new uint8_t[kBlockBytes]) {
  for (int i = 0; i < kRsfecRows; ++i) rows_[i] = block_.get() + i * kRsfecRowSize;
}

RsfecDecoder::~RsfecDecoder() = default;

int RsfecDecoder::DecodePackets(std::list<RsfecPacketRef>* packets, unsigned n, unsigned m,
                                bool equal_length) {
  if (packets->empty() || m < 1 || m >= n || n > static_cast<unsigned>(qovix::rs::kNn)) return -1;
  const unsigned k = n - m;
  if (packets->size() != k) return -1;
  const uint32_t block_length = packets->back().length;
  if (block_length < 1 || block_length > static_cast<uint32_t>(kRsfecRowSize)) return -1;

  // Data rows 0..k-1, parity rows at the top: 255 - m .. 254.
  auto row_of = [&](unsigned index) {
    return index < k ? rows_[index] : rows_[qovix::rs::kNn - n + index];
  };
  bool present[qovix::rs::kNn] = {};
  for (unsigned index = 0; index < n; ++index) std::memset(row_of(index), 0, block_length);
  for (const RsfecPacketRef& packet : *packets) {
    if (packet.data == nullptr || packet.index >= n || present[packet.index]) return -1;
    if (equal_length ? packet.length != block_length
                     : packet.length < 1 || packet.length > block_length) {
      return -1;
    }
    uint8_t* row = row_of(packet.index);
    if (packet.index < k && !equal_length) {
      if (packet.length > static_cast<uint32_t>(kRsfecRowSize - kLengthPrefix)) return -1;
      row[0] = static_cast<uint8_t>(packet.length & 0xFF);
      row[1] = static_cast<uint8_t>(packet.length >> 8);
      std::memcpy(row + kLengthPrefix, packet.data, packet.length);
    } else {
      std::memcpy(row, packet.data, packet.length);
    }
    present[packet.index] = true;
  }

  uint8_t* shards[qovix::rs::kNn];
  for (unsigned index = 0; index < n; ++index) shards[index] = row_of(index);
  if (qovix::rs::reconstructShards(shards, present, static_cast<int>(k), static_cast<int>(m),
                                   block_length, /*data_only=*/true) != 0) {
    return -1;
  }

  // The list becomes data packets 0..k-1; rebuilt ones point into the rows.
  std::list<RsfecPacketRef> data;
  auto it = packets->begin();
  int total = 0;
  for (unsigned index = 0; index < k; ++index) {
    if (present[index]) {
      while (it != packets->end() && it->index != index) ++it;
      if (it == packets->end()) return -1;  // not in ascending order
      data.push_back(*it);
    } else {
      const uint8_t* row = rows_[index];
      uint32_t length = block_length;
      if (!equal_length) {
        length = static_cast<uint32_t>(row[0]) | (static_cast<uint32_t>(row[1]) << 8);
        // A rebuilt prefix must itself have been coded and describe bytes
        // that were coded.
        if (block_length < kLengthPrefix || length > block_length - kLengthPrefix) return -1;
        row += kLengthPrefix;
      }
      data.push_back({row, length, index});
    }
    total += static_cast<int>(data.back().length);
  }
  *packets = std::move(data);
  return total;
}

RsfecFrameDecoder::RsfecFrameDecoder(DepacketizerFactory factory) : factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](VideoCodecType type) {
      return std::unique_ptr<RtpDepacketizer>(RtpDepacketizer::Create(type));
    };
  }
}

RsfecFrameDecoder::~RsfecFrameDecoder() = default;

int RsfecFrameDecoder::RecoverFrame(std::unique_ptr<RtpFrameObject>* frame_ptr) {
  RtpFrameObject* frame = frame_ptr->get();
  if (frame == nullptr) return -1;
  const int k = frame->RsfecDataPacketCount();
  const int m = frame->RsfecParityPacketCount();
  const std::vector<uint16_t>& indices = frame->RsfecPacketIndices();
  const std::vector<uint16_t>& lengths = frame->RsfecPacketLengths();
  if (k < 1 || m < 0 || k + m > qovix::rs::kNn || indices.size() != static_cast<size_t>(k) ||
      lengths.size() != indices.size()) {
    return -1;
  }

  std::list<RsfecPacketRef> packets;
  size_t offset = 0;
  for (int i = 0; i < k; ++i) {
    if (lengths[i] > frame->_length - offset) return -1;
    // Block indices must ascend: each one names a distinct packet.
    if (i > 0 && indices[i] <= indices[i - 1]) return -1;
    packets.push_back({frame->buffer + offset, lengths[i], indices[i]});
    offset += lengths[i];
  }
  size_t total = offset;
  const bool repaired = packets.back().index >= static_cast<uint32_t>(k);
  if (repaired) {
    if (m < 1) return -1;
    const int decoded =
        decoder_.DecodePackets(&packets, static_cast<unsigned>(k + m), static_cast<unsigned>(m),
                               frame->codec_type() == kVideoCodecGeneric);
    if (decoded < 0) return -1;
    total = static_cast<size_t>(decoded);
  }

  const size_t padding = RtpFrameObject::TailRoom(frame->payload_type);
  size_t capacity = total;
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + padding]());
  size_t used = 0;
  auto append = [&](const uint8_t* bytes, size_t size) {
    if (used + size > capacity) {
      const size_t grown = capacity * 3 / 2 + size;
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown + padding]());
      if (used > 0) std::memcpy(bigger.get(), out.get(), used);
      out = std::move(bigger);
      capacity = grown;
    }
    if (size > 0) std::memcpy(out.get() + used, bytes, size);
    used += size;
  };

  if (frame->codec_type() == kVideoCodecGeneric) {
    for (const RsfecPacketRef& packet : packets) append(packet.data, packet.length);
  } else {
    std::unique_ptr<RtpDepacketizer> depacketizer = factory_(frame->codec_type());
    if (!depacketizer) return -1;
    for (const RsfecPacketRef& packet : packets) {
      ParsedPayload parsed;
      if (!depacketizer->Parse(&parsed, packet.data, packet.length)) return -1;
      VideoRtpHeader rtp_header;
      // The tracker tells a picture that brought its parameter sets by it.
      rtp_header.header.timestamp = frame->rtp_timestamp;
      rtp_header.video_header = parsed.video_header;
      VCMPacket record(parsed.payload, parsed.payload_length, rtp_header);
      if (frame->codec_type() == kVideoCodecH264) {
        if (!record.video_header.HoldsCodecHeader<VideoHeaderH264>()) return -1;
        if (tracker_.CopyAndFixBitstream(&record) != H264SpsPpsTracker::kInsert) return -1;
        std::unique_ptr<const uint8_t[]> fixed(record.dataPtr);
        append(record.dataPtr, record.sizeBytes);
      } else {
        append(record.dataPtr, record.sizeBytes);
      }
    }
  }

  frame->AdoptBuffer(out.release(), used, capacity + padding);
  frame->SetRsfecFrame(false);
  ++frames_rebuilt_;
  if (repaired) ++frames_repaired_;
  return 0;
}

}  // namespace webrtc
