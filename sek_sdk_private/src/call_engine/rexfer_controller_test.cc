// The video retransmission controller, its pacer and the resend sender on
// a virtual clock.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_engine/resend_cache/payload_probe_stats.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/rexfer_controller.h"
#include "sek_sdk_private/src/server_channel/kem_client/video_rexfer_sender.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace qovix {
namespace rtc {
namespace {

uint32_t keyOf(uint16_t seq, uint8_t stream) { return (static_cast<uint32_t>(seq) << 16) | stream; }

struct Clock {
  uint64_t now = 100000;
  commons::TickSource source() {
    return [this] { return now; };
  }
};

class RecordingRexferSender : public IKemRexferSender {
 public:
  bool sendQueuedRexfer(uint32_t key, bool paced) override {
    sent.push_back(key);
    pacedFlags.push_back(paced);
    return true;
  }
  uint64_t getRexferBytesSent() const override { return 0; }
  uint64_t getAudioResendBytes() const override { return 0; }
  uint64_t getFirstVideoSendTime() const override { return firstVideo; }
  int32_t rexferLinkIndex() const override { return 0; }
  std::vector<uint32_t> sent;
  std::vector<bool> pacedFlags;
  uint64_t firstVideo = 0;
};

// A resend store whose probe result the test sets.
class ScriptedProbeStore : public IVideoResendCache {
 public:
  int filter(VideoPacketRecord&) override { return 0; }
  const VideoPacketRecord* find(uint8_t, uint16_t) const override { return nullptr; }
  bool fetchForResend(uint16_t, VideoPacketRecord&) override { return false; }
  void markDelivered(uint8_t, uint16_t) override {}
  bool compute(PayloadProbeResult& out) const override {
    out = result;
    return result.maxSize != 0;
  }
  void clearAll() override {}
  void resetStats() override { ++resets; }
  void setTracking(bool on) override { trackingOn = on; }
  bool tracking() const override { return trackingOn; }
  PayloadProbeResult result;
  bool trackingOn = false;
  int resets = 0;
};

class ViewsCallManager : public testing::FakeCallManager, public IKemCallManagerViews {
 public:
  ISentAudioCache* sentAudioCache() override { return nullptr; }
  IDataStreamCache* dataStreamCache() override { return nullptr; }
  void addSentBytes(uint32_t) override {}
  void onDataStreamResend(const DataStreamMessage&) override {}
  void onPeerPayload(uint32_t, std::string, int32_t) override {}
  IVideoResendCache* sentVideoStore() override { return store; }
  IVideoResendCache* store = nullptr;
};

class NullMediaControl : public IMediaControl {
 public:
  void requestKeyFrame(uint32_t, uint32_t) override {}
  int setEncoderSetting(const TargetBitrateRecord&) override { return 0; }
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
};

class RexferTest : public ::testing::Test {
 protected:
  RexferTest() {
    CallServices services;
    context_ = std::make_unique<CallContext>(&engine_, &notification_, services);
    call_ = std::make_unique<CallContextKemCall>(context_.get());
    context_->setCallManager(&manager_);
    context_->setMediaControl(&control_);
  }
  ~RexferTest() override {
    context_->setCallManager(nullptr);
    call_.reset();
    context_.reset();
  }

  std::unique_ptr<RexferController> controller(bool active) {
    return std::make_unique<RexferController>(&sender_, call_.get(), clock_.source(), active);
  }

