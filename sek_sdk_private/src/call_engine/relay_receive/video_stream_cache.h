#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_VIDEO_STREAM_CACHE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_VIDEO_STREAM_CACHE_H_

// The incoming video of one remote peer, packet by packet: a window over the
// recent sequence numbers, retransmission requests (NACKs) for the gaps,
// handed out every 25 ms, the latest complete intra frame, key frames whose
// spare packets are not worth asking for, and a once-a-second ramp of the
// engine's minimum playout delay up to the configured value.
//
//   VideoStreamCache cache(&sink, streamNo, uid, 5000, 5, configuredDelay, worker);
//   if (cache.onVideoPacket(packet)) return;  // not delivered
//
// A NACK goes out at the first tick after a gap is seen (30 ms later inside
// a key frame), then after 1.2 x max(50, delay + deviation) ms, then every
// 1.44 x that, up to the retry limit (5 while the latest new packet belongs
// to a key frame, else 8). Delay and deviation are smoothed from the age of
// retransmitted packets. While no retransmission comes (more than 50 NACKs
// and 2 s without one) each gap is asked for once only.
//
// Thread: the worker that runs the call engine and the remote peers; the
// timers are created there. No locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
}  // namespace commons

namespace rtc {

// What the cache needs of the call engine.
class VideoStreamCacheSink {
 public:
  virtual ~VideoStreamCacheSink() = default;
  // The NACK timer's list for the media-relay clients.
  virtual void requestVideoRetransmission(uint32_t uid, int64_t now_ms,
                                          const std::vector<uint16_t>& seqs, uint8_t stream_no) = 0;
  // The engine's minimum playout delay (ms).
  virtual void setMinimumPlayoutDelay(int32_t delay_ms) = 0;
};

// What the cache keeps of a received packet.
struct VideoTrackRecord {
  uint16_t seq = 0;
  uint16_t aux = 0;
  int64_t frameStamp = -1;  // -1: a packet without frame
  uint8_t count = 1;        // packets of the frame (low 8 bits)
  uint8_t index = 0;        // of this packet in the frame (low 8 bits)
  uint8_t kindShifted = 0;  // frameKind << 4
  uint8_t frameMode = 0;
  uint8_t streamCode = 0;
  uint8_t tag = 0;
  bool single = false;
  uint32_t flags = 0;

  bool ownFrame() const {
    return frameMode == 1 || (flags & MediaVideoPacket::kFlagOwnFrame) != 0 || single;
  }
  bool keyFrame() const {
    return (flags & MediaVideoPacket::kFrameTypeMask) == MediaVideoPacket::kKeyFrameType &&
           (flags & MediaVideoPacket::kSpareMask) != 0;
  }
  uint16_t frameStart() const { return ownFrame() ? seq : static_cast<uint16_t>(seq - index); }
  uint16_t frameEnd() const {
    return static_cast<uint16_t>(frameStart() + (ownFrame() ? 1 : count));
  }

  static VideoTrackRecord from(const MediaVideoPacket& packet);
};

class VideoStreamCache {
 public:
  static constexpr uint64_t kNackIntervalMs = 25;
  static constexpr uint64_t kRampIntervalMs = 1000;
  static constexpr size_t kMaxNacksPerTick = 128;
  // 16-bit sequence comparisons stay unambiguous well inside this.
  static constexpr size_t kMaxWindow = 16384;
  static constexpr size_t kMaxKeyFrames = 256;
  static constexpr int kDefaultRetryLimit = 8;
  static constexpr int32_t kMaxPlayoutDelayMs = 4000;

  // `sink` outlives the cache. With a `worker` the NACK and ramp timers run
  // on it; without one the owner calls OnNackTimer and OnRampTimer.
  VideoStreamCache(VideoStreamCacheSink* sink, uint8_t stream_no, uint32_t uid, int64_t max_age_ms,
                   int key_frame_retry_limit, int32_t configured_playout_delay_ms,
                   commons::BaseWorker* worker = nullptr, commons::TickSource tick = nullptr);
  virtual ~VideoStreamCache();
  VideoStreamCache(const VideoStreamCache&) = delete;
  VideoStreamCache& operator=(const VideoStreamCache&) = delete;

