#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_PEER_RECEIVE_WINDOW_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_PEER_RECEIVE_WINDOW_H_

// The receive window of one remote user: a sliding window over the last
// `size` sequence numbers of the user's audio and video packets that drops
// duplicates and stale packets, and every 25 ms asks the media-relay server
// again for the packets still missing.
//
//   PeerReceiveWindow window(context, uid, 128, worker);
//   if (window.onAudioPacket(seq, sendTs, receiveMs) != 0) return drop();
//
// A missing packet is first only noted; it is requested
// max(20, delay + 2 x deviation) ms later, again after the same wait, a
// third time 20 ms after that, then every max(20, delay + deviation) ms: 4
// requests in all, or 7 for the video kinds 72, 73, 78 and 79 while video is
// off. Delay and deviation are smoothed from the audio packets' send times
// and the peer's round trips; a round trip above 2000 ms suspends requests.
// In the live profiles (channel profile 0 or 2) before unified mode, the
// window lets every packet through and never requests anything.
//
// Thread: the call context's worker (the major worker); the timer fires
// there too. No locks.

#include <cstdint>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
}  // namespace commons

namespace rtc {

class CallContext;

class PeerReceiveWindow {
 public:
  static constexpr int kDefaultSize = 128;
  static constexpr uint64_t kPassIntervalMs = 25;
  // A request carries at most this many numbers.
  static constexpr size_t kMaxBatch = 64;
  // Rejected packets in a row, or the time since the last accepted one,
  // after which the window starts afresh.
  static constexpr int kMaxRejectedInRow = 64;
  static constexpr uint64_t kStaleAfterMs = 2000;
  // A number at most this far behind the newest is old, not new.
  static constexpr uint16_t kMaxBehind = 1024;
  // Delay and round-trip samples above this are ignored.
  static constexpr uint32_t kMaxSampleMs = 9999;
  // Requests stop while the round trip is above this.
  static constexpr int kMaxRttForRequestsMs = 2000;

  // `size` slots (1 to 1024; 128 for a remote peer). With a `worker` (the
  // call context's) a 25 ms timer runs pass(); without one the owner calls
  // pass(). `tick` defaults to tickMs.
  PeerReceiveWindow(CallContext& context, uint32_t peer_uid, int size,
                    commons::BaseWorker* worker = nullptr, commons::TickSource tick = nullptr);
  ~PeerReceiveWindow();
  PeerReceiveWindow(const PeerReceiveWindow&) = delete;
  PeerReceiveWindow& operator=(const PeerReceiveWindow&) = delete;

  // 0: the packet goes on; 1: drop it (a duplicate or older than the
  // window). `sendTs` (0: none) is the packet's 32-bit send time stamp,
  // subtracted from the low word of the tick clock for a delay sample.
  int onAudioPacket(uint16_t seq, uint32_t send_ts, uint64_t receive_ms);
  // The same for video; `kind` is the packet's kind byte.
  int onVideoPacket(uint16_t seq, uint8_t kind, uint64_t receive_ms);
  // A round-trip sample of the peer (ms).
  void updateRtt(int rtt_ms);
  // The timer's body: hands the missing numbers due at `nowMs` to the call
  // manager, in batches of up to 64.
  void pass(uint64_t now_ms);
  // Stops the timer and frees the slots.
  void reset();

  uint32_t peerUid() const { return peer_uid_; }
  int delayMs() const { return delay_ms_; }
  int delayDeviationMs() const { return delay_deviation_ms_; }
  int rttSampleMs() const { return rtt_sample_ms_; }
  // The first number the next packet does not fill; valid once a packet was
  // taken.
  uint16_t next() const { return next_; }
  bool bypassed() const { return bypassed_; }
  bool timerRunning() const { return timer_ != nullptr; }

 private:
  struct Slot {
    bool received = false;
    // Passes that found it missing.
    int requests = 0;
    // Earliest time of its next pass.
    uint64_t dueMs = 0;
  };

  // Whether the call's profile lets packets through unwindowed; stops the
  // timer for good the first time it does.
  bool checkBypass();
  // 0 accepted, 1 rejected; restarts the window after too many rejections.
  int admit(uint16_t seq, uint64_t receive_ms);
  bool insert(uint16_t seq);
  void restart();
  void smoothDelay(int sample);
  Slot& slot(int index) { return slots_[static_cast<size_t>((head_ + index) % size_)]; }
  // Up to kMaxBatch numbers due at `nowMs`, newest first.
  std::vector<uint16_t> collect(uint64_t now_ms);

  CallContext& context_;
  commons::TickSource tick_;
  uint64_t last_accepted_ms_;
  const uint32_t peer_uid_;
  int rtt_sample_ms_ = -1;
  bool rtt_seen_ = false;
  int delay_ms_ = 40;
  int delay_deviation_ms_ = 0;
  const int size_;
  bool has_base_ = false;
  // Sequence number of slot 0.
  uint16_t base_ = 0;
  // One past the newest sequence number accepted.
  uint16_t next_ = 0;
  int out_of_window_count_ = 0;
  // The last video packet's kind gets the higher retry limit.
  bool extended_retries_ = false;
  bool bypassed_ = false;
  // A ring of size_ slots; slot i (sequence number base_ + i) lives at
  // (head_ + i) % size_.
  std::vector<Slot> slots_;
  int head_ = 0;
  std::unique_ptr<commons::IoTimer> timer_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RECEIVE_STATS_PEER_RECEIVE_WINDOW_H_
