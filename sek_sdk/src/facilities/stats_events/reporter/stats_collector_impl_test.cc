#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/call_quality_reporter.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

// Stand-ins for registered objects: the collector only keys by address and
// hands the address to the reader.
struct Scripted {
  std::atomic<int64_t> value{0};
};

template <class Object>
Object* as(Scripted* scripted) {
  return reinterpret_cast<Object*>(scripted);
}
template <class Object>
Scripted* back(Object* object) {
  return reinterpret_cast<Scripted*>(object);
}

ConnectionStatsRecord connectionReading(IRtcConnection* connection) {
  ConnectionStatsRecord record;
  record.counters[0] = back(connection)->value.load();
  record.connectionId = 7;
  return record;
}

StatsCollectorOptions scriptedOptions() {
  StatsCollectorOptions options;
  options.readers.connection = connectionReading;
  options.system.processCpuCycles = [] { return int64_t{0}; };
  options.system.processCpuUsagePercent = [] { return 0; };
  options.system.totalPhysicalMemoryBytes = [] { return int64_t{0}; };
  options.system.availableMemoryBytes = [] { return int64_t{0}; };
  options.system.processResidentBytes = [] { return int64_t{0}; };
  options.system.pooledFrameBytes = [] { return int64_t{0}; };
  return options;
}

// Keeps a copy of every bundle it is handed.
class BundleRecorder : public IStatsObserver {
 public:
  void start() override {}
  void stop() override {}
  void OnStats(const StatsBundle& bundle) override { bundles.push_back(bundle); }
  std::vector<StatsBundle> bundles;
};

TEST(StatsCategoryTest, PairsFollowTheRegistrations) {
  std::map<int*, int> readings;
  StatsCategory<int, int> category([&](int* object) { return readings[object]; }, -1);
  int a = 0;
  int b = 0;
  int c = 0;
  category.add(&a);
  category.add(&a);  // twice: one entry, still starting from -1
  readings[&a] = 10;
  category.collect();
  ASSERT_EQ(category.results().size(), 1u);
  EXPECT_EQ(category.results()[0].previous, -1);
  EXPECT_EQ(category.results()[0].current, 10);

  readings[&a] = 25;
  category.add(&b);
  category.remove(&b);  // added and removed between passes: in no result
  category.remove(&c);  // a stranger
  category.remove(nullptr);
  category.add(nullptr);
  category.collect();
  ASSERT_EQ(category.results().size(), 1u);
  EXPECT_EQ(category.results()[0].previous, 10);
  EXPECT_EQ(category.results()[0].current, 25);

  category.add(&a);  // a second add starts it over
  category.collect();
  EXPECT_EQ(category.results()[0].previous, -1);
  category.remove(&a);
  category.collect();
  EXPECT_TRUE(category.results().empty());
  EXPECT_EQ(category.size(), 0u);
}

// A snapshot keeps the pairs of its pass while later passes publish
// theirs, so a section built from it never sees two passes mixed.
TEST(StatsCategoryTest, ASnapshotKeepsItsPassesPairs) {
  int reading = 1;
  StatsCategory<int, int> category([&](int*) { return reading; });
  EXPECT_TRUE(category.view().empty());  // before any pass
  int a = 0;
  category.add(&a);
  category.collect();
  const auto first = category.view();
  reading = 2;
  category.collect();
  category.remove(&a);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].previous, 0);
  EXPECT_EQ(first[0].current, 1);
  const auto second = category.view();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].previous, 1);
  EXPECT_EQ(second[0].current, 2);
  category.collect();
  EXPECT_TRUE(category.view().empty());
  EXPECT_EQ(second.pairs().size(), 1u);
}

