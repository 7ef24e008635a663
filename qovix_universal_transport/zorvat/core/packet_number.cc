#include "qovix_universal_transport/zorvat/core/packet_number.h"

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

void PacketNumber::Print(TransportLogStream& stream) const {
  if (!IsInitialized()) {
    stream << "uninitialized";
  } else {
    stream << value_;
  }
}

std::string PacketNumber::ToString() const {
  TransportLogStream stream;
  Print(stream);
  return stream.str();
}

namespace internal {

void IntervalStore::emplace_front(PacketNumber min, PacketNumber max) {
  if (head_ == 0) {
    // Room in front for as many intervals as are held (at least 4).
    const size_t room = std::max<size_t>(4, size());
    items_.insert(items_.begin(), room, PacketNumberInterval());
    head_ = room;
  }
  items_[--head_] = PacketNumberInterval(min, max);
}

void IntervalStore::pop_front() {
  ++head_;
  if (empty()) {
    clear();
  } else if (head_ >= 64 && head_ > size()) {
    // Hand the room in front back once it outgrows what is held.
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

}  // namespace internal

void PacketNumberIntervalSet::Add(PacketNumber pn) {
  if (!pn.IsInitialized()) return;
  auto& deque = packet_number_deque_;
  if (deque.empty()) {
    deque.emplace_back(pn, pn + 1);
    return;
  }
  if (deque.back().max() == pn) {
    deque.back().SetMax(pn + 1);
    return;
  }
  if (pn > deque.back().max()) {
    deque.emplace_back(pn, pn + 1);
    return;
  }
  if (deque.front().min() > pn + 1) {
    deque.emplace_front(pn, pn + 1);
    return;
  }
  if (deque.front().min() == pn + 1) {
    deque.front().SetMin(pn);
    return;
  }
  for (size_t i = deque.size(); i-- > 0;) {
    PacketNumberInterval& packet_interval = deque[i];
    ZORVAT_CHECK(packet_interval.min() < packet_interval.max());
    if (packet_interval.min() <= pn && pn < packet_interval.max()) return;
    if (packet_interval.max() == pn) {
      packet_interval.SetMax(pn + 1);
      return;
    }
    if (packet_interval.min() == pn + 1) {
      packet_interval.SetMin(pn);
      if (i > 0 && deque[i - 1].max() == pn) {
        deque[i - 1].SetMax(packet_interval.max());
        deque.erase(deque.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return;
    }
    if (pn + 1 > packet_interval.max()) {
      deque.emplace(deque.begin() + static_cast<std::ptrdiff_t>(i + 1), pn, pn + 1);
      return;
    }
  }
}

void PacketNumberIntervalSet::AddRange(PacketNumber lower, PacketNumber higher) {
  if (!lower.IsInitialized() || !higher.IsInitialized() || lower >= higher) return;
  auto& deque = packet_number_deque_;
  if (deque.empty()) {
    deque.emplace_back(lower, higher);
  } else if (deque.back().max() == lower) {
    deque.back().SetMax(higher);
  } else if (lower > deque.back().max()) {
    deque.emplace_back(lower, higher);
  } else if (deque.front().min() == higher) {
    deque.front().SetMin(lower);
  } else if (deque.front().min() > higher) {
    deque.emplace_front(lower, higher);
  } else if (IsTransportCheckLogEnabled() && TransportShouldLog(kTransportLogWarning)) {
    // Composed by hand: the numbers go through PacketNumber::Print.
    internal::TransportLogLine line(kTransportLogWarning);
    TransportLogStream& s = line.stream();
    s << "AddRange only supports adding packets above or below the "
      << "current min:";
    Min().Print(s);
    s << " and max:";
    Max().Print(s);
    s << ", but adding [";
    lower.Print(s);
    s << ",";
    higher.Print(s);
    s << ")";
  }
}

void PacketNumberIntervalSet::Remove(PacketNumber lower, PacketNumber higher) {
  if (!lower.IsInitialized() || !higher.IsInitialized() || lower >= higher || Empty()) return;
  auto& deque = packet_number_deque_;
  if (Min() >= lower && higher >= Max() + 1) {
    deque.clear();
    return;
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t first = kNone;
  size_t past = 0;
  for (size_t i = 0; i < deque.size(); ++i) {
    PacketNumberInterval& interval = deque[i];
    const PacketNumber m = interval.min();
    const PacketNumber big_m = interval.max();
    if (lower > m) {
      if (big_m > higher) {
        // The interval holds the whole range: split it.
        interval.SetMax(lower);
        deque.emplace(deque.begin() + static_cast<std::ptrdiff_t>(i + 1), higher, big_m);
        return;
      }
      if (big_m > lower) interval.SetMax(lower);
    }
    if (m >= lower && first == kNone) first = i;
    if (higher >= interval.max()) past = i + 1;
    if (m < higher && higher < interval.max()) interval.SetMin(higher);
  }
  if (first != kNone && first < past) {
    deque.erase(deque.begin() + static_cast<std::ptrdiff_t>(first),
                deque.begin() + static_cast<std::ptrdiff_t>(past));
  }
}

bool PacketNumberIntervalSet::RemoveUpTo(PacketNumber higher) {
  if (!higher.IsInitialized() || Empty()) return false;
  auto& deque = packet_number_deque_;
  const PacketNumber old_min = Min();
  while (true) {
    PacketNumberInterval& front = deque.front();
    if (front.Empty() || higher >= front.max()) {
      deque.pop_front();
      if (deque.empty()) return true;
      continue;
    }
    if (higher > front.min()) front.SetMin(higher);
    break;
  }
  return Min() != old_min;
}

bool PacketNumberIntervalSet::RemoveAbove(PacketNumber pn) {
  if (!pn.IsInitialized() || Empty()) return false;
  auto& deque = packet_number_deque_;
  const PacketNumber old_max = Max();
  while (true) {
    PacketNumberInterval& back = deque.back();
    if (back.Empty() || back.min() > pn) {
      deque.pop_back();
      if (deque.empty()) return true;
      continue;
    }
    if (back.max() > pn) back.SetMax(pn + 1);
    break;
  }
  return Max() != old_max;
}

void PacketNumberIntervalSet::RemoveSmallestInterval() {
  if (Empty()) {
    ZORVAT_LOG(kTransportLogWarning) << "No intervals to remove.";
    return;
  }
  if (packet_number_deque_.size() == 1) {
    ZORVAT_LOG(kTransportLogWarning) << "Can't remove the last interval.";
  }
  packet_number_deque_.pop_front();
}

PacketNumber PacketNumberIntervalSet::CheckedMin() const {
  ZORVAT_CHECK(!Empty());
  if (Empty()) return PacketNumber();
  ZORVAT_CHECK(!packet_number_deque_.front().Empty());
  return packet_number_deque_.front().min();
}

PacketNumber PacketNumberIntervalSet::CheckedMax() const {
  ZORVAT_CHECK(!Empty());
  if (Empty()) return PacketNumber();
  ZORVAT_CHECK(!packet_number_deque_.back().Empty());
  return packet_number_deque_.back().max() - 1;
}

bool PacketNumberIntervalSet::Contains(PacketNumber pn) const {
  for (auto it = packet_number_deque_.rbegin(); it != packet_number_deque_.rend(); ++it) {
    if (it->Contains(pn)) return true;
  }
  return false;
}

std::string PacketNumberIntervalSet::ToString() const {
  std::string out;
  for (const PacketNumberInterval& interval : packet_number_deque_) {
    if (!out.empty()) out += ' ';
    out += "[" + interval.min().ToString() + "," + interval.max().ToString() + ")";
  }
  return out;
}

}  // namespace zorvat
}  // namespace qovix
