#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_CAPPED_SSRC_MAP_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_CAPPED_SSRC_MAP_H_

// An ordered map keyed by an SSRC that a remote peer chose. A peer can send
// RTCP from any number of SSRCs, so the map holds at most `capacity`
// entries: making room for a new key drops the entry used least recently
// (found, created or updated longest ago). Memory stays flat however many
// SSRCs a spoofing peer invents.
//
//   CappedSsrcMap<std::string> cnames(200);
//   cnames.GetOrCreate(ssrc) = cname;
//   if (const std::string* cname = cnames.Find(ssrc)) ...
//
// Not thread-safe: the owner locks around it.

#include <cstddef>
#include <cstdint>
#include <map>

namespace webrtc {

template <typename Value>
class CappedSsrcMap {
 public:
  struct Slot {
    Value value{};
    uint64_t last_use = 0;
  };
  using Map = std::map<uint32_t, Slot>;

  explicit CappedSsrcMap(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The value of `ssrc`, marked as used; null when absent.
  Value* Find(uint32_t ssrc) {
    auto it = map_.find(ssrc);
    if (it == map_.end()) return nullptr;
    it->second.last_use = ++use_clock_;
    return &it->second.value;
  }
  // Looks without marking the entry as used.
  const Value* Peek(uint32_t ssrc) const {
    auto it = map_.find(ssrc);
    return it == map_.end() ? nullptr : &it->second.value;
  }
  // The value of `ssrc`, created (value-initialised) when absent.
  Value& GetOrCreate(uint32_t ssrc) {
    auto it = map_.find(ssrc);
    if (it == map_.end()) {
      if (map_.size() >= capacity_) EvictLeastRecentlyUsed();
      it = map_.emplace(ssrc, Slot()).first;
    }
    it->second.last_use = ++use_clock_;
    return it->second.value;
  }
  bool Erase(uint32_t ssrc) { return map_.erase(ssrc) > 0; }
  void Clear() { map_.clear(); }
  typename Map::iterator Erase(typename Map::iterator it) { return map_.erase(it); }

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  size_t capacity() const { return capacity_; }
  typename Map::iterator begin() { return map_.begin(); }
  typename Map::iterator end() { return map_.end(); }
  typename Map::const_iterator begin() const { return map_.begin(); }
  typename Map::const_iterator end() const { return map_.end(); }

 private:
  void EvictLeastRecentlyUsed() {
    auto oldest = map_.begin();
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    if (oldest != map_.end()) map_.erase(oldest);
  }

  const size_t capacity_;
  uint64_t use_clock_ = 0;
  Map map_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_CAPPED_SSRC_MAP_H_