// Passes fill again only the buffers no snapshot holds: snapshots held (and
// copied) across many passes keep their own pass's pairs, and objects added
// or removed after steady passes are read, or not, from the next pass on.
TEST(StatsCategoryTest, SnapshotsHeldAcrossPassesKeepTheirPairs) {
  int reading = 0;
  StatsCategory<int, std::string> category(
      [&](int*) { return std::string(40, static_cast<char>('a' + reading)); });
  int a = 0;
  category.add(&a);
  std::vector<StatsCategory<int, std::string>::Snapshot> held;
  for (reading = 0; reading < 8; ++reading) {
    category.collect();
    // Every other pass held: the spares cycle through held and free ones.
    if (reading % 2 == 0) held.push_back(category.view());
  }
  ASSERT_EQ(held.size(), 4u);
  for (size_t k = 0; k < held.size(); ++k) {
    SCOPED_TRACE("held pass " + std::to_string(2 * k));
    ASSERT_EQ(held[k].size(), 1u);
    EXPECT_EQ(held[k][0].current, std::string(40, static_cast<char>('a' + 2 * k)));
  }
  // A copy and an assignment hold the same pairs; the first one let go.
  auto copy = held[1];
  held[2] = held[3];
  held.erase(held.begin());
  for (reading = 8; reading < 12; ++reading) category.collect();
  EXPECT_EQ(copy[0].current, std::string(40, 'c'));
  EXPECT_EQ(held[1][0].current, std::string(40, 'g'));
  EXPECT_EQ(held[2][0].current, std::string(40, 'g'));

  // After passes that changed nothing, an added object is read at once and
  // a removed one never again.
  int b = 0;
  category.add(&b);
  category.collect();
  EXPECT_EQ(category.view().size(), 2u);
  category.remove(&a);
  reading = 13;
  category.collect();
  const auto last = category.view();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].previous, std::string(40, 'a' + 12));
  EXPECT_EQ(last[0].current, std::string(40, 'a' + 13));
}

// A read blocked until the test lets it go, telling when it began.
struct BlockingRead {
  testing::Notifier notifier;
  bool reading = false;
  bool released = false;
  std::vector<std::string> log;

  int read() {
    notifier.update([&] { reading = true; });
    notifier.waitUntil([&] { return released; });
    notifier.update([&] { log.push_back("read-end"); });
    return 1;
  }
  void release() {
    notifier.update([&] { released = true; });
  }
};

TEST(StatsCategoryTest, RemoveWaitsOnlyForAReadOfTheSameObject) {
  BlockingRead blocking;
  int slow = 0;
  int other = 0;
  StatsCategory<int, int> category(
      [&](int* object) { return object == &slow ? blocking.read() : 2; });
  category.add(&slow);
  category.add(&other);
  std::thread pass([&] { category.collect(); });
  ASSERT_TRUE(blocking.notifier.waitUntil([&] { return blocking.reading; }));

  // Another object of the same category, an add and the map size: none of
  // them waits for the read in progress.
  category.remove(&other);
  int late = 0;
  category.add(&late);
  EXPECT_EQ(category.size(), 2u);

  std::thread remover([&] {
    category.remove(&slow);
    blocking.notifier.update([&] { blocking.log.push_back("removed"); });
  });
  blocking.release();
  remover.join();
  pass.join();
  EXPECT_EQ(blocking.log, (std::vector<std::string>{"read-end", "removed"}));
  category.collect();
  ASSERT_EQ(category.results().size(), 1u);  // only `late`
}

TEST(StatsCollectorImplTest, ChangeCountAndUidsFollowEveryCall) {
  StatsCollectorOptions options = scriptedOptions();
  options.readers.videoReceiveSsrc = [](webrtc::VideoReceiveStream* stream) {
    return static_cast<uint32_t>(back(stream)->value.load());
  };
  StatsCollectorImpl collector(options);
  Scripted connection;
  Scripted stream;
  stream.value = 0x1234;
  collector.addConnection(as<IRtcConnection>(&connection));
  collector.removeConnection(as<IRtcConnection>(&connection));
  EXPECT_EQ(collector.changeCount(), 2u);
  collector.removeVideoReceiveStream(as<webrtc::VideoReceiveStream>(&stream));  // stranger
  collector.addConnection(nullptr);
  EXPECT_EQ(collector.changeCount(), 4u);
  collector.addVideoReceiveStream(as<webrtc::VideoReceiveStream>(&stream), 77);
  EXPECT_EQ(collector.receiveStreamUid(0x1234), 77u);
  collector.removeVideoReceiveStream(as<webrtc::VideoReceiveStream>(&stream));
  EXPECT_EQ(collector.receiveStreamUid(0x1234), 0u);
  EXPECT_EQ(collector.changeCount(), 6u);
}

