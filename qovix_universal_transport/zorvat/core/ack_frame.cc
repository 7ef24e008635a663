#include "qovix_universal_transport/zorvat/core/ack_frame.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/frames.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr uint32_t kPiece = 255;
// Header, flags, largest, its time, first length and pair count.
constexpr size_t kFixedSize = 12;

struct Element {
  uint32_t gap;     // Numbers missing between this range and the one above.
  uint32_t length;  // Numbers of this range.
};

// Splits `total` (>= 1) into `*full` pieces of 255 and a rest of 1 to 255.
uint32_t SplitRest(uint32_t total, uint32_t* full) {
  *full = (total - 1) / kPiece;
  return total - kPiece * *full;
}

}  // namespace

void AckFrame::Clear() {
  ack_delay_ = 0;
  largest_receive_time_ = 0;
  packets_.Clear();
  ranges_.clear();
  receive_times_.Clear();
  timestamp_count_ = 0;
}

void AckFrame::Build(int64_t ack_delay, const PacketNumberIntervalSet& received,
                     const PacketNumberMap<int64_t>& times, PacketNumber lower,
                     PacketNumber upper) {
  Clear();
  ack_delay_ = ack_delay;
  if (received.Empty()) return;
  if (lower.IsInitialized() && lower > received.Max()) return;
  if (upper.IsInitialized() && !(received.Min() < upper)) return;
  if (lower.IsInitialized() && upper.IsInitialized() && lower >= upper) return;

  packets_ = received;
  if (lower.IsInitialized() || !upper.IsInitialized()) {
    // Trimmed only where a bound cuts into the set: the ACK a receiver
    // sends on its own usually covers all of it.
    const PacketNumber min = received.Min();
    const PacketNumber max = received.Max();
    if (lower.IsInitialized() && lower > min) packets_.RemoveUpTo(lower);
    if (upper.IsInitialized() && !(max < upper)) packets_.RemoveAbove(upper - 1);
    if (packets_.Empty()) return;
    EncodeAscending();
  } else {
    packets_.RemoveAbove(upper - 1);
    if (packets_.Empty()) return;
    EncodeNewest();
  }

  // Receive times: those of acknowledged numbers that the 8-bit offsets can
  // express relative to the largest, which must carry a time itself. Only
  // the 256 numbers below the largest can qualify, so the walk is bounded
  // whatever the size of `times`.
  const PacketNumber max = packets_.Max();
  const int64_t* largest_time = times.GetEntry(max);
  if (largest_time == nullptr) return;
  const uint32_t t32 = static_cast<uint32_t>(*largest_time);
  // Descending; at most the largest and the 255 below it. On the stack and
  // left unset until written: a frame is built for every ACK sent.
  constexpr size_t kCarried = 256;
  uint32_t carried_numbers[kCarried];
  int64_t carried_times[kCarried];
  size_t carried_count = 0;
  for (auto it = packets_.rbegin(); it != packets_.rend(); ++it) {
    if (max - it->max() >= 255 && it != packets_.rbegin()) break;
    for (PacketNumber pn = it->max() - 1;; --pn) {
      if (max - pn > 255) break;
      if (const int64_t* time = times.GetEntry(pn)) {
        const int32_t offset = static_cast<int32_t>(t32 - static_cast<uint32_t>(*time));
        if (carried_count < kCarried && (pn == max || (offset >= -128 && offset <= 127))) {
          carried_numbers[carried_count] = pn.value();
          carried_times[carried_count] = *time;
          ++carried_count;
        }
      }
      if (pn == it->min()) break;
    }
  }
  for (size_t i = carried_count; i-- > 0;) {
    receive_times_.Emplace(PacketNumber(carried_numbers[i]), carried_times[i]);
  }
  largest_receive_time_ = *largest_time;
  if (receive_times_.present_count() > 1) {
    timestamp_count_ =
        static_cast<uint16_t>(std::min<size_t>(receive_times_.present_count() - 1, kMaxTimestamps));
  }
}

void AckFrame::EncodeAscending() {
  // On the stack and read in place: every ACK the connection sends on its
  // own is built here.
  std::array<Element, kMaxRangeElements> bottom_up;
  size_t bottom_count = 0;
  PacketNumber top_encoded;
  auto emit = [&](uint32_t gap, uint32_t length, PacketNumber top) {
    if (bottom_count >= kMaxRangeElements) return false;
    bottom_up[bottom_count++] = Element{gap, length};
    if (length > 0) top_encoded = top;
    return true;
  };
  const auto end = packets_.end();
  for (auto it = packets_.begin(); it != end; ++it) {
    const PacketNumberInterval& interval = *it;
    const auto next = std::next(it);
    const uint32_t length = interval.Length();
    if (length == 0) continue;
    uint32_t full = 0;
    const uint32_t rest = SplitRest(length, &full);
    PacketNumber piece_min = interval.min();
    bool room = true;
    for (uint32_t i = 0; i < full && room; ++i) {
      room = emit(0, kPiece, piece_min + static_cast<int>(kPiece - 1));
      piece_min += static_cast<int>(kPiece);
    }
    if (!room) break;
    const uint32_t gap = next != end ? next->min() - interval.max() : 0;
    if (gap <= kPiece) {
      if (!emit(gap, rest, interval.max() - 1)) break;
      continue;
    }
    // A wide gap, read from the top: (r, 0), (255, 0)..., (255, rest).
    uint32_t gap_full = 0;
    const uint32_t gap_rest = SplitRest(gap, &gap_full);
    room = emit(kPiece, rest, interval.max() - 1);
    for (uint32_t i = 1; i < gap_full && room; ++i) room = emit(kPiece, 0, PacketNumber());
    if (!room || !emit(gap_rest, 0, PacketNumber())) break;
  }
  while (bottom_count > 0 && bottom_up[bottom_count - 1].length == 0) --bottom_count;
  ranges_.clear();
  ranges_.reserve(bottom_count);
  for (size_t i = bottom_count; i-- > 0;) {
    const Element& e = bottom_up[i];
    ranges_.push_back(
        static_cast<uint16_t>(ranges_.empty() ? e.length << 8 : (e.length << 8 | e.gap)));
  }
  packets_.RemoveAbove(top_encoded);
}

