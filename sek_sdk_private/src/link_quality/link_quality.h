#ifndef SEK_SDK_PRIVATE_SRC_LINK_QUALITY_LINK_QUALITY_H_
#define SEK_SDK_PRIVATE_SRC_LINK_QUALITY_LINK_QUALITY_H_

// The quality of one link to a media-relay server, as three small value
// classes that the media-relay client owns per link:
//   - ChannelQos: packets sent and received on one direction and medium
//     ("AudioUp", "AudioDown", "VideoUp", "VideoDown"), turned into a loss
//     percentage and a quality level;
//   - LossLevel: the level of one direction over time, with a streak count;
//   - ChannelRtt: the recent round trips of the link's pings and the mean of
//     the best ones.
//
//   ChannelQos down(linkId, "AudioDown");
//   down.countPacket(uid, streamKey, seq);       // per received packet
//   QosSample sample;
//   if (down.evaluateCurrent(sample)) downlink.update(sample.txDelta, sample.rxDelta);
//
// Quality levels: 0 unknown (too few packets), 1 excellent (no loss), 2 good
// (1-9 %), 3 poor (10-29 %), 4 bad (30-49 %), 5 very bad (50 % and more).
//
// Thread: the owning link's (the major worker); no locks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

enum QualityLevel : uint32_t {
  kQualityUnknown = 0,
  kQualityExcellent = 1,
  kQualityGood = 2,
  kQualityPoor = 3,
  kQualityBad = 4,
  kQualityVeryBad = 5,
};

// The level's name as logged ("unknown" ... "very bad").
const char* qualityLevelName(uint32_t level);
// 100 x (sent - received) / sent rounded up; 0 when nothing was sent or
// more was received.
uint32_t lossPercent(uint32_t sent, uint32_t received);
// The level of a loss percentage (1 to 5).
uint32_t qualityLevelForLoss(uint32_t loss_percent);

// One evaluation of a link direction and medium.
struct QosSample {
  uint32_t lossPercent = 0;
  uint32_t rxDelta = 0;
  uint32_t txDelta = 0;
  uint32_t level = kQualityUnknown;
  // tickMs of the evaluation.
  uint64_t timeMs = 0;
};

class ChannelQos {
 public:
  // Streams whose sequence ranges are kept; a new one beyond them replaces
  // the stream seen least recently.
  static constexpr size_t kMaxStreams = 256;
  // More packets than this must have been sent to judge a period.
  static constexpr uint32_t kMinPackets = 30;

  ChannelQos(uint32_t channel_id, std::string name, commons::TickSource tick = nullptr);

  // One received packet of stream (sourceId, streamKey): counts it received
  // and counts as sent every sequence number its range grows by (one for a
  // new stream).
  void countPacket(uint32_t source_id, uint16_t stream_key, uint16_t seq);
  // Judges the period since the last successful evaluation from the given
  // counters into `out`. False (level 0) when at most 30 packets were sent:
  // the baselines stay, so the next period is longer. Otherwise the
  // baselines move to the counters.
  bool evaluate(uint32_t tx_counter, uint32_t rx_counter, QosSample& out);
  // With the own counters; with a given tx counter and the own rx counter.
  bool evaluateCurrent(QosSample& out) { return evaluate(tx_counter_, rx_counter_, out); }
  bool evaluateTx(uint32_t tx_counter, QosSample& out) {
    return evaluate(tx_counter, rx_counter_, out);
  }
  // Zeroes the baselines and the counters and forgets the streams.
  void reset();

  const std::string& name() const { return name_; }
  uint32_t txCounter() const { return tx_counter_; }
  uint32_t rxCounter() const { return rx_counter_; }
  size_t streamCount() const { return ranges_.size(); }

 private:
  struct SequenceRange {
    uint32_t sourceId = 0;
    uint16_t streamKey = 0;
    uint16_t newest = 0;
    uint16_t oldest = 0;
    uint64_t lastSeenMs = 0;
    // Grows with every packet counted; the smallest is the stream seen
    // least recently.
    uint64_t touched = 0;
  };

  std::string name_;
  uint32_t channel_id_;
  uint32_t tx_baseline_ = 0;
  uint32_t rx_baseline_ = 0;
  uint32_t tx_counter_ = 0;
  uint32_t rx_counter_ = 0;
  // At most kMaxStreams, searched in place: a stream is found or replaced
  // without allocating.
  std::vector<SequenceRange> ranges_;
  uint64_t touches_ = 0;
  commons::TickSource tick_;
};

class LossLevel {
 public:
  // Periods with at most this many packets sent are not judged.
  static constexpr uint32_t kMinSent = 90;

  // Judges a period with `sent` and `received` packets.
  void update(uint32_t sent, uint32_t received);
  // Whether `other` is the level to report instead of this one: the worse
  // level wins, on a tie the one reached more recently (shorter streak).
  bool yieldsTo(const LossLevel& other) const;

  uint32_t level() const { return level_; }
  // Judged periods in a row with the same level (4 and 5 count as one).
  uint32_t streak() const { return streak_; }
  uint32_t sent() const { return sent_; }
  uint32_t received() const { return received_; }

 private:
  uint32_t sent_ = 0;
  uint32_t received_ = 0;
  uint32_t streak_ = 0;
  uint32_t level_ = kQualityUnknown;
};

class ChannelRtt {
 public:
  // Keeps `capacity` samples (at least 1) and averages the `bestCount`
  // smallest (at least 1, at most capacity).
  ChannelRtt(uint32_t channel_id, uint32_t capacity, uint32_t best_count,
             commons::TickSource tick = nullptr);

  // A pong echoing the ping's `sendTimeMs` (tick clock): adds the round
  // trip as the newest sample and recomputes the mean. False, nothing
  // changed, when the round trip is not positive.
  bool onPong(uint64_t send_time_ms);
  // The newest sample; 0 when there is none.
  uint32_t current() const { return samples_.empty() ? 0 : samples_.front(); }
  uint32_t mean() const { return mean_; }
  void reset();

  size_t sampleCount() const { return samples_.size(); }

 private:
  uint32_t channel_id_;
  uint32_t capacity_;
  uint32_t best_count_;
  uint32_t mean_ = 0;
  // Newest first.
  std::deque<uint32_t> samples_;
  commons::TickSource tick_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_LINK_QUALITY_LINK_QUALITY_H_