TEST(StatsCollectorImplTest, PassPairsReadingsAndAdvancesThreadPoolReadings) {
  StatsCollectorOptions options = scriptedOptions();
  uint64_t reading = 0;
  options.threadPoolStatistics = [&] {
    commons::ThreadPoolStatistics stats;
    stats.major.cycleSample = ++reading;
    return stats;
  };
  StatsCollectorImpl collector(options);
  collector.collectSnapshot();  // nothing registered anywhere
  EXPECT_TRUE(collector.categories().connections.results().empty());
  EXPECT_EQ(collector.threadPoolStats().major.cycleSample, 1u);
  EXPECT_EQ(collector.previousThreadPoolStats().major.cycleSample, 0u);

  Scripted connection;
  connection.value = 40;
  collector.addConnection(as<IRtcConnection>(&connection));
  collector.collectSnapshot();
  auto pairs = collector.categories().connections.results();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].previous.connectionId, -1);  // the starting record
  EXPECT_EQ(pairs[0].current.counters[0], 40);
  connection.value = 90;
  collector.collectSnapshot();
  pairs = collector.categories().connections.results();
  EXPECT_EQ(pairs[0].previous.counters[0], 40);
  EXPECT_EQ(pairs[0].current.counters[0], 90);
  EXPECT_EQ(collector.previousThreadPoolStats().major.cycleSample, 2u);
  EXPECT_EQ(collector.threadPoolStats().major.cycleSample, 3u);
  collector.removeConnection(as<IRtcConnection>(&connection));
}

TEST(StatsCollectorImplTest, ObserversLiveOnlyWhileStartedAndRestartForgetsThem) {
  testing::TestWorker worker;
  StatsCollectorOptions options = scriptedOptions();
  options.worker = worker.shared();
  int internal_starts = 0;
  int internal_stops = 0;
  class Internal : public BundleRecorder {
   public:
    Internal(int* starts, int* stops) : starts_(starts), stops_(stops) {}
    void start() override { ++*starts_; }
    void stop() override { ++*stops_; }

   private:
    int* starts_;
    int* stops_;
  };
  options.makeInternalReporters = [&] {
    return std::vector<std::shared_ptr<IStatsObserver>>{
        std::make_shared<Internal>(&internal_starts, &internal_stops)};
  };
  StatsCollectorImpl collector(options);
  BundleRecorder early;
  BundleRecorder late;
  collector.addStatsObserver(&early);  // before start: lost
  collector.start();
  EXPECT_TRUE(collector.running());
  collector.addStatsObserver(&late);
  worker.run([&] { collector.buildReport(); });
  collector.start();  // restart: the old hub and its observers go
  EXPECT_EQ(internal_starts, 2);
  EXPECT_EQ(internal_stops, 1);
  worker.run([&] { collector.buildReport(); });
  collector.stop();
  EXPECT_EQ(internal_stops, 2);
  EXPECT_FALSE(collector.running());
  const int32_t post_ms = collector.lastPostMs();
  worker.run([&] { collector.buildReport(); });  // no hub: nothing posted
  EXPECT_EQ(collector.lastPostMs(), post_ms);
  worker.run([&] {
    EXPECT_TRUE(early.bundles.empty());
    ASSERT_EQ(late.bundles.size(), 1u);
    EXPECT_EQ(late.bundles[0].number, 1u);
  });
}

