#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_REPLAY_WINDOW_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_REPLAY_WINDOW_H_

// Replay protection for the counters of authenticated media packets: one
// sliding window of 1024 counters per (sender uid, sender prefix), at most
// kMaxSenders senders. A counter is checked before decryption and recorded
// only after the packet authenticated, so forged packets cannot move the
// window. When the table is full the least recently used sender's windows
// go; a sender that comes back starts a fresh window.
//
//   ReplayTable table;
//   if (!table.check(uid, prefix, counter)) drop();
//   ... authenticate ...
//   table.accept(uid, prefix, counter);
//
// Thread: one receive direction's thread (one table per stream state).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qovix {
namespace rtc {

class ReplayWindow {
 public:
  static constexpr uint64_t kSize = 1024;

  // Whether `counter` is new: above the highest seen, or inside the window
  // and not seen yet.
  bool check(uint64_t counter) const;
  // Records an authenticated counter (check() must have said yes).
  void accept(uint64_t counter);
  void reset();

 private:
  static constexpr size_t kWords = kSize / 64;
  bool testBit(uint64_t counter) const;

  bool empty_ = true;
  uint64_t highest_ = 0;
  // Bit (c % kSize) is set when counter c in (highest - kSize, highest] was
  // seen.
  uint64_t bits_[kWords] = {};
};

class ReplayTable {
 public:
  static constexpr size_t kMaxSenders = 64;
  // Stream states a sender uses at once (audio packets, audio frames, two
  // video streams); a restarted sender's new prefixes replace its oldest.
  static constexpr size_t kPrefixesPerSender = 4;

  ReplayTable();
  // Whether `counter` of (uid, prefix) is new; an unknown pair is new.
  bool check(uint32_t uid, uint32_t prefix, uint64_t counter) const;
  // Records an authenticated counter, making the pair's window when
  // missing (only authenticated packets make windows, so forged ones
  // cannot push real senders out).
  void accept(uint32_t uid, uint32_t prefix, uint64_t counter);
  size_t windowCount() const;
  size_t senderCount() const;

 private:
  struct Entry {
    uint32_t uid = 0;
    uint32_t prefix = 0;
    uint64_t lastUse = 0;
    bool used = false;
    ReplayWindow window;
  };

  // The entry of (uid, prefix) or null.
  const Entry* lookup(uint32_t uid, uint32_t prefix) const;
  Entry& make(uint32_t uid, uint32_t prefix);

  // Fixed storage, sized once: no allocation per packet.
  std::vector<Entry> entries_;
  // The last entry found: consecutive packets mostly share a sender.
  mutable size_t last_hit_ = 0;
  uint64_t use_clock_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_REPLAY_WINDOW_H_