  virtual int64_t lastPacketTime() const { return last_insert_ms_; }
  virtual bool hasPacketSince(int64_t t) const {
    return last_insert_ms_ != kUnset && last_insert_ms_ >= t;
  }
  // The noted intra frame's first packet and its frame's packet count.
  virtual bool getLastKeyFrame(VideoTrackRecord& record, uint32_t& count);
  virtual bool findPacket(uint16_t seq, VideoTrackRecord& record) const;
  virtual bool insert(int64_t now, bool retransmitted, uint32_t stamp_ms,
                      const VideoTrackRecord& record);
  virtual size_t collectNacks(int64_t now, std::vector<uint16_t>& out, size_t max);

  // True when the packet must not be delivered.
  bool onVideoPacket(const MediaVideoPacket& packet);
  void onNackTimer(int64_t now);
  void onRampTimer();

  uint8_t streamNo() const { return stream_no_; }
  size_t windowSize() const { return window_.size(); }
  int32_t baseSeq() const { return base_seq_; }
  int32_t lastScannedSeq() const { return last_scanned_; }
  size_t scheduledCount() const { return schedule_.size(); }
  size_t keyFrameCount() const { return key_frames_.size(); }
  int32_t retransmitDelay() const { return delay_; }
  int32_t retransmitDeviation() const { return deviation_; }
  int retryLimit() const { return retry_limit_; }
  int32_t rampValue() const { return ramp_value_; }
  bool rampActive() const { return ramp_active_; }

 private:
  static constexpr int64_t kUnset = INT64_MIN;
  using Schedule = std::multimap<int64_t, uint16_t>;

  struct Entry {
    uint8_t flags = 0;  // bit 1: received; bits 3-7: NACKs sent
    int64_t createdMs = 0;
    bool scheduled = false;
    Schedule::iterator node;
    int64_t frameStamp = -1;
    VideoTrackRecord record;

    bool received() const { return (flags & 0x02) != 0; }
    int nacks() const { return flags >> 3; }
  };

  struct KeyFrameProgress {
    uint16_t first = 0;
    uint16_t end = 0;
    uint8_t received = 1;
    uint8_t needed = 1;
    bool complete = false;
  };

  bool inWindow(uint16_t seq) const;
  Entry* entryOf(uint16_t seq);
  bool place(int64_t now, bool retransmitted, uint32_t stamp_ms, const VideoTrackRecord& record);
  bool startWindow(int64_t now, const VideoTrackRecord& record);
  bool extendWindow(int64_t now, const VideoTrackRecord& record);
  bool markInWindow(const VideoTrackRecord& record);
  void scheduleNacks(int64_t now, uint16_t seq, bool key, uint16_t frame_start, uint16_t frame_end);
  void trackKeyFrame(const VideoTrackRecord& record, bool first_sight);
  void settle(int64_t frame_stamp);
  void noteIntraFrame(int64_t now, const VideoTrackRecord& record);
  void houseKeeping(int64_t now);
  void cancelNack(Entry& entry);
  void reset();

  VideoStreamCacheSink* sink_;
  const uint8_t stream_no_;
  const uint32_t uid_;
  const int64_t max_age_ms_;
  const int key_frame_retry_limit_;
  int retry_limit_;
  commons::TickSource tick_;

  bool ramp_active_ = true;
  int32_t configured_delay_;
  int32_t ramp_value_;

  int64_t last_insert_ms_ = kUnset;
  int64_t last_accepted_ms_ = kUnset;
  int32_t delay_ = 150;
  int32_t deviation_ = 0;
  int32_t base_seq_ = -1;
  int32_t last_scanned_ = -1;
  uint32_t out_of_window_ = 0;
  uint32_t accepted_this_second_ = 0;

  std::deque<Entry> window_;
  std::unordered_map<int64_t, KeyFrameProgress> key_frames_;
  Schedule schedule_;

  uint16_t intra_first_seq_ = 0;
  uint32_t intra_stamp_ = 0;
  int64_t intra_noted_s_ = 0;

  int64_t last_retransmit_ms_ = kUnset;
  uint32_t nacks_since_retransmit_ = 0;

  std::unique_ptr<commons::IoTimer> nack_timer_;
  std::unique_ptr<commons::IoTimer> ramp_timer_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_VIDEO_STREAM_CACHE_H_
