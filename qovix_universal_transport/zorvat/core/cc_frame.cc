#include "qovix_universal_transport/zorvat/core/cc_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/frames.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr uint8_t kHasReceiveTimes = 1;
// Largest number, its time and the entry count.
constexpr size_t kReceiveTimesHead = 10;

// The little-endian value at `in`, for bytes whose room was checked once for
// the whole part they belong to.
template <typename T>
T LoadLittleEndian(const uint8_t* in) {
  T value;
  memcpy(&value, in, sizeof(T));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof(T) == 2) value = __builtin_bswap16(value);
  if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
#endif
  return value;
}

}  // namespace

uint16_t SaturatedKbps(Bandwidth rate) {
  const int64_t kbps = rate.ToKBitsPerSecond();
  return static_cast<uint16_t>(std::clamp<int64_t>(kbps, 0, 0xFFFF));
}

CcFrame::CcFrame() = default;

void CcFrame::Build(const CcFrameStats& stats, uint32_t feedback_time_ms,
                    const PacketNumberMap<int64_t>& receive_times) {
  if (stats.loss_rate.has_value() && !std::isnan(*stats.loss_rate)) {
    lost_percent = static_cast<uint8_t>(std::clamp(*stats.loss_rate * 100.0, 0.0, 100.0));
  } else {
    lost_percent = kLostNone;
  }
  feedback_time = feedback_time_ms;
  bwe_kbps = SaturatedKbps(stats.bandwidth_estimate);
  sent_kbps = SaturatedKbps(stats.sent_total);
  jitter95 =
      stats.jitter95_ms.has_value()
          ? static_cast<uint16_t>(std::clamp<int64_t>(*stats.jitter95_ms, 0, kJitterNone - 1))
          : kJitterNone;
  const int64_t pacing_rate = stats.pacing_rate.ToBitsPerSecond();
  const int64_t v = stats.pacing_value;
  pacing_time = static_cast<uint32_t>(pacing_rate != 0 ? v * 8000 / pacing_rate : v * 8);
  stream_rates_ = stats.stream_rates;

  // Keep only the receive times the 8-bit offsets can carry relative to the
  // largest present number.
  receive_times_.Clear();
  PacketNumber largest;
  int64_t largest_time = 0;
  receive_times.ForEach([&](PacketNumber pn, const PacketNumberMap<int64_t>::Entry& entry) {
    if (entry.present) {
      largest = pn;
      largest_time = entry.value;
    }
  });
  has_receive_times_ = largest.IsInitialized();
  if (!has_receive_times_) return;
  receive_times.ForEach([&](PacketNumber pn, const PacketNumberMap<int64_t>::Entry& entry) {
    if (!entry.present || largest - pn > 255) return;
    const int64_t offset = static_cast<int64_t>(static_cast<uint32_t>(largest_time)) -
                           static_cast<int64_t>(static_cast<uint32_t>(entry.value));
    if (pn == largest || (offset >= -128 && offset <= 127)) receive_times_.Emplace(pn, entry.value);
  });
}

bool CcFrame::Largest(PacketNumber* largest, int64_t* time) const {
  bool found = false;
  receive_times_.ForEach([&](PacketNumber pn, const PacketNumberMap<int64_t>::Entry& entry) {
    if (entry.present) {
      *largest = pn;
      *time = entry.value;
      found = true;
    }
  });
  return found;
}

size_t CcFrame::SerializedSize() const {
  size_t size = kFixedSize + 4 * stream_rates_.size();
  if (has_receive_times_ && receive_times_.present_count() > 0) {
    size += 2 * receive_times_.present_count() + 8;
  }
  return size;
}

