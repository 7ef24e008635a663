#include "media_engine2/webrtc/modules/rtp_rtcp/source/packet_loss_stats.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

namespace webrtc {

namespace {

constexpr int kWrapDistance = 0x8000;
constexpr uint16_t kWrappedPruneThreshold = 0x4000;

uint16_t Next(uint16_t sequence_number) { return static_cast<uint16_t>(sequence_number + 1); }

}  // namespace

void PacketLossStats::Insert(SortedNumbers* numbers, size_t* hint, uint16_t sequence_number) {
  const size_t size = numbers->size();
  if (size == 0 || numbers->back() < sequence_number) {
    numbers->push_back(sequence_number);
    *hint = size + 1;
    return;
  }
  // The back is not below the number, so the search ends inside.
  const auto begin = numbers->begin();
  size_t at = *hint < size ? *hint : size - 1;
  if (at > 0 && begin[at - 1] >= sequence_number) {
    // A NACK that starts over usually starts at the oldest number kept.
    at =
        begin[0] >= sequence_number
            ? 0
            : static_cast<size_t>(std::lower_bound(begin + 1, begin + at, sequence_number) - begin);
  } else {
    constexpr int kSteps = 4;
    for (int step = 0; step < kSteps && begin[at] < sequence_number; ++step) ++at;
    if (begin[at] < sequence_number) {
      at = static_cast<size_t>(std::lower_bound(begin + at, numbers->end(), sequence_number) -
                               begin);
    }
  }
  if (begin[at] != sequence_number) numbers->insert(begin + at, sequence_number);
  *hint = at + 1;
}

void PacketLossStats::AddLostPacket(uint16_t sequence_number) {
  if (!lost_packets_buffer_.empty() &&
      static_cast<int>(lost_packets_buffer_.back()) - sequence_number > kWrapDistance) {
    Insert(&lost_packets_wrapped_buffer_, &wrapped_buffer_hint_, sequence_number);
  } else {
    Insert(&lost_packets_buffer_, &buffer_hint_, sequence_number);
  }
  if (lost_packets_buffer_.size() + lost_packets_wrapped_buffer_.size() > kBufferSize ||
      (!lost_packets_wrapped_buffer_.empty() &&
       lost_packets_wrapped_buffer_.back() > kWrappedPruneThreshold)) {
    PruneBuffer();
  }
}

void PacketLossStats::AddLostPackets(const uint16_t* sequence_numbers, size_t count) {
  // A NACK's numbers increase: while they fall inside the kept numbers (no
  // wrap in play) one forward walk places them all, and a repeated NACK
  // only finds its numbers again. Anything else goes the general way, and
  // the walk starts over.
  SortedNumbers& numbers = lost_packets_buffer_;
  size_t i = 0;
  while (i < count) {
    const size_t size = numbers.size();
    if (size == 0 || !lost_packets_wrapped_buffer_.empty()) {
      AddLostPacket(sequence_numbers[i++]);
      continue;
    }
    const uint16_t* const kept = numbers.data();
    const uint16_t back = kept[size - 1];
    // The walk's numbers are at most the back, so the walk ends inside,
    // and within the wrap distance below it, where AddLostPacket would
    // place them too.
    auto inside = [back](uint16_t n) { return n <= back && back - n <= kWrapDistance; };
    uint16_t sequence_number = sequence_numbers[i];
    if (!inside(sequence_number)) {
      AddLostPacket(sequence_number);
      ++i;
      continue;
    }
    size_t at = 0;
    while (true) {
      while (kept[at] < sequence_number) ++at;
      if (kept[at] != sequence_number) break;  // to be placed at `at`
      if (++i == count) return;
      const uint16_t next = sequence_numbers[i];
      if (next <= sequence_number || !inside(next)) break;  // found: `next` starts over
      sequence_number = next;
    }
    if (kept[at] == sequence_number) continue;  // the walk ended on a number it found
    numbers.insert(numbers.begin() + static_cast<std::ptrdiff_t>(at), sequence_number);
    ++i;
    if (numbers.size() > kBufferSize) PruneBuffer();
  }
}

void PacketLossStats::PruneBuffer() {
  do {
    if (lost_packets_buffer_.empty()) lost_packets_buffer_.swap(lost_packets_wrapped_buffer_);
    if (lost_packets_buffer_.empty()) return;
    uint16_t last_removed = *lost_packets_buffer_.begin();
    lost_packets_buffer_.erase(lost_packets_buffer_.begin());
    int run = 1;
    while (true) {
      if (lost_packets_buffer_.empty()) {
        // A run that reaches 65535 goes on in the wrapped set.
        lost_packets_buffer_.swap(lost_packets_wrapped_buffer_);
        if (lost_packets_buffer_.empty()) break;
      }
      auto next = lost_packets_buffer_.begin();
      if (*next != Next(last_removed)) break;
      last_removed = *next;
      lost_packets_buffer_.erase(next);
      ++run;
    }
    if (run > 1) {
      ++multiple_loss_historic_event_count_;
      multiple_loss_historic_packet_count_ += run;
    } else {
      ++single_loss_historic_count_;
    }
  } while (!lost_packets_wrapped_buffer_.empty() &&
           lost_packets_wrapped_buffer_.back() > kWrappedPruneThreshold);
}

PacketLossStats::Counts PacketLossStats::ComputeLossCounts() const {
  Counts counts;
  counts.single = single_loss_historic_count_;
  counts.multiple_events = multiple_loss_historic_event_count_;
  counts.multiple_packets = multiple_loss_historic_packet_count_;
  int run = 0;
  uint16_t last = 0;
  auto close_run = [&counts](int length) {
    if (length == 1) {
      ++counts.single;
    } else if (length > 1) {
      ++counts.multiple_events;
      counts.multiple_packets += length;
    }
  };
  for (const SortedNumbers* buffer : {&lost_packets_buffer_, &lost_packets_wrapped_buffer_}) {
    for (uint16_t sequence_number : *buffer) {
      if (run > 0 && sequence_number == Next(last)) {
        ++run;
      } else {
        close_run(run);
        run = 1;
      }
      last = sequence_number;
    }
  }
  close_run(run);
  return counts;
}

int PacketLossStats::GetSingleLossCount() const { return ComputeLossCounts().single; }

int PacketLossStats::GetMultipleLossEventCount() const {
  return ComputeLossCounts().multiple_events;
}

int PacketLossStats::GetMultipleLossPacketCount() const {
  return ComputeLossCounts().multiple_packets;
}

}  // namespace webrtc