  Clock clock_;
  base::ParameterEngine engine_;
  testing::FakeEngineNotification notification_;
  ViewsCallManager manager_;
  NullMediaControl control_;
  RecordingRexferSender sender_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContextKemCall> call_;
};

TEST_F(RexferTest, AdmissionTable) {
  struct Step {
    uint32_t key;
    uint32_t size;
    bool admitted;
  };
  struct Case {
    const char* name;
    bool active;
    std::vector<Step> steps;
  };
  // The budget is half the averaged rate in bytes: 250000 at the start.
  const Case cases[] = {
      {"duplicate queued once", true, {{keyOf(5, 0), 1000, true}, {keyOf(5, 0), 1000, false}}},
      {"other stream is another key", true, {{keyOf(5, 0), 1000, true}, {keyOf(5, 1), 1000, true}}},
      {"budget refusal", true, {{keyOf(1, 0), 249999, true}, {keyOf(2, 0), 1, false}}},
      {"just under the budget", true, {{keyOf(1, 0), 249998, true}, {keyOf(2, 0), 1, true}}},
      {"passive refuses", false, {{keyOf(5, 0), 10, false}, {keyOf(6, 1), 10, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RexferController> rexfer = controller(c.active);
    uint32_t queued = 0;
    for (const Step& step : c.steps) {
      EXPECT_EQ(rexfer->admitResend(0, step.key, step.size), step.admitted);
      if (step.admitted) queued += step.size;
    }
    EXPECT_EQ(rexfer->queuedBytes(), queued);
    if (c.active) {
      EXPECT_EQ(rexfer->pacer()->queued(2), rexfer->resentCount());
    } else {
      EXPECT_EQ(rexfer->pacer(), nullptr);
    }
    // Requests are counted whether admitted or not.
    EXPECT_GE(rexfer->requestCount(0, 5) + rexfer->requestCount(0, 1), 1u);
  }
}

TEST_F(RexferTest, RequestCountersKeepThe512NewestInSerialOrder) {
  std::unique_ptr<RexferController> rexfer = controller(false);
  // 65000..65535 and 0..9: 546 sequences, 0 to 9 being the newest.
  for (uint32_t seq = 65000; seq < 65536 + 10; ++seq)
    rexfer->admitResend(0, keyOf(static_cast<uint16_t>(seq), 0), 10);
  EXPECT_EQ(rexfer->requestCountSize(0), 512u);
  EXPECT_EQ(rexfer->oldestCounted(0), 65034);
  EXPECT_EQ(rexfer->requestCount(0, 65033), 0u);
  EXPECT_EQ(rexfer->requestCount(0, 9), 1u);
  rexfer->admitResend(0, keyOf(9, 0), 10);
  EXPECT_EQ(rexfer->requestCount(0, 9), 2u);
  // Kind 1 and stream types other than 0 and 1 are not counted.
  rexfer->admitResend(1, keyOf(100, 0), 10);
  rexfer->admitResend(0, keyOf(100, 2), 10);
  EXPECT_EQ(rexfer->requestCount(0, 100), 0u);
  EXPECT_EQ(rexfer->requestCountSize(1), 0u);
}

TEST_F(RexferTest, ResentKeysArePrunedBySequenceTimeAndCount) {
  std::unique_ptr<RexferController> rexfer = controller(true);
  rexfer->onVideoSendSwitch(false, 100000);  // no pacing: a drain sends all
  ASSERT_TRUE(rexfer->admitResend(0, keyOf(65530, 0), 100));
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(sender_.sent.size(), 1u);
  EXPECT_FALSE(rexfer->admitResend(0, keyOf(65530, 0), 100));  // already resent

  // Across the wrap: 1024 behind the newest request still blocks, 1025 not.
  ASSERT_TRUE(rexfer->admitResend(0, keyOf(1018, 0), 100));
  EXPECT_FALSE(rexfer->admitResend(0, keyOf(65530, 0), 100));
  ASSERT_TRUE(rexfer->admitResend(0, keyOf(1019, 0), 100));
  EXPECT_TRUE(rexfer->admitResend(0, keyOf(65530, 0), 100));
  rexfer->updateMaxVideoPayload();

  // A key is free again 3 s after it was queued.
  ASSERT_TRUE(rexfer->admitResend(0, keyOf(7, 3), 100));
  rexfer->updateMaxVideoPayload();
  clock_.now += 2999;
  EXPECT_FALSE(rexfer->admitResend(0, keyOf(7, 3), 100));
  clock_.now += 1;
  EXPECT_TRUE(rexfer->admitResend(0, keyOf(7, 3), 100));
  rexfer->updateMaxVideoPayload();

  // At most 4096 keys (stream type 3: no sequence rule), oldest out.
  for (uint32_t seq = 0; seq < 5000; ++seq) {
    ASSERT_TRUE(rexfer->admitResend(0, keyOf(static_cast<uint16_t>(seq + 100), 3), 1));
    if (seq % 500 == 499) rexfer->updateMaxVideoPayload();
    ASSERT_LE(rexfer->resentCount(), RexferController::kResentLimit);
  }
  EXPECT_FALSE(rexfer->isResent(keyOf(100, 3)));
  EXPECT_TRUE(rexfer->isResent(keyOf(5099, 3)));
}

// Queue times are kept in fewer bits than the clock's: a key is free again
// once its lifetime passed, however long ago (also a whole number of the
// kept bits' periods), and refused before, also across a period's edge.
TEST_F(RexferTest, AKeyIsFreeAfterItsLifetimeHoweverLongAgo) {
  struct Case {
    const char* name;
    uint64_t start;
    uint64_t elapsed;
    bool admitted;
  };
  const Case cases[] = {
      {"within the lifetime", 100000, 2999, false},
      {"across a 2^30 ms edge", (uint64_t{1} << 30) - 1000, 2999, false},
      {"lifetime passed", 100000, 3000, true},
      {"2^30 ms later", 100000, uint64_t{1} << 30, true},
      {"2^32 ms later", 100000, uint64_t{1} << 32, true},
      {"2^30 ms and a second later", 100000, (uint64_t{1} << 30) + 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.now = c.start;
    std::unique_ptr<RexferController> rexfer = controller(true);
    rexfer->onVideoSendSwitch(false, 100000);  // no pacing: a drain sends all
    ASSERT_TRUE(rexfer->admitResend(0, keyOf(7, 3), 100));
    ASSERT_TRUE(rexfer->admitResend(0, keyOf(8, 3), 100));
    rexfer->updateMaxVideoPayload();
    clock_.now += c.elapsed;
    EXPECT_EQ(rexfer->admitResend(0, keyOf(7, 3), 100), c.admitted);
    EXPECT_EQ(rexfer->isResent(keyOf(8, 3)), !c.admitted);
  }
}

// A key stays refused while its packet waits in the pacer, also once its
// resend record went (3 s passed, or its sequence fell out of the window),
// and for enqueues of others into the controller's pacer; each queued
// packet is sent once, after which the key may be admitted again.
TEST_F(RexferTest, AKeyWaitingInThePacerIsRefusedAfterItsRecordWent) {
  std::unique_ptr<RexferController> rexfer = controller(true);
  rexfer->onVideoSendSwitch(false, 100000);  // no pacing: a drain sends all
  RexferPacer* pacer = rexfer->pacer();
  pacer->setPaused(true);
  ASSERT_TRUE(rexfer->admitResend(0, keyOf(7, 0), 100));
  clock_.now += RexferController::kResentLifetimeMs;
  EXPECT_FALSE(rexfer->admitResend(0, keyOf(7, 0), 100)) << "expired record, packet queued";
  EXPECT_FALSE(rexfer->isResent(keyOf(7, 0)));
  ASSERT_TRUE(rexfer->admitResend(0, keyOf(20, 1), 100));
  ASSERT_TRUE(rexfer->admitResend(0, keyOf(1100, 1), 100));  // 20 leaves the window
  EXPECT_FALSE(rexfer->isResent(keyOf(20, 1)));
  EXPECT_FALSE(rexfer->admitResend(0, keyOf(20, 1), 100)) << "pruned record, packet queued";
  EXPECT_FALSE(rexfer->admitResend(0, keyOf(1100, 1), 100));
  EXPECT_EQ(pacer->enqueue(2, 0, keyOf(1100, 1), -1, 10), RexferPacer::kAlreadyQueued);
  EXPECT_EQ(pacer->enqueue(2, 0, keyOf(7, 0), -1, 10), RexferPacer::kAlreadyQueued);
  EXPECT_EQ(pacer->enqueue(2, 0, keyOf(9, 2), -1, 10), RexferPacer::kQueued);
  EXPECT_EQ(pacer->queued(2), 4u);
  EXPECT_EQ(rexfer->queuedBytes(), 300u);

  pacer->setPaused(false);
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(sender_.sent,
            (std::vector<uint32_t>{keyOf(7, 0), keyOf(20, 1), keyOf(1100, 1), keyOf(9, 2)}));
  EXPECT_EQ(pacer->queued(2), 0u);
  // Sent: the keys whose records went are free, the current one is not.
  EXPECT_TRUE(rexfer->admitResend(0, keyOf(7, 0), 100));
  EXPECT_TRUE(rexfer->admitResend(0, keyOf(20, 1), 100));
  EXPECT_FALSE(rexfer->admitResend(0, keyOf(1100, 1), 100));
  EXPECT_EQ(pacer->enqueue(2, 0, keyOf(9, 2), -1, 10), RexferPacer::kQueued);
  EXPECT_EQ(pacer->enqueue(2, 0, keyOf(9, 2), -1, 10), RexferPacer::kAlreadyQueued);
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(sender_.sent.size(), 7u);
  EXPECT_EQ(rexfer->queuedBytes(), 0u);
}

TEST_F(RexferTest, RatesFollowTheVideoSwitchAndTheAveragedSendRate) {
  std::unique_ptr<RexferController> rexfer = controller(true);
  EXPECT_EQ(rexfer->pacer()->rateKbps(), RexferPacer::kInitialRateKbps);
  EXPECT_EQ(rexfer->pacer()->credit(), 202);
  rexfer->onVideoSendSwitch(true, 1000);
  EXPECT_EQ(rexfer->pacer()->rateKbps(), 650);
  rexfer->updateRate(1500000, false);
  EXPECT_DOUBLE_EQ(rexfer->videoRateAverage(), 0.85 * 500000 + 0.15 * 1500000);
  EXPECT_EQ(rexfer->pacer()->rateKbps(), static_cast<int32_t>(0.65 * 650000 / 1000));
  // After 12 s of video with a key frame sent and a busy video-down window
  // the share is 2.0.
  clock_.now += 12001;
  rexfer->onLinkStats(46);
  rexfer->updateRate(650000, true);
  EXPECT_EQ(rexfer->pacer()->rateKbps(), 1300);
  rexfer->onLinkStats(45);
  rexfer->updateRate(650000, true);
  EXPECT_EQ(rexfer->pacer()->rateKbps(), 422);
}

// The budget is half the averaged rate in bytes, to the byte, also when
// that half is fractional (a request reaching it is refused) or not
// positive (everything is refused).
TEST_F(RexferTest, TheBudgetIsHalfTheAveragedRateToTheByte) {
  struct Case {
    const char* name;
    bool update;
    double rate;  // updateRate's bit/s
    uint32_t size;
    bool admitted;
  };
  const Case cases[] = {
      {"initial, under", false, 0, 249999, true},
      {"initial, reached", false, 0, 250000, false},
      // 0.85 * 500000 + 0.15 * 10 = 425001.5: a budget of 212500.75 bytes.
      {"fractional, under", true, 10, 212500, true},
      {"fractional, over", true, 10, 212501, false},
      {"whole, under", true, 0, 212499, true},
      {"whole, reached", true, 0, 212500, false},
      {"empty request under a budget", true, 0, 0, true},
      {"negative average", true, -3000000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RexferController> rexfer = controller(true);
    if (c.update) rexfer->updateRate(c.rate, false);
    EXPECT_EQ(rexfer->admitResend(0, keyOf(1, 0), c.size), c.admitted);
    EXPECT_EQ(rexfer->resentCount(), c.admitted ? 1u : 0u);
    EXPECT_EQ(rexfer->requestCount(0, 1), 1u);
  }
}

// The request counters as an ordered map of unwrapped sequences, the way
// the counters are defined: the 512 newest in serial order.
class CounterModel {
 public:
  void count(uint16_t sequence) {
    int64_t at = sequence;
    if (!counts_.empty()) at = unwrap(sequence);
    if (counts_.empty() || at > newest_) newest_ = at;
    ++counts_[at];
    while (counts_.size() > RexferController::kRequestCountLimit) counts_.erase(counts_.begin());
  }
  uint32_t countOf(uint16_t sequence) const {
    if (counts_.empty()) return 0;
    auto found = counts_.find(unwrap(sequence));
    return found == counts_.end() ? 0 : found->second;
  }
  size_t size() const { return counts_.size(); }
  uint16_t newest() const { return static_cast<uint16_t>(newest_); }
  uint16_t oldest() const {
    return counts_.empty() ? 0 : static_cast<uint16_t>(counts_.begin()->first);
  }

 private:
  int64_t unwrap(uint16_t sequence) const {
    return newest_ + static_cast<int16_t>(static_cast<uint16_t>(sequence - newest_));
  }
  std::map<int64_t, uint32_t> counts_;
  int64_t newest_ = 0;
};

TEST_F(RexferTest, RequestCountersFollowTheOrderedMapUnderMixedRequests) {
  struct Case {
    const char* name;
    uint16_t start;
    // Requests behind the newest reach this far back.
    int behind;
    // One request in `jump_every` moves the newest this far.
    int jump;
    int jump_every;
  };
  const Case cases[] = {
      {"recent repeats across a wrap", 65000, 40, 1, 1},
      {"older than the window while full", 64000, 900, 3, 2},
      {"sparse jumps", 60000, 2000, 1500, 50},
      {"jumps of half the sequence space", 100, 600, 30000, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RexferController> rexfer = controller(false);
    CounterModel model;
    std::mt19937 random(7);
    uint16_t newest = c.start;
    for (int i = 0; i < 6000; ++i) {
      uint16_t sequence = newest;
      if (i % c.jump_every == 0) {
        newest = static_cast<uint16_t>(newest + 1 + random() % c.jump);
        sequence = newest;
      } else if (random() % 3 != 0) {
        sequence = static_cast<uint16_t>(newest - random() % c.behind);
      }
      rexfer->admitResend(0, keyOf(sequence, 1), 10);
      model.count(sequence);
      ASSERT_EQ(rexfer->requestCountSize(1), model.size()) << i;
      ASSERT_EQ(rexfer->oldestCounted(1), model.oldest()) << i;
      for (int back : {0, 1, 100, 511, 700}) {
        const uint16_t probe = static_cast<uint16_t>(sequence - back);
        ASSERT_EQ(rexfer->requestCount(1, probe), model.countOf(probe)) << i << " " << probe;
      }
    }
    EXPECT_EQ(rexfer->requestCountSize(0), 0u);
  }
}

// Counters keep 32 bits of their unwrapped sequences: the order holds as
// the newest moves past 2^31 and 2^32 (the longest forward steps).
TEST_F(RexferTest, RequestCountersKeepTheirOrderPastTwoToThe32) {
  std::unique_ptr<RexferController> rexfer = controller(false);
  CounterModel model;
  std::mt19937 random(11);
  uint16_t newest = 0;
  for (int i = 0; i < 180000; ++i) {
    uint16_t sequence = newest;
    if (i % 4 != 3) {
      newest = static_cast<uint16_t>(newest + 0x7FFF);
      sequence = newest;
    } else {
      sequence = static_cast<uint16_t>(newest - random() % 0x8000);
    }
    rexfer->admitResend(0, keyOf(sequence, 0), 10);
    model.count(sequence);
    if (i % 50 != 0) continue;
    ASSERT_EQ(rexfer->requestCountSize(0), model.size()) << i;
    ASSERT_EQ(rexfer->oldestCounted(0), model.oldest()) << i;
    for (uint16_t back : {0, 1, 0x7FFF, 0x8000}) {
      const uint16_t probe = static_cast<uint16_t>(newest - back);
      ASSERT_EQ(rexfer->requestCount(0, probe), model.countOf(probe)) << i << " " << probe;
    }
  }
}

// The resend filter as defined, with every key's record in plain
// containers: records in queue order (a key current in at most one), each
// queueing sweeping from the oldest until one is younger than the lifetime,
// within its stream's window and under the key cap; a key refused while
// its record is current or its packet waits in the pacer.
class ResentModel {
 public:
  bool admit(uint32_t kind, uint32_t key, int64_t now) {
    const int type = static_cast<int>(key & 0xFF);
    if (kind == 0 && type <= 1) counters_[type].count(static_cast<uint16_t>(key >> 16));
    sweep(now);
    auto current = live_.find(key);
    if (current != live_.end()) {
      if (current->second.time > now - RexferController::kResentLifetimeMs && !behind(key)) {
        return false;
      }
      live_.erase(current);
    }
    if (queued_.count(key) != 0 || queue_.size() >= RexferPacer::kQueueLimit) return false;
    if (records_.size() == 2 * RexferController::kResentLimit) pop();
    records_.push_back(Record{key, now, ++serial_});
    live_[key] = records_.back();
    queued_.insert(key);
    queue_.push_back(key);
    return true;
  }
  // The pacer sends everything (unpaced).
  std::vector<uint32_t> drain() {
    queued_.clear();
    return std::move(queue_);
  }
  bool isResent(uint32_t key) const { return live_.count(key) != 0; }
  size_t count() const { return live_.size(); }

 private:
  struct Record {
    uint32_t key;
    int64_t time;
    uint64_t serial;
  };
  bool current(const Record& record) const {
    auto found = live_.find(record.key);
    return found != live_.end() && found->second.serial == record.serial;
  }
  bool behind(uint32_t key) const {
    const int type = static_cast<int>(key & 0xFF);
    if (type > 1 || counters_[type].size() == 0) return false;
    const uint16_t back = static_cast<uint16_t>(counters_[type].newest() - (key >> 16));
    return back > RexferController::kResentSequenceWindow && back < 0x8000;
  }
  void pop() {
    if (current(records_.front())) live_.erase(records_.front().key);
    records_.pop_front();
  }
  void sweep(int64_t now) {
    while (!records_.empty()) {
      const Record& oldest = records_.front();
      if (current(oldest) && oldest.time > now - RexferController::kResentLifetimeMs &&
          live_.size() < RexferController::kResentLimit && !behind(oldest.key)) {
        return;
      }
      pop();
    }
  }
  CounterModel counters_[2];
  std::deque<Record> records_;
  std::map<uint32_t, Record> live_;
  std::set<uint32_t> queued_;
  std::vector<uint32_t> queue_;
  uint64_t serial_ = 0;
};

// Random requests against the model, every answer compared: admissions,
// the count, whether recently requested keys are current (a stale entry
// taken as live, or a live key lost, shows here) and the keys sent.
TEST_F(RexferTest, ResentKeysFollowTheModelUnderRandomRequests) {
  struct Case {
    const char* name;
    std::vector<uint8_t> streams;
    // Percent of requests that move the newest sequence of a stream this
    // far, that reach this far behind it, and the largest clock step.
    int jump_percent;
    int jump;
    int behind_percent;
    int behind;
    uint32_t max_step_ms;
    // One request in `pause_every` comes after a pause of this long.
    int pause_every;
    uint64_t pause_ms;
    // The pacer is drained after this many admissions, or one time in
    // `drain_one_in` (its queue holds 1024).
    size_t drain_after;
    uint32_t drain_one_in;
  };
  // A pause that brings the 30-bit queue times near their wrap.
  constexpr uint64_t kLongPause = (uint64_t{1} << 30) - 1500;
  const Case cases[] = {
      {"consecutive, repeats, wraps", {0, 1}, 2, 40, 30, 60, 2, 500, 1000, 500, 50},
      {"jumps up to half the space", {0, 1}, 10, 0x7FFF, 30, 3000, 3, 700, 2500, 500, 50},
      {"more keys than the cap", {2, 3, 7, 200}, 1, 5000, 10, 6000, 1, 9000, 2900, 500, 50},
      {"lifetimes, the 30-bit clock", {0, 1, 3}, 5, 3000, 40, 2000, 400, 300, kLongPause, 500, 50},
      // Keys of every stream type collide in the index's direct slots.
      {"any sequence of any stream type", {}, 0, 0, 0, 0, 1, 9000, 3001, 500, 50},
      {"a full pacer queue refuses", {0, 1, 3}, 3, 2000, 30, 1500, 2, 2000, 3000, 5000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.now = (uint64_t{1} << 30) - 20000;
    std::unique_ptr<RexferController> rexfer = controller(true);
    rexfer->onVideoSendSwitch(false, 100000);  // no pacing: a drain sends all
    rexfer->updateRate(1e12, false);           // no budget refusals
    sender_.sent.clear();
    ResentModel model;
    std::mt19937 random(29);
    std::vector<uint16_t> newest(256, 60000);
    std::vector<uint32_t> recent(16, keyOf(0, 0));
    size_t queued = 0;
    for (int i = 0; i < 30000; ++i) {
      const uint8_t stream = c.streams.empty() ? static_cast<uint8_t>(random())
                                               : c.streams[random() % c.streams.size()];
      uint16_t& top = newest[stream];
      uint16_t sequence = ++top;
      const int roll = static_cast<int>(random() % 100);
      if (c.streams.empty()) {
        sequence = static_cast<uint16_t>(random());
      } else if (roll < c.jump_percent) {
        top = static_cast<uint16_t>(top + random() % c.jump);
        sequence = top;
      } else if (roll < c.jump_percent + c.behind_percent) {
        sequence = static_cast<uint16_t>(top - random() % c.behind);
      }
      const uint32_t key = keyOf(sequence, stream);
      const uint32_t kind = random() % 20 == 0 ? 1 : 0;
      clock_.now += random() % (c.max_step_ms + 1);
      if (i % c.pause_every == 0) clock_.now += c.pause_ms;
      const bool expected = model.admit(kind, key, static_cast<int64_t>(clock_.now));
      ASSERT_EQ(rexfer->admitResend(kind, key, 10), expected) << i;
      if (expected) ++queued;
      ASSERT_EQ(rexfer->resentCount(), model.count()) << i;
      recent[static_cast<size_t>(i) % recent.size()] = key;
      for (uint32_t probe : recent) ASSERT_EQ(rexfer->isResent(probe), model.isResent(probe)) << i;
      if (queued >= c.drain_after || random() % c.drain_one_in == 0) {
        sender_.sent.clear();
        rexfer->updateMaxVideoPayload();
        ASSERT_EQ(sender_.sent, model.drain()) << i;
        queued = 0;
      }
    }
  }
}

TEST(RexferKeyIndexTest, FollowsAMapThroughInsertsAndErasures) {
  struct Case {
    const char* name;
    size_t capacity;
    // Keys are drawn from sequences [0, sequences) of the listed streams.
    uint32_t sequences;
    std::vector<uint32_t> streams;
  };
  const Case cases[] = {
      {"resend keys, most in their direct slots", 1024, 1500, {0, 1}},
      {"crowded direct slots spill", 64, 400, {0, 1, 3, 7}},
      {"plain small keys", 128, 1, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                    23, 24, 25, 26, 27, 28, 29, 30, 31, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RexferKeyIndex index(c.capacity);
    std::map<uint32_t, uint32_t> model;
    std::mt19937 random(11);
    auto any_key = [&] {
      const uint32_t sequence = static_cast<uint32_t>(random() % c.sequences);
      return (sequence << 16) | c.streams[random() % c.streams.size()];
    };
    for (uint32_t step = 0; step < 40000; ++step) {
      const uint32_t key = any_key();
      const uint32_t op = static_cast<uint32_t>(random() % 3);
      if (op == 0 && model.size() < c.capacity) {
        ASSERT_EQ(index.insert(key, step), model.emplace(key, step).second) << step;
      } else if (op == 1) {
        ASSERT_EQ(index.erase(key), model.erase(key) == 1) << step;
      } else {
        auto found = model.find(key);
        ASSERT_EQ(index.find(key), found == model.end() ? RexferKeyIndex::kNotFound : found->second)
            << step;
      }
      ASSERT_EQ(index.size(), model.size());
      if (step % 10000 == 9999) {
        // Emptied in a random order, then refilled from nothing.
        std::vector<uint32_t> keys;
        for (const auto& entry : model) keys.push_back(entry.first);
        std::shuffle(keys.begin(), keys.end(), random);
        for (uint32_t k : keys) ASSERT_TRUE(index.erase(k));
        for (uint32_t k : keys) ASSERT_EQ(index.find(k), RexferKeyIndex::kNotFound);
        model.clear();
        ASSERT_EQ(index.size(), 0u);
      }
    }
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    for (const auto& entry : model) EXPECT_EQ(index.find(entry.first), RexferKeyIndex::kNotFound);
  }
}

class PacerTest : public ::testing::Test {
 protected:
  PacerTest()
      : pacer_(
            [this](const RexferPacer::Entry& entry, bool paced) {
              sent_.push_back(entry.key);
              paced_.push_back(paced);
            },
            clock_.source()) {}

  Clock clock_;
  std::vector<uint32_t> sent_;
  std::vector<bool> paced_;
  RexferPacer pacer_;
};

TEST_F(PacerTest, CreditRefillIsCappedAt30ms) {
  pacer_.setRateKbps(800);  // 100 bytes a ms
  for (uint32_t key = 1; key <= 6; ++key) pacer_.enqueue(2, 0, key, -1, 1000);
  clock_.now += 100;  // 100 ms idle: still only 30 ms worth
  pacer_.drain();
  EXPECT_EQ(sent_, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(pacer_.credit(), 0);
  EXPECT_EQ(paced_, (std::vector<bool>{true, true, true}));
  // Credit left over is not carried: 10 ms later one more 1000 bytes.
  clock_.now += 10;
  pacer_.drain();
  EXPECT_EQ(sent_.size(), 4u);
}

TEST_F(PacerTest, CreditFloorThirdQueueAndTheSendAfter30msWithoutCredit) {
  pacer_.setRateKbps(80);  // floor: -80 x 100 / 8 = -1000 bytes
  pacer_.enqueue(2, 0, 1, -1, 5000);
  pacer_.enqueue(2, 0, 2, -1, 5000);
  pacer_.enqueue(3, 0, 3, -1, 10);
  clock_.now += 30;
  pacer_.drain();  // 300 bytes of credit: one send, then -4700 floored
  EXPECT_EQ(sent_, (std::vector<uint32_t>{1}));
  EXPECT_EQ(pacer_.credit(), -1000);
  clock_.now += 10;
  pacer_.drain();  // no credit, last send 10 ms ago: nothing
  EXPECT_EQ(sent_.size(), 1u);
  clock_.now += 21;
  pacer_.drain();  // 31 ms since the send: one packet of the second queue
  EXPECT_EQ(sent_, (std::vector<uint32_t>{1, 2}));
  // The third queue waits for positive credit (300 bytes per 30 ms).
  for (int i = 0; i < 3; ++i) {
    clock_.now += 31;
    pacer_.drain();
  }
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_LE(pacer_.credit(), 0);
  clock_.now += 31;
  pacer_.drain();
  EXPECT_EQ(sent_, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(PacerTest, QueueRules) {
  EXPECT_EQ(pacer_.enqueue(2, 0, 1, 50, 10), RexferPacer::kQueued);
  EXPECT_EQ(pacer_.enqueue(2, 0, 1, 60, 10), RexferPacer::kAlreadyQueued);
  EXPECT_EQ(pacer_.enqueue(0, 0, 1, 70, 10), RexferPacer::kQueued);  // another queue
  EXPECT_EQ(pacer_.enqueue(1, 0, 9, 70, 10), RexferPacer::kUnknownType);
  EXPECT_EQ(pacer_.oldestAge(), static_cast<int64_t>(clock_.now) - 50);
  EXPECT_EQ(pacer_.newestQueuedTime(), 50);  // type 0 entries do not count
  for (uint32_t key = 2; key <= RexferPacer::kQueueLimit; ++key)
    ASSERT_EQ(pacer_.enqueue(3, 0, key, -1, 1), RexferPacer::kQueued);
  EXPECT_EQ(pacer_.enqueue(3, 0, 5000, -1, 1), RexferPacer::kQueued);
  EXPECT_EQ(pacer_.enqueue(3, 0, 5001, -1, 1), RexferPacer::kFull);
  pacer_.setEnabled(false);
  EXPECT_EQ(pacer_.enqueue(2, 0, 77, -1, 1), RexferPacer::kDisabled);
  clock_.now += 1000;
  pacer_.drain();
  EXPECT_TRUE(sent_.empty());
}

// The controller's pacer sends through the controller, by its own path; on
// the same script of external enqueues, clock steps, rate and pacing
// changes it must send, refuse and account exactly as a pacer with a
// callback.
TEST_F(RexferTest, TheControllersPacerSendsAsAPacerWithACallback) {
  std::vector<uint32_t> sent;
  std::vector<bool> paced;
  RexferPacer plain(
      [&](const RexferPacer::Entry& entry, bool on) {
        sent.push_back(entry.key);
        paced.push_back(on);
      },
      clock_.source());
  auto rexfer = controller(true);
  RexferPacer& owned = *rexfer->pacer();
  std::mt19937 random(7);
  const int types[] = {0, 2, 3};
  for (int step = 0; step < 6000; ++step) {
    const uint32_t op = random() % 16;
    if (op < 9) {
      const int type = types[random() % 3];
      const uint32_t key = random() % 64;
      const int64_t time =
          random() % 4 == 0 ? -1 : static_cast<int64_t>(clock_.now - random() % 40);
      const uint32_t bytes = 1 + random() % 3000;
      ASSERT_EQ(owned.enqueue(type, 0, key, time, bytes), plain.enqueue(type, 0, key, time, bytes))
          << step;
    } else if (op < 13) {
      clock_.now += random() % 45;
      owned.drain();
      plain.drain();
    } else if (op == 13) {
      const bool on = random() % 2 == 0;
      owned.setPacing(on);
      plain.setPacing(on);
    } else if (op == 14) {
      const int32_t kbps = static_cast<int32_t>(random() % 2000);
      owned.setRateKbps(kbps);
      plain.setRateKbps(kbps);
    } else {
      const bool paused = random() % 4 == 0;
      owned.setPaused(paused);
      plain.setPaused(paused);
    }
    ASSERT_EQ(sender_.sent, sent) << step;
    ASSERT_EQ(sender_.pacedFlags, paced) << step;
    ASSERT_EQ(owned.credit(), plain.credit()) << step;
    ASSERT_EQ(owned.newestSentTime(), plain.newestSentTime()) << step;
    ASSERT_EQ(owned.newestQueuedTime(), plain.newestQueuedTime()) << step;
    ASSERT_EQ(owned.oldestAge(), plain.oldestAge()) << step;
    for (int type : types) ASSERT_EQ(owned.queued(type), plain.queued(type)) << step;
  }
  EXPECT_GT(sent.size(), 1500u);
  EXPECT_NE(std::count(paced.begin(), paced.end(), true), 0);
  EXPECT_NE(std::count(paced.begin(), paced.end(), false), 0);
}

TEST_F(RexferTest, ProbeDecisionTable) {
  struct Case {
    const char* name;
    int64_t videoMs;  // time since the first video packet
    uint32_t size;
    uint32_t lostLarge;
    float loss;
    float coverage;
    bool adopted;
  };
  const Case cases[] = {
      {"early clean", 30001, 1400, 51, 0.03f, 0.995f, true},
      {"early too soon", 30000, 1400, 51, 0.03f, 0.995f, false},
      {"early few lost large", 30001, 1400, 50, 0.03f, 0.995f, false},
      {"early mid loss", 30001, 1400, 51, 0.05f, 0.985f, true},
      {"early mid loss thin coverage", 30001, 1400, 51, 0.05f, 0.975f, false},
      {"early high loss", 30001, 1400, 51, 0.2f, 0.975f, true},
      {"early loss 0.25", 30001, 1400, 51, 0.25f, 0.999f, false},
      {"late mid loss", 180001, 1400, 16, 0.05f, 0.975f, true},
      {"late high loss", 180001, 1400, 16, 0.2f, 0.965f, true},
      {"late high loss thin", 180001, 1400, 16, 0.2f, 0.95f, false},
      {"late high loss carried by early", 180001, 1400, 51, 0.2f, 0.975f, true},
      {"late few lost large", 180001, 1400, 15, 0.01f, 0.999f, false},
      {"size at the floor", 180001, 950, 100, 0.01f, 0.999f, false},
      {"size at the maximum", 180001, 1500, 100, 0.01f, 0.999f, false},
  };
  ScriptedProbeStore store;
  manager_.store = &store;
  std::vector<int32_t> signalled;
  SignalSubscriber listener;
  context_->maxVideoPayloadSignal.connect(&listener,
                                          [&](int32_t size) { signalled.push_back(size); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signalled.clear();
    std::unique_ptr<RexferController> rexfer = controller(true);
    EXPECT_TRUE(store.trackingOn);  // an active controller tracks
    store.result = PayloadProbeResult{c.size, c.loss, c.lostLarge, c.coverage};
    sender_.firstVideo = clock_.now - static_cast<uint64_t>(c.videoMs);
    rexfer->updateMaxVideoPayload();
    EXPECT_EQ(rexfer->maxVideoPayload(), c.adopted ? static_cast<int32_t>(c.size) : 1500);
    EXPECT_EQ(signalled, c.adopted ? std::vector<int32_t>{static_cast<int32_t>(c.size)}
                                   : std::vector<int32_t>{});
    clock_.now += 5000;
  }
  // Never raises: 1400 adopted, then 1450 is ignored and 1000 taken.
  std::unique_ptr<RexferController> rexfer = controller(true);
  sender_.firstVideo = clock_.now - 200000;
  store.result = PayloadProbeResult{1400, 0.0f, 100, 1.0f};
  rexfer->updateMaxVideoPayload();
  store.result.maxSize = 1450;
  clock_.now += 1001;
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(rexfer->maxVideoPayload(), 1400);
  store.result.maxSize = 1000;
  clock_.now += 500;  // checked once a second only
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(rexfer->maxVideoPayload(), 1400);
  clock_.now += 501;
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(rexfer->maxVideoPayload(), 1000);
  // Before any video was sent nothing is decided.
  sender_.firstVideo = 0;
  store.result.maxSize = 990;
  clock_.now += 1001;
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(rexfer->maxVideoPayload(), 1000);
  // The video switch off resets the statistics; a passive controller stops
  // the tracking.
  context_->localVideoEnabledSignal.emit(false);
  EXPECT_GE(store.resets, 1);
  rexfer = controller(false);
  EXPECT_FALSE(store.trackingOn);
  context_->maxVideoPayloadSignal.disconnect(&listener);
  manager_.store = nullptr;
}

// The sender over a real resend history of stream 0 packets 0..199 and
// 65500..65535.
class RexferSenderTest : public RexferTest {
 protected:
  RexferSenderTest() {
    manager_.store = &history_;
    for (uint32_t seq = 65500; seq < 65536 + 200; ++seq) {
      VideoPacketRecord packet;
      packet.sequence = static_cast<uint16_t>(seq);
      packet.word1 = 1;
      packet.payload.assign(932, 'v');  // 1000 bytes counted
      history_.record(packet);
    }
  }
  ~RexferSenderTest() override { manager_.store = nullptr; }

  std::unique_ptr<VideoRexferSender> makeSender(bool paced) {
    return std::make_unique<VideoRexferSender>(
        call_.get(),
        [this](KemVideoResendResponse& message) {
          links_.push_back(message.sequence);
          words_.push_back(message.requestWord);
          return true;
        },
        paced, 0, clock_.source());
  }

  static KemVideoResendRequest request(std::set<uint16_t> sequences, uint8_t kind = 0) {
    KemVideoResendRequest message;
    message.sequences = std::move(sequences);
    message.byte = kind;
    message.requestWord = 0xABCD;
    return message;
  }

  PayloadProbeStats history_;
  std::vector<uint16_t> links_;
  std::vector<uint32_t> words_;
};

TEST_F(RexferSenderTest, RequestCountRule) {
  struct Case {
    size_t count;
    size_t sent;
    uint32_t dropped;
  };
  const Case cases[] = {{0, 0, 1}, {1, 1, 0}, {127, 127, 0}, {128, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    links_.clear();
    std::unique_ptr<VideoRexferSender> sender = makeSender(false);
    sender->setResendRate(1e9);
    std::set<uint16_t> sequences;
    for (size_t i = 0; i < c.count; ++i) sequences.insert(static_cast<uint16_t>(10 + i));
    sender->onVideoRexferRequest(request(sequences));
    EXPECT_EQ(links_.size(), c.sent);
    EXPECT_EQ(sender->droppedRequests(), c.dropped);
    EXPECT_EQ(sender->lastFirstSeq(0), c.sent > 0 ? 10 : 0);
  }
}

TEST_F(RexferSenderTest, WrapKindAndUnpacedBudget) {
  std::unique_ptr<VideoRexferSender> sender = makeSender(false);
  sender->setResendRate(1e9);
  sender->onVideoRexferRequest(request({0, 1, 65534, 65535}));
  EXPECT_EQ(links_, (std::vector<uint16_t>{65534, 65535, 0, 1}));
  EXPECT_EQ(words_[0], 0xABCDu);
  EXPECT_EQ(sender->lastFirstSeq(0), 65534);
  // Kind 2: no first sequence kept, nothing stored for it.
  links_.clear();
  sender->onVideoRexferRequest(request({3}, 2));
  EXPECT_TRUE(links_.empty());
  EXPECT_EQ(sender->lastFirstSeq(0), 65534);
  // 7000 bit/s: 3500 bytes a second, three resends of 1000.
  sender->setResendRate(7000);
  clock_.now += 1000;
  sender->onVideoRexferRequest(request({20, 21, 22, 23, 24}));
  EXPECT_EQ(links_.size(), 3u);
  EXPECT_EQ(sender->droppedOverBudget(), 2u);
  clock_.now += 1000;
  sender->onVideoRexferRequest(request({25}));
  EXPECT_EQ(links_.size(), 4u);
}

TEST_F(RexferSenderTest, PacedResendsGoThroughTheControllerAndThePacerSlot) {
  std::unique_ptr<VideoRexferSender> sender = makeSender(true);
  // Without a controller nothing is admitted.
  sender->onVideoRexferRequest(request({5}));
  EXPECT_EQ(sender->pendingCount(), 0u);
  std::unique_ptr<RexferController> rexfer = controller(true);
  rexfer->onVideoSendSwitch(true, 153);  // 99 kbit/s: 371 bytes per 30 ms
  sender->setController(rexfer.get());
  sender->onVideoRexferRequest(request({5, 6}));
  sender->onVideoRexferRequest(request({5}));  // still queued: added once
  EXPECT_EQ(sender->pendingCount(), 2u);
  EXPECT_EQ(sender->pendingBytes(), 2000);
  EXPECT_TRUE(links_.empty());
  // The pacer releases them through the controller's sender.
  clock_.now += 30;
  rexfer->updateMaxVideoPayload();
  EXPECT_EQ(sender_.sent, (std::vector<uint32_t>{keyOf(5, 0)}));
  EXPECT_EQ(rexfer->queuedBytes(), 1000u);
  // A new controller drops what was queued.
  std::unique_ptr<RexferController> next = controller(true);
  sender->setController(next.get());
  EXPECT_EQ(sender->pendingCount(), 0u);
}

TEST_F(RexferSenderTest, PacerSlotTable) {
  struct Case {
    const char* name;
    bool refuse;
    bool release;
    size_t queued;
    bool answer;
    size_t sent;
    size_t left;
  };
  const Case cases[] = {
      {"refuse changes nothing", true, false, 1, true, 0, 1},
      {"refuse with release", true, true, 1, true, 0, 1},
      {"release on empty", false, true, 0, false, 0, 0},
      {"release sends the oldest", false, true, 2, true, 1, 1},
      {"neither drops the oldest", false, false, 1, false, 0, 0},
      {"neither on empty", false, false, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    links_.clear();
    std::unique_ptr<VideoRexferSender> sender = makeSender(true);
    std::unique_ptr<RexferController> rexfer = controller(true);
    sender->setController(rexfer.get());
    std::set<uint16_t> sequences;
    for (size_t i = 0; i < c.queued; ++i) sequences.insert(static_cast<uint16_t>(40 + i));
    if (!sequences.empty()) sender->onVideoRexferRequest(request(sequences));
    ASSERT_EQ(sender->pendingCount(), c.queued);
    EXPECT_EQ(sender->onPacerSlot(c.refuse, c.release), c.answer);
    EXPECT_EQ(links_.size(), c.sent);
    if (c.sent > 0) {
      EXPECT_EQ(links_[0], 40);
    }
    EXPECT_EQ(sender->pendingCount(), c.left);
    EXPECT_EQ(sender->pendingBytes(), static_cast<int64_t>(c.left) * 1000);
  }
  // Without a link sender the answer is refuse or release.
  VideoRexferSender bare(call_.get(), nullptr, true, 0, clock_.source());
  EXPECT_TRUE(bare.onPacerSlot(false, true));
  EXPECT_FALSE(bare.onPacerSlot(false, false));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