void AckFrame::EncodeNewest() {
  // Elements go straight into the frame, highest first: this is the mode of
  // every ACK the receiver sends, so it builds no list of its own.
  ranges_.clear();
  PacketNumber bottom_encoded;
  auto emit = [&](uint32_t gap, uint32_t length, PacketNumber bottom) {
    if (ranges_.size() >= kMaxRangeElements) return false;
    // The first element (the top range, never a gap) has no gap byte.
    ranges_.push_back(static_cast<uint16_t>(ranges_.empty() ? length << 8 : (length << 8 | gap)));
    if (length > 0) bottom_encoded = bottom;
    return true;
  };
  PacketNumber above;  // Min of the interval above; uninitialized for the top one.
  for (auto it = packets_.rbegin(); it != packets_.rend(); ++it) {
    const uint32_t length = it->Length();
    if (length == 0) continue;
    uint32_t gap = above.IsInitialized() ? above - it->max() : 0;
    above = it->min();
    bool room = true;
    if (gap > kPiece) {
      uint32_t gap_full = 0;
      gap = SplitRest(gap, &gap_full);
      for (uint32_t i = 0; i < gap_full && room; ++i) room = emit(kPiece, 0, PacketNumber());
      if (!room) break;
    }
    uint32_t full = 0;
    const uint32_t rest = SplitRest(length, &full);
    PacketNumber piece_top = it->max();
    for (uint32_t i = 0; i < full && room; ++i) {
      room = emit(gap, kPiece, piece_top - static_cast<int>(kPiece));
      piece_top -= static_cast<int>(kPiece);
      gap = 0;
    }
    if (!room || !emit(gap, rest, it->min())) break;
  }
  // Gap elements with no range below them say nothing.
  while (!ranges_.empty() && (ranges_.back() >> 8) == 0) ranges_.pop_back();
  packets_.RemoveUpTo(bottom_encoded);
}

size_t AckFrame::SerializedSize() const {
  if (packets_.Empty()) return 0;
  return 10 + 2 * ranges_.size() + (timestamp_count_ != 0 ? 2 * size_t{timestamp_count_} + 1 : 0);
}

bool AckFrame::Serialize(DataWriter& writer) const {
  if (packets_.Empty() || ranges_.empty() || ranges_.size() > kMaxRangeElements) return false;
  // The set is not empty and holds no empty interval.
  const PacketNumber max = packets_.rbegin()->max() - 1;
  const uint32_t t32 = static_cast<uint32_t>(largest_receive_time_);
  // The entries first, walking down from the one just below the last, so
  // that the header counts exactly what is written.
  // On the stack: at most kMaxTimestamps entries are written, taken from
  // the last kMaxTimestamps + 1 present receive times (a ring of them).
  constexpr size_t kRing = kMaxTimestamps + 1;
  uint16_t entries[kMaxTimestamps];
  size_t entry_count = 0;
  if (timestamp_count_ != 0) {
    uint8_t numbers[kRing];
    uint32_t times[kRing];
    size_t present = 0;
    receive_times_.ForEach([&](PacketNumber pn, const PacketNumberMap<int64_t>::Entry& entry) {
      if (!entry.present) return;
      numbers[present % kRing] = static_cast<uint8_t>((max - pn) & 0xFF);
      times[present % kRing] = static_cast<uint32_t>(entry.value);
      ++present;
    });
    // Skip the last entry: the largest, whose time is in the fixed part.
    const size_t wanted = std::min<size_t>(timestamp_count_, kMaxTimestamps);
    for (size_t back = 1; back < present && entry_count < wanted; ++back) {
      const size_t i = (present - 1 - back) % kRing;
      const uint32_t offset = t32 - times[i];
      entries[entry_count++] = static_cast<uint16_t>((offset & 0xFF) << 8 | numbers[i]);
    }
  }
  const size_t size = 10 + 2 * ranges_.size() + (entry_count == 0 ? 0 : 2 * entry_count + 1);
  if (size > kMaxFrameLength) return false;
  // The room is checked once for the whole frame, then filled field by field.
  uint8_t* out = writer.Reserve(size);
  if (out == nullptr) return false;
  out = StoreLittleEndian(out, static_cast<uint16_t>(size << 5 | kAckFrame));
  out = StoreLittleEndian(out, static_cast<uint8_t>((ack_delay_ & 0x7F) << 1 | (entry_count != 0)));
  out = StoreLittleEndian(out, static_cast<uint16_t>(max.value()));
  out = StoreLittleEndian(out, static_cast<uint8_t>(max.value() >> 16));
  out = StoreLittleEndian(out, t32);
  out = StoreLittleEndian(out, static_cast<uint8_t>(ranges_[0] >> 8));
  out = StoreLittleEndian(out, static_cast<uint8_t>(ranges_.size() - 1));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Each element is held as the (gap, length) bytes it is sent as.
  const size_t pair_bytes = 2 * (ranges_.size() - 1);
  memcpy(out, ranges_.data() + 1, pair_bytes);
  out += pair_bytes;
#else
  for (size_t i = 1; i < ranges_.size(); ++i) out = StoreLittleEndian(out, ranges_[i]);
#endif
  if (entry_count == 0) return true;
  out = StoreLittleEndian(out, static_cast<uint8_t>(entry_count));
  for (size_t i = 0; i < entry_count; ++i) out = StoreLittleEndian(out, entries[i]);
  return true;
}