bool CcFrame::Serialize(DataWriter& writer) const {
  const size_t size = SerializedSize();
  if (size > kMaxFrameLength || writer.remaining() < size || stream_rates_.size() > 0xFFFF) {
    return false;
  }
  PacketNumber largest;
  int64_t largest_time = 0;
  const bool times = has_receive_times_ && Largest(&largest, &largest_time);
  // The room is checked once for the whole frame, then filled field by field.
  uint8_t* out = writer.Reserve(size);
  if (out == nullptr) return false;
  out = StoreLittleEndian(out, static_cast<uint16_t>(size << 5 | kCcFrame));
  out = StoreLittleEndian(out, times ? kHasReceiveTimes : uint8_t{0});
  out = StoreLittleEndian(out, lost_percent);
  out = StoreLittleEndian(out, feedback_time);
  out = StoreLittleEndian(out, bwe_kbps);
  out = StoreLittleEndian(out, sent_kbps);
  out = StoreLittleEndian(out, static_cast<uint16_t>(stream_rates_.size()));
  out = StoreLittleEndian(out, jitter95);
  out = StoreLittleEndian(out, pacing_time);
  for (const auto& [stream_id, rate] : stream_rates_) {
    out = StoreLittleEndian(out, stream_id);
    out = StoreLittleEndian(out, SaturatedKbps(rate));
  }
  if (!times) return true;
  const uint32_t t = static_cast<uint32_t>(largest_time);
  out = StoreLittleEndian(out, largest.value());
  out = StoreLittleEndian(out, t);
  // Never more entries than the size above counts.
  size_t entries = receive_times_.present_count() - 1;
  out = StoreLittleEndian(out, static_cast<uint16_t>(entries));
  receive_times_.ForEach([&](PacketNumber pn, const PacketNumberMap<int64_t>::Entry& entry) {
    if (!entry.present || pn == largest || entries == 0) return;
    --entries;
    const uint32_t offset = t - static_cast<uint32_t>(entry.value);
    out = StoreLittleEndian(out,
                            static_cast<uint16_t>((offset & 0xFF) << 8 | ((largest - pn) & 0xFF)));
  });
  return true;
}

bool CcFrame::Parse(const RefBufferSlice& frame) {
  FrameHeader header;
  if (!ReadFrameHeader(frame, &header) || header.length < kFixedSize) return false;
  // The fixed part lies within the length checked above, the rates within
  // the length checked below: both are read with plain loads.
  const uint8_t* in = frame.data() + kFrameHeaderSize;
  const uint8_t flags = in[0];
  lost_percent = in[1];
  feedback_time = LoadLittleEndian<uint32_t>(in + 2);
  bwe_kbps = LoadLittleEndian<uint16_t>(in + 6);
  sent_kbps = LoadLittleEndian<uint16_t>(in + 8);
  const uint16_t count = LoadLittleEndian<uint16_t>(in + 10);
  jitter95 = LoadLittleEndian<uint16_t>(in + 12);
  pacing_time = LoadLittleEndian<uint32_t>(in + 14);
  if (header.length - kFixedSize < 4 * size_t{count}) return false;
  in = frame.data() + kFixedSize;
  stream_rates_.resize(count);
  for (auto& [stream_id, rate] : stream_rates_) {
    stream_id = LoadLittleEndian<uint16_t>(in);
    // A 16-bit rate is always in range: no saturation check needed.
    rate = Bandwidth::FromBitsPerSecond(int64_t{LoadLittleEndian<uint16_t>(in + 2)} * 1000);
    in += 4;
  }
  DataReader reader(frame.data(), header.length);
  reader.Seek(kFixedSize + 4 * size_t{count});
  has_receive_times_ = (flags & kHasReceiveTimes) != 0;
  receive_times_.Clear();
  if (!has_receive_times_) return true;
  uint32_t largest = 0;
  uint32_t time = 0;
  uint16_t entries = 0;
  if (reader.BytesRemaining() < kReceiveTimesHead) return false;
  reader.ReadUInt32(largest);
  reader.ReadUInt32(time);
  reader.ReadUInt16(entries);
  if (reader.BytesRemaining() < 2 * size_t{entries}) return false;
  const PacketNumber top(largest);
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t d = 0;
    uint8_t t = 0;
    reader.ReadUInt8(d);
    reader.ReadUInt8(t);
    receive_times_.Emplace(top - d, static_cast<int64_t>(time) - static_cast<int8_t>(t));
  }
  receive_times_.Emplace(top, time);
  return true;
}

}  // namespace zorvat
}  // namespace qovix
