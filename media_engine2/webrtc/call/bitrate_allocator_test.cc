#include "media_engine2/webrtc/call/bitrate_allocator.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

struct Limits {
  uint32_t min = 0;
  uint32_t padding = 0;
  uint32_t max = 0;
  bool feedback = false;
  int calls = 0;
};

class LimitRecorder : public BitrateAllocator::LimitObserver {
 public:
  void OnAllocationLimitsChanged(uint32_t min, uint32_t padding, uint32_t total,
                                 bool feedback) override {
    last.min = min;
    last.padding = padding;
    last.max = total;
    last.feedback = feedback;
    ++last.calls;
  }
  Limits last;
};

class Observer : public BitrateAllocatorObserver {
 public:
  uint32_t OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms,
                            int64_t bwe_period_ms) override {
    bitrate = bitrate_bps;
    loss = fraction_loss;
    rtt = rtt_ms;
    period = bwe_period_ms;
    ++calls;
    if (on_update) on_update();
    return static_cast<uint32_t>(bitrate_bps * protection_share);
  }
  uint32_t bitrate = 0xFFFFFFFF;
  uint8_t loss = 0;
  int64_t rtt = 0;
  int64_t period = 0;
  int calls = 0;
  double protection_share = 0.0;
  std::function<void()> on_update;
};

StreamAllocationConfig Config(uint32_t min, uint32_t max, bool enforce, double priority = 1.0,
                              uint32_t pad = 0, bool feedback = false) {
  StreamAllocationConfig c;
  c.min_bitrate_bps = min;
  c.max_bitrate_bps = max;
  c.pad_up_bitrate_bps = pad;
  c.enforce_min_bitrate = enforce;
  c.bitrate_priority = priority;
  c.has_packet_feedback = feedback;
  c.track_id = "t";
  return c;
}

class BitrateAllocatorTest : public ::testing::Test {
 protected:
  SimulatedClock clock_{1000000};
  LimitRecorder limits_;
  std::unique_ptr<BitrateAllocator> allocator_ =
      std::make_unique<BitrateAllocator>(&limits_, &clock_);
};