bool AckFrame::Parse(const RefBufferSlice& frame) {
  FrameHeader header;
  if (!ReadFrameHeader(frame, &header) || header.length < kFixedSize) return false;
  const uint8_t* bytes = frame.data();
  const uint8_t flags = bytes[2];
  const size_t pairs = bytes[11];
  const bool has_times = (flags & 1) != 0;
  size_t needed = kFixedSize + 2 * pairs;
  if (header.length < needed + (has_times ? 1 : 0)) return false;
  const size_t entries = has_times ? bytes[needed] : 0;
  if (has_times) needed += 1 + 2 * entries;
  if (header.length < needed) return false;

  // What Clear() does, but the range list keeps its length: every element is
  // written below, so resizing it zeroes nothing when its length is the last
  // frame's. The packets are replaced as a whole below.
  largest_receive_time_ = 0;
  receive_times_.Clear();
  timestamp_count_ = 0;
  ack_delay_ = flags >> 1;
  // Every byte read below is within the lengths checked above.
  const uint8_t* at = bytes + 3;
  const uint32_t low = uint32_t{at[0]} | uint32_t{at[1]} << 8;
  const uint32_t high = at[2];
  const uint32_t time =
      uint32_t{at[3]} | uint32_t{at[4]} << 8 | uint32_t{at[5]} << 16 | uint32_t{at[6]} << 24;
  const uint8_t first_length = at[7];
  at = bytes + kFixedSize;
  const PacketNumber largest(high << 16 | low);
  PacketNumber lowest = first_length == 0 ? largest : largest - (first_length - 1);
  if (time != 0) receive_times_.Emplace(largest, time);
  ranges_.resize(pairs + 1);
  uint16_t* const ranges = ranges_.data();
  ranges[0] = static_cast<uint16_t>(first_length << 8);
  {
    // The ranges come highest first, each below the one before (a gap of 0
    // makes two adjacent): the set is written from the top down as they are
    // read, at most one interval per element.
    PacketNumberIntervalSet::DescendingWriter intervals(packets_, pairs + 1);
    intervals.Add(lowest, largest + 1);
    for (size_t i = 0; i < pairs; ++i, at += 2) {
      const uint8_t gap = at[0];
      const uint8_t length = at[1];
      const PacketNumber top = lowest - gap;
      lowest = top - length;
      if (length > 0) intervals.Add(lowest, top);
      ranges[i + 1] = static_cast<uint16_t>(length << 8 | gap);
    }
  }
  if (!has_times) return true;
  ++at;  // the entry count, read above
  timestamp_count_ = static_cast<uint16_t>(entries);
  for (size_t i = 0; i < entries; ++i, at += 2) {
    receive_times_.Emplace(largest - at[0],
                           static_cast<uint32_t>(time - static_cast<int8_t>(at[1])));
  }
  return true;
}

size_t AckFrame::EstimatePairs(const PacketNumberIntervalSet& set) {
  if (set.Empty()) return 0;
  size_t elements = 0;
  PacketNumber previous_max;
  for (const PacketNumberInterval& interval : set) {
    elements += (interval.Length() + kPiece - 1) / kPiece;
    if (previous_max.IsInitialized()) {
      const uint32_t gap = interval.min() - previous_max;
      if (gap > 0) elements += (gap - 1) / kPiece;
    }
    previous_max = interval.max();
  }
  return std::min<size_t>(elements > 0 ? elements - 1 : 0, 255);
}

size_t AckFrame::EstimateSize(const PacketNumberIntervalSet& set, size_t entries) {
  if (set.Empty()) return 0;
  return 2 * EstimatePairs(set) + 2 * entries + 13;
}

}  // namespace zorvat
}  // namespace qovix