TEST(StatsCollectorImplTest, MixerReadWaitingOnAWorkerThatRemovesAnotherMixerFinishes) {
  // The tx mixer answers its read through a task on its own worker; that
  // worker meanwhile removes another mixer and a connection.
  testing::TestWorker mixer_worker("MixerWorker");
  StatsCollectorOptions options = scriptedOptions();
  std::unique_ptr<StatsCollectorImpl> collector;
  Scripted first;
  Scripted second;
  Scripted connection;
  options.readers.audioTxMixer = [&](AudioMixerWrapper* mixer) {
    AudioTxMixerRecord record;
    mixer_worker.run([&] {
      if (back(mixer) == &first) {
        collector->removeAudioTxMixer(as<AudioMixerWrapper>(&second));
        collector->removeConnection(as<IRtcConnection>(&connection));
      }
      record.sources = static_cast<int32_t>(back(mixer)->value.load());
    });
    return record;
  };
  collector = std::make_unique<StatsCollectorImpl>(options);
  first.value = 3;
  collector->addAudioTxMixer(as<AudioMixerWrapper>(&first));
  collector->addAudioTxMixer(as<AudioMixerWrapper>(&second));
  collector->addConnection(as<IRtcConnection>(&connection));
  collector->collectSnapshot();
  collector->collectSnapshot();
  auto pairs = collector->categories().audioTxMixers.results();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].current.sources, 3);
  EXPECT_TRUE(collector->categories().connections.results().empty());
}

