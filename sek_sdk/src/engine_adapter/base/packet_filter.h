#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_PACKET_FILTER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_PACKET_FILTER_H_

// The filters every media packet of a call passes: a filter answers 0 to
// let the packet go on and non-zero when it consumed or dropped it. A chain
// holds (order, filter) pairs sorted by order, built once per media set-up
// (no allocation per packet), and stops at the first non-zero answer.
//
//   FilterChain<VideoPacketRecord> chain;
//   chain.add(1, &hub);
//   chain.add(3, &sink);
//   chain.sort();
//   int consumed = chain.run(packet);
//
// Thread: the major worker.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace qovix {
namespace rtc {

template <typename Packet>
class IPacketFilter {
 public:
  virtual int filter(Packet& packet) = 0;

 protected:
  virtual ~IPacketFilter() = default;
};

template <typename Packet>
class FilterChain {
 public:
  // A null filter is left out.
  void add(int order, IPacketFilter<Packet>* filter) {
    if (filter != nullptr) filters_.emplace_back(order, filter);
    keepFront();
  }
  void sort() {
    std::sort(filters_.begin(), filters_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    keepFront();
  }
  void clear() {
    filters_.clear();
    keepFront();
  }
  size_t size() const { return filters_.size(); }
  bool empty() const { return filters_.empty(); }
  // The first non-zero answer, or 0 when every filter let it pass. The
  // first two filters get call sites of their own: each then always calls
  // the same filter, which the processor predicts (one shared site in a loop
  // alternates between them on every packet). The last filter's answer is
  // the chain's, so its call ends the run (the compiler makes it a jump).
  // Chains of two filters (a hub and a sink) are the usual ones, then those
  // of one; the others go out of line so that the usual run keeps a small
  // frame. The run reads the first two filters and the count from the
  // chain itself, not through the list.
  int run(Packet& packet) const {
    if (count_ == 2) {
      const int result = first_->filter(packet);
      if (result != 0) return result;
      return second_->filter(packet);
    }
    if (count_ == 1) return first_->filter(packet);
    return runOther(packet);
  }
  // The filter at `index` in order (tests read the chain's members).
  IPacketFilter<Packet>* at(size_t index) const { return filters_.at(index).second; }

 private:
  // An empty chain, or one of three filters or more (the first two still
  // with call sites of their own).
  __attribute__((noinline)) int runOther(Packet& packet) const {
    const size_t count = filters_.size();
    if (count == 0) return 0;
    const auto* entries = filters_.data();
    int result = entries[0].second->filter(packet);
    if (result != 0) return result;
    result = entries[1].second->filter(packet);
    if (result != 0) return result;
    for (size_t i = 2; i < count; ++i) {
      result = entries[i].second->filter(packet);
      if (result != 0) return result;
    }
    return 0;
  }

  // After every change: the front of the list as run() reads it.
  void keepFront() {
    count_ = filters_.size();
    first_ = count_ > 0 ? filters_[0].second : nullptr;
    second_ = count_ > 1 ? filters_[1].second : nullptr;
  }

  std::vector<std::pair<int, IPacketFilter<Packet>*>> filters_;
  size_t count_ = 0;
  IPacketFilter<Packet>* first_ = nullptr;
  IPacketFilter<Packet>* second_ = nullptr;
};

// Ends a chain that may not deliver: media stays inside the call.
template <typename Packet>
class DroppingFilter : public IPacketFilter<Packet> {
 public:
  int filter(Packet&) override {
    ++dropped_;
    return 1;
  }
  uint64_t dropped() const { return dropped_; }

 private:
  uint64_t dropped_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_PACKET_FILTER_H_