// Each row: observers (min, max, enforce, priority), then targets in order,
// then the rates every observer has after the last target.
TEST_F(BitrateAllocatorTest, AllocationTable) {
  struct Row {
    const char* name;
    std::vector<StreamAllocationConfig> configs;
    std::vector<uint32_t> targets;
    std::vector<uint32_t> expected;
    int pauses;
  };
  const std::vector<Row> rows = {
      {"zero target pauses everyone",
       {Config(30000, 300000, false), Config(10000, 50000, true)},
       {0},
       {0, 0},
       0},
      {"never allocated runs at its min", {Config(30000, 300000, false)}, {30000}, {30000}, 0},
      {"paused needs 50000 to resume",
       {Config(30000, 300000, false)},
       {30000, 10000, 49999},
       {0},
       1},
      {"paused resumes at 50000",
       {Config(30000, 300000, false)},
       {30000, 10000, 50000},
       {50000},
       2},
      {"priorities 1:2 split the excess",
       {Config(100000, 1000000, true, 1.0), Config(100000, 1000000, true, 2.0)},
       {500000},
       {200000, 300000},
       0},
      {"first reaching its max keeps it, the rest goes on",
       {Config(100000, 150000, true, 1.0), Config(100000, 1000000, true, 2.0)},
       {500000},
       {150000, 350000},
       0},
      {"above the maxima up to twice each",
       {Config(10000, 100000, true), Config(10000, 200000, true)},
       {1000000},
       {200000, 400000},
       0},
      {"enforced keeps its min below it, nobody else gets anything",
       {Config(50000, 100000, true), Config(10000, 100000, false)},
       {20000},
       {50000, 0},
       0},
      {"equal shares of the excess",
       {Config(100000, 200000, true), Config(30000, 60000, false)},
       {150000},
       {110000, 40000},
       0},
      {"low rate: the rest goes to the running streams",
       {Config(100000, 200000, true), Config(30000, 60000, false)},
       {125000},
       {125000, 0},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimulatedClock clock(1000000);
    LimitRecorder limits;
    BitrateAllocator allocator(&limits, &clock);
    std::vector<std::unique_ptr<Observer>> observers;
    for (const auto& config : row.configs) {
      observers.push_back(std::make_unique<Observer>());
      allocator.AddObserver(observers.back().get(), config);
    }
    for (uint32_t target : row.targets) allocator.OnNetworkChanged(target, 0, 0, 1000);
    for (size_t i = 0; i < observers.size(); ++i) {
      EXPECT_EQ(observers[i]->bitrate, row.expected[i]) << "observer " << i;
    }
    EXPECT_EQ(allocator.num_pause_events(), row.pauses);
    for (auto& o : observers) allocator.RemoveObserver(o.get());
  }
}

TEST_F(BitrateAllocatorTest, MultiplierOneKeepsSurplusUnallocated) {
  qovix::testing::ScopedFieldTrials trials("WebRTC-TransmissionMaxBitrateMultiplier/1/");
  qovix::testing::RtcLogLines log;
  BitrateAllocator allocator(&limits_, &clock_);
  EXPECT_EQ(allocator.transmission_max_bitrate_multiplier(), 1);
  EXPECT_TRUE(log.contains("TransmissionMaxBitrateMultiplier is set to 1"));
  Observer a, b;
  allocator.AddObserver(&a, Config(10000, 100000, true));
  allocator.AddObserver(&b, Config(10000, 200000, true));
  allocator.OnNetworkChanged(1000000, 0, 0, 1000);
  EXPECT_EQ(a.bitrate, 100000u);
  EXPECT_EQ(b.bitrate, 200000u);
  allocator.RemoveObserver(&a);
  allocator.RemoveObserver(&b);
  for (const char* value : {"3", "x1", ""}) {
    qovix::testing::ScopedFieldTrials other(
        std::string("WebRTC-TransmissionMaxBitrateMultiplier/") + value + "/");
    EXPECT_EQ(BitrateAllocator(&limits_, &clock_).transmission_max_bitrate_multiplier(), 2)
        << value;
  }
}

TEST_F(BitrateAllocatorTest, MediaRatioWidensResumeHysteresis) {
  Observer o;
  o.protection_share = 0.2;  // media ratio 0.8
  allocator_->AddObserver(&o, Config(30000, 300000, false));
  allocator_->OnNetworkChanged(100000, 0, 0, 1000);
  EXPECT_EQ(o.bitrate, 100000u);
  allocator_->OnNetworkChanged(10000, 0, 0, 1000);  // pause
  EXPECT_EQ(o.bitrate, 0u);
  // Paused with ratio 0.8: (30000 + 20000) x 1.2 = 60000 to resume; the
  // pacer is asked to pad up to it.
  EXPECT_EQ(limits_.last.padding, 60000u);
  allocator_->OnNetworkChanged(59999, 0, 0, 1000);
  EXPECT_EQ(o.bitrate, 0u);
  allocator_->OnNetworkChanged(60000, 0, 0, 1000);
  EXPECT_EQ(o.bitrate, 60000u);
  EXPECT_EQ(allocator_->num_pause_events(), 2);
  allocator_->RemoveObserver(&o);
}

TEST_F(BitrateAllocatorTest, StartBitrateAndZeroBeforeTheFirstEstimate) {
  Observer a, b, c;
  EXPECT_EQ(allocator_->GetStartBitrate(&a), 300000);
  allocator_->AddObserver(&a, Config(30000, 300000, false));
  // Registered before any estimate: told 0 at once, nothing stored.
  EXPECT_EQ(a.bitrate, 0u);
  allocator_->AddObserver(&b, Config(30000, 300000, false));
  EXPECT_EQ(allocator_->GetStartBitrate(&a), 150000);
  EXPECT_EQ(allocator_->GetStartBitrate(&b), 150000);
  EXPECT_EQ(allocator_->GetStartBitrate(&c), 100000);
  allocator_->OnNetworkChanged(200000, 12, 34, 567);
  EXPECT_EQ(a.loss, 12);
  EXPECT_EQ(a.rtt, 34);
  EXPECT_EQ(a.period, 567);
  EXPECT_EQ(allocator_->GetStartBitrate(&a), static_cast<int>(a.bitrate));
  allocator_->RemoveObserver(&a);
  allocator_->RemoveObserver(&b);
}

TEST_F(BitrateAllocatorTest, LimitsFollowRegistrationAndFeedback) {
  Observer a, b;
  allocator_->AddObserver(&a, Config(50000, 500000, true, 1.0, 20000, true));
  EXPECT_EQ(limits_.last.min, 50000u);
  EXPECT_EQ(limits_.last.padding, 20000u);
  EXPECT_EQ(limits_.last.max, 500000u);
  EXPECT_FALSE(limits_.last.feedback);  // not allocated yet
  allocator_->OnNetworkChanged(300000, 0, 0, 1000);
  EXPECT_TRUE(limits_.last.feedback);
  const int calls = limits_.last.calls;
  // A raised maximum: rates stay, new sums are reported once.
  allocator_->UpdateObserverConfig(&a, Config(50000, 800000, true, 1.0, 20000, true));
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(limits_.last.max, 800000u);
  EXPECT_EQ(limits_.last.calls, calls + 1);
  allocator_->UpdateObserverConfig(&a, Config(50000, 800000, true, 1.0, 20000, true));
  EXPECT_EQ(limits_.last.calls, calls + 1);
  allocator_->AddObserver(&b, Config(10000, 100000, false));
  allocator_->RemoveObserver(&a);
  EXPECT_EQ(limits_.last.min, 0u);
  EXPECT_EQ(limits_.last.max, 100000u);
  allocator_->RemoveObserver(&b);
  allocator_->RemoveObserver(&b);  // unknown: nothing
}

class FixedStrategy : public BitrateAllocationStrategy {
 public:
  explicit FixedStrategy(std::vector<uint32_t> rates) : rates_(std::move(rates)) {}
  std::vector<uint32_t> AllocateBitrates(
      uint32_t available, const std::vector<const BitrateTrackConfig*>& tracks) override {
    seen_available = available;
    seen_tracks = tracks.size();
    return rates_;
  }
  std::vector<uint32_t> rates_;
  uint32_t seen_available = 0;
  size_t seen_tracks = 0;
};

TEST_F(BitrateAllocatorTest, StrategyReplacesTheSplitAndAWrongCountGivesZero) {
  Observer a, b;
  allocator_->AddObserver(&a, Config(30000, 300000, false));
  allocator_->AddObserver(&b, Config(30000, 300000, false));
  allocator_->SetBitrateAllocationStrategy(
      std::make_unique<FixedStrategy>(std::vector<uint32_t>{11, 22}));
  allocator_->OnNetworkChanged(500000, 0, 0, 1000);
  EXPECT_EQ(a.bitrate, 11u);
  EXPECT_EQ(b.bitrate, 22u);
  qovix::testing::RtcLogLines log;
  allocator_->SetBitrateAllocationStrategy(
      std::make_unique<FixedStrategy>(std::vector<uint32_t>{11}));
  allocator_->OnNetworkChanged(500000, 0, 0, 1000);
  EXPECT_EQ(a.bitrate, 0u);
  EXPECT_EQ(b.bitrate, 0u);
  EXPECT_EQ(log.count("", rtc::LS_ERROR), 1);
  allocator_->RemoveObserver(&a);
  allocator_->RemoveObserver(&b);
}

TEST_F(BitrateAllocatorTest, ReentryFromCallbacksRunsAfterTheCurrentAllocationInOrder) {
  Observer a, b, late;
  std::vector<std::string> order;
  bool once = false;
  a.on_update = [&] {
    if (!once) return;
    once = false;
    order.push_back("a-callback");
    // Re-registering with a new maximum and adding another stream from
    // inside the callback: neither may run nested.
    allocator_->AddObserver(&a, Config(30000, 100000, false));
    allocator_->AddObserver(&late, Config(30000, 300000, false));
    EXPECT_EQ(late.calls, 0);
  };
  b.on_update = [&] { order.push_back("b-" + std::to_string(b.bitrate)); };
  allocator_->AddObserver(&a, Config(30000, 300000, false));
  allocator_->AddObserver(&b, Config(30000, 300000, false));
  order.clear();
  once = true;
  allocator_->OnNetworkChanged(400000, 0, 0, 1000);
  // b got its share of the first allocation before the queued calls ran;
  // then a's new maximum and the late observer took effect, in that order.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "a-callback");
  EXPECT_EQ(order[1], "b-200000");
  EXPECT_EQ(a.bitrate, 100000u);
  EXPECT_GT(late.calls, 0);
  EXPECT_EQ(a.bitrate + b.bitrate + late.bitrate, 400000u);
  allocator_->RemoveObserver(&a);
  allocator_->RemoveObserver(&b);
  allocator_->RemoveObserver(&late);
}

// Network updates come from the transport controller's queue while streams
// register from their own threads: operations never overlap, and a
// callback's re-entry still queues rather than waiting on itself.
TEST_F(BitrateAllocatorTest, OperationsFromTwoThreadsNeverOverlap) {
  Observer steady, toggled;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  steady.on_update = [&] {
    if (inside.exchange(true)) ++overlaps;
    // Re-entry from the callback: queued behind this operation.
    allocator_->UpdateObserverConfig(&steady, Config(30000, 600000, false));
    inside = false;
  };
  allocator_->AddObserver(&steady, Config(30000, 600000, false));
  constexpr int kRounds = 300;
  std::thread network([this] {
    for (int i = 0; i < kRounds; ++i) {
      allocator_->OnNetworkChanged(200000 + 1000 * static_cast<uint32_t>(i % 50), 0, 20, 1000);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    allocator_->AddObserver(&toggled, Config(30000, 300000, false));
    allocator_->RemoveObserver(&toggled);
  }
  network.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(steady.calls, kRounds);
  allocator_->RemoveObserver(&steady);
}

}  // namespace
}  // namespace webrtc