TEST(StatsCollectorImplTest, RegistrationFromEightThreadsDuringPasses) {
  StatsCollectorOptions options = scriptedOptions();
  options.readers.audioTxMixer = [](AudioMixerWrapper* mixer) {
    AudioTxMixerRecord record;
    record.sources = static_cast<int32_t>(back(mixer)->value.load());
    return record;
  };
  StatsCollectorImpl collector(options);
  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  // The registrations start once the passes run: on a loaded machine they
  // could otherwise all be over before the passing thread first ran.
  std::promise<void> first_pass;
  std::thread major([&] {
    while (!done.load()) {
      collector.collectSnapshot();
      if (passes.fetch_add(1) == 0) first_pass.set_value();
    }
  });
  first_pass.get_future().wait();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Freed right after its removal: a read after remove would be a
        // use after free under the sanitizers.
        auto connection = std::make_unique<Scripted>();
        auto mixer = std::make_unique<Scripted>();
        connection->value = t * 1000 + i;
        collector.addConnection(as<IRtcConnection>(connection.get()));
        collector.addAudioTxMixer(as<AudioMixerWrapper>(mixer.get()));
        collector.addAudioTxMixer(as<AudioMixerWrapper>(mixer.get()));
        collector.removeConnection(as<IRtcConnection>(connection.get()));
        collector.removeAudioTxMixer(as<AudioMixerWrapper>(mixer.get()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  done = true;
  major.join();
  EXPECT_GT(passes.load(), 0);
  EXPECT_EQ(collector.changeCount(), static_cast<uint32_t>(kThreads * kRounds * 5));
  EXPECT_EQ(collector.categories().connections.size(), 0u);
  collector.collectSnapshot();
  EXPECT_TRUE(collector.categories().audioTxMixers.results().empty());
}

TEST(StatsCollectorImplTest, EmptyBundleCarriesSystemInfoAndMeta) {
  testing::TestWorker worker;
  StatsCollectorOptions options = scriptedOptions();
  options.worker = worker.shared();
  options.system.totalPhysicalMemoryBytes = [] { return int64_t{3} * 1048576 + 5; };
  options.system.availableMemoryBytes = [] { return int64_t{2} * 1048576; };
  options.system.processResidentBytes = [] { return int64_t{7} << 20; };
  options.system.processCpuUsagePercent = [] { return 12; };
  int reading = 0;
  options.threadPoolStatistics = [&] {
    commons::ThreadPoolStatistics stats;
    ++reading;
    stats.major.pendingTasks = 4;
    stats.major.cycleSample = reading == 1 ? 100 : 105;
    stats.major.cpuTimeSample = reading == 1 ? 10 : 40;
    stats.named["a"].cycleSample = reading == 1 ? 1 : 9;
    if (reading >= 2) stats.named["b"].cycleSample = 5;  // came in the second
    if (reading >= 3) stats.named["c"].cycleSample = 5;
    return stats;
  };
  StatsCollectorImpl collector(options);
  BundleRecorder recorder;
  collector.start();
  collector.addStatsObserver(&recorder);
  worker.run([&] {
    collector.collectSnapshot();
    collector.collectSnapshot();
    collector.collectSnapshot();
  });
  collector.stop();
  worker.run([&] {
    ASSERT_EQ(recorder.bundles.size(), 3u);
    const StatsBundle& first = recorder.bundles[0];
    EXPECT_EQ(first.systemInfo.totalPhysicalMemMb, 3);
    EXPECT_EQ(first.systemInfo.freePhysicalMemMb, 2);
    EXPECT_EQ(first.systemInfo.procVirtualMemMb, 7);
    EXPECT_EQ(first.systemInfo.totalCpuUsagePercent, 12);
    EXPECT_EQ(first.systemInfo.procCpuCyclesMi, 0);
    EXPECT_EQ(first.systemInfo.majorWorker.queuedSize, 4);
    EXPECT_EQ(first.systemInfo.majorWorker.intervalCounterRate, 50);  // (100 - 0 + 1) / 2
    // One named worker now, none before: the list waits a period.
    EXPECT_TRUE(first.systemInfo.workerThreads.empty());
    EXPECT_TRUE(first.connectionDescriptions.empty() && first.qualityWindows.empty() &&
                first.streamingKit.empty() && first.detailProfiler.empty());
    const StatsBundle& second = recorder.bundles[1];
    EXPECT_EQ(second.systemInfo.majorWorker.intervalCounterRate, 3);  // (5 + 1) / 2
    EXPECT_EQ(second.systemInfo.majorWorker.threadTime, 15);          // (30 + 1) >> 1
    EXPECT_TRUE(second.systemInfo.workerThreads.empty());             // "b" came
    const StatsBundle& third = recorder.bundles[2];
    EXPECT_TRUE(third.systemInfo.workerThreads.empty());  // "c" came
    EXPECT_EQ(third.number, 3u);
    EXPECT_EQ(third.dataVersion, 0u);
  });
}

TEST(StatsCollectorImplTest, NamedWorkersDiffAgainstTheSameName) {
  StatsCollectorOptions options = scriptedOptions();
  int reading = 0;
  options.threadPoolStatistics = [&] {
    commons::ThreadPoolStatistics stats;
    ++reading;
    stats.named[reading == 1 ? "old" : "new"].cycleSample = 50;
    stats.named["kept"].cycleSample = reading == 1 ? 10 : 17;
    stats.named["kept"].cpuTimeSample = reading == 1 ? 5 : 4;
    return stats;
  };
  StatsCollectorImpl collector(options);
  BundleRecorder recorder;
  collector.start();
  collector.addStatsObserver(&recorder);
  collector.collectSnapshot();
  collector.collectSnapshot();
  collector.stop();
  ASSERT_EQ(recorder.bundles.size(), 2u);
  std::map<std::string, NamedWorkerStats> named;
  for (const auto& worker : recorder.bundles[1].systemInfo.workerThreads)
    named[worker.name] = worker;
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named["kept"].intervalCounterDelta, 7);
  EXPECT_EQ(named["kept"].threadTime, -1);
  EXPECT_EQ(named["new"].intervalCounterDelta, 0);  // absent before
}

TEST(StatsCollectorImplTest, SectionsFromLoggersProfilersKitsAndQualityReporters) {
  StatsCollectorOptions options = scriptedOptions();
  options.readers.callStatsLogger = [](CallStatsLogger* logger) {
    CallStatsLoggerRecord record;
    record.spaceId = static_cast<uint64_t>(back(logger)->value.load());
    record.sid = "SID";
    record.counters[1001] = 2;
    record.flags[4] = 1;
    return record;
  };
  options.readers.streamingKitReporter = [](rtmp::StreamingKitReporterImpl*) {
    StreamingKitRecord record;
    record.counters[6] = 14;
    record.sid = "kit";
    return record;
  };
  StatsCollectorImpl collector(options);
  std::shared_ptr<StatsCollector> shared(&collector, [](StatsCollector*) {});
  BundleRecorder recorder;
  collector.start();
  collector.addStatsObserver(&recorder);

  Scripted logger;
  logger.value = 99;
  Scripted kit;
  util::TimingStatsTable first_table;
  util::TimingStatsTable second_table;
  util::TimingStatsEntry first_entry;
  first_entry.name = "encode";
  first_entry.first.add(5);
  util::TimingStatsEntry second_entry;
  second_entry.name = "other";
  first_table.slots[0] = &first_entry;
  first_table.last = 0;
  second_table.slots[0] = &second_entry;
  second_table.last = 0;
  collector.addCallStatsLogger(as<CallStatsLogger>(&logger));
  collector.addStreamingKitReporter(as<rtmp::StreamingKitReporterImpl>(&kit));
  collector.addProfiler(&first_table);
  collector.addProfiler(&second_table);
  int64_t now = 1000;
  {
    CallQualityReporter quality(42, shared, nullptr, [&] { return now; });
    quality.onSendBitrate(100);
    collector.collectSnapshot();
  }
  collector.collectSnapshot();  // the quality reporter removed itself
  collector.stop();
  ASSERT_EQ(recorder.bundles.size(), 2u);
  const StatsBundle& bundle = recorder.bundles[0];
  ASSERT_EQ(bundle.connectionDescriptions.size(), 1u);
  EXPECT_EQ(bundle.connectionDescriptions[0].spaceId, 99u);
  EXPECT_EQ(bundle.connectionDescriptions[0].sid, "SID");
  EXPECT_EQ(bundle.connectionDescriptions[0].counters.at(1001), 2);
  EXPECT_EQ(bundle.connectionDescriptions[0].flags[4], 1);
  ASSERT_EQ(bundle.streamingKit.size(), 1u);
  EXPECT_EQ(bundle.streamingKit[0].counters[6], 14);
  EXPECT_EQ(bundle.streamingKit[0].valueA, 360060);
  EXPECT_EQ(bundle.detailProfiler.size(), 1u);  // one table's entries only
  ASSERT_EQ(bundle.qualityWindows.size(), 1u);
  EXPECT_EQ(bundle.qualityWindows[0].sendBitrateAverage, 100);
  EXPECT_EQ(bundle.qualityWindows[0].spaceId, 42u);
  EXPECT_EQ(bundle.dataVersion, 5u);
  EXPECT_TRUE(recorder.bundles[1].qualityWindows.empty());
  EXPECT_EQ(recorder.bundles[1].dataVersion, 6u);
}

TEST(StatsCollectorImplTest, StatusFilesAreReadWithinTheirBounds) {
  struct Case {
    std::string text;
    const char* key;
    int64_t kb;
  };
  const Case cases[] = {
      {"Name:\tx\nVmRSS:\t  2048 kB\n", "VmRSS", 2048},
      {"MemTotal: 10 kB\nMemAvailable: 77 kB\n", "MemAvailable", 77},
      {"VmRSSX: 5 kB\n", "VmRSS", 0},
      {"VmRSS: kB\n", "VmRSS", 0},
      {"VmRSS: 99999999999999999999999 kB\n", "VmRSS", 0},
      {"VmRSS: 12", "VmRSS", 12},
      {"", "VmRSS", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseStatusKb(c.text.data(), c.text.size(), c.key), c.kb) << c.text;
  }
  // The value past the given length is not seen.
  const std::string cut = "VmRSS: 12345 kB\n";
  EXPECT_EQ(parseStatusKb(cut.data(), 9, "VmRSS"), 12);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace qovix {
namespace rtc {
namespace {

TEST(StatsCollectorInstallTest, AStartedCollectorMayBeDestroyedWithItsTimer) {
  testing::TestWorker worker;
  StatsCollectorOptions options;
  options.worker = worker.shared();
  auto collector = std::make_unique<StatsCollectorImpl>(options);
  collector->start();
  EXPECT_TRUE(collector->running());
  collector.reset();  // the timer goes first, on its worker
  worker.run([] {});
}

TEST(StatsCollectorInstallTest, GlobalsMakeTheLiveCollectorOnceInstalled) {
  installStatsCollector();
  std::shared_ptr<StatsCollector> live = makeStatsCollector();
  EXPECT_NE(dynamic_cast<StatsCollectorImpl*>(live.get()), nullptr);
  setStatsCollectorMaker(nullptr);
  EXPECT_NE(dynamic_cast<InertStatsCollector*>(makeStatsCollector().get()), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
