// The statistics collector's pass and report against copying the same
// records, and the counter reporter's handling of a four-peer bundle
// against packing the same counters (every list it sends for the bundle)
// directly with protobuf-c.
//
//   ratio stats_pass_vs_copy <time ours / time copy> goal <= 3.0
//   ratio counter_onstats_vs_pbc <time ours / time protobuf-c> goal <= 2.0
//     (from paired rounds of the two sides, see main())
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_counter.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/counter_conversions.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace {

using namespace qovix::rtc;  // NOLINT

template <class Object, class Record>
std::function<Record(Object*)> scripted() {
  return [](Object*) { return Record(); };
}

StatsCollectorOptions benchOptions() {
  StatsCollectorOptions o;
  StatsReaders& r = o.readers;
  r.audioSendStream = scripted<webrtc::AudioSendStream, AudioSendStreamRecord>();
  r.audioReceiveStream = scripted<webrtc::AudioReceiveStream, AudioReceiveStreamRecord>();
  r.videoSendStream = scripted<webrtc::VideoSendStream, VideoSendStreamRecord>();
  r.videoReceiveStream = scripted<webrtc::VideoReceiveStream, VideoReceiveStreamRecord>();
  r.audioTxMixer = scripted<AudioMixerWrapper, AudioTxMixerRecord>();
  r.connection = scripted<IRtcConnection, ConnectionStatsRecord>();
  r.call = scripted<webrtc::Call, MediaCallStatsRecord>();
  r.localAudioTrack = scripted<ILocalAudioTrack, LocalAudioTrackRecord>();
  r.remoteAudioTrack = scripted<IRemoteAudioTrack, RemoteAudioTrackRecord>();
  r.userAvSync = scripted<UserAvSyncStats, UserAvSyncRecord>();
  r.audioTransport = scripted<AudioTransportWrapper, AudioTransportRecord>();
  r.audioFrameProcessor = scripted<IAudioFrameProcessor, AudioFrameProcessorRecord>();
  r.recordedAudioBuffer = scripted<IAudioMixerSource, RecordedAudioBufferRecord>();
  r.cameraSource = scripted<CameraSourceStats, CameraStatsRecord>();
  r.screenSource = scripted<ScreenSourceStats, ScreenCaptureRecord>();
  r.renderer = scripted<RendererStats, RendererStatsRecord>();
  r.engineWrapper = scripted<EngineWrapperStats, EngineWrapperRecord>();
  r.networkSourceNode = scripted<NetworkSourceStats, NetworkSourceRecord>();
  r.networkSinkNode = scripted<NetworkSinkStats, NetworkSinkRecord>();
  r.rendererNode = scripted<RendererNodeStats, RendererNodeRecord>();
  r.dataPipe = scripted<DataPipeStats, DataPipeRecord>();
  r.profiler = scripted<qovix::util::TimingStatsTable, ProfilerRecord>();
  r.callStatsLogger = scripted<CallStatsLogger, CallStatsLoggerRecord>();
  r.callQualityReporter = scripted<CallQualityReporter, CallQualityRecord>();
  r.streamingKitReporter = scripted<qovix::rtmp::StreamingKitReporterImpl, StreamingKitRecord>();
  // Fixed machine readings: the pass, not the kernel's files, is measured.
  o.system.processCpuCycles = [] { return int64_t{0}; };
  o.system.processCpuUsagePercent = [] { return 0; };
  o.system.totalPhysicalMemoryBytes = [] { return int64_t{0}; };
  o.system.availableMemoryBytes = [] { return int64_t{0}; };
  o.system.processResidentBytes = [] { return int64_t{0}; };
  o.system.pooledFrameBytes = [] { return int64_t{0}; };
  return o;
}

template <class T>
T* fake(std::vector<char>& storage, size_t i) {
  return reinterpret_cast<T*>(&storage[i]);
}

void registerAll(StatsCollectorImpl& c, std::vector<char>& storage, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    c.addAudioSendStream(fake<webrtc::AudioSendStream>(storage, i));
    c.addAudioReceiveStream(fake<webrtc::AudioReceiveStream>(storage, i));
    c.addVideoSendStream(fake<webrtc::VideoSendStream>(storage, i));
    c.addVideoReceiveStream(fake<webrtc::VideoReceiveStream>(storage, i), 1);
    c.addAudioTxMixer(fake<AudioMixerWrapper>(storage, i));
    c.addConnection(fake<IRtcConnection>(storage, i));
    c.addCall(fake<webrtc::Call>(storage, i));
    c.addLocalAudioTrack(fake<ILocalAudioTrack>(storage, i));
    c.addRemoteAudioTrack(fake<IRemoteAudioTrack>(storage, i));
    c.addUserAvSync(fake<UserAvSyncStats>(storage, i));
    c.addAudioTransport(fake<AudioTransportWrapper>(storage, i));
    c.addAudioFrameProcessor(fake<IAudioFrameProcessor>(storage, i));
    c.addLocalPlaybackSource(fake<IAudioMixerSource>(storage, i));
    c.addCameraSource(fake<CameraSourceStats>(storage, i));
    c.addScreenSource(fake<ScreenSourceStats>(storage, i));
    c.addRenderer(fake<RendererStats>(storage, i));
    c.addEngineWrapper(fake<EngineWrapperStats>(storage, i));
    c.addNetworkSourceNode(fake<NetworkSourceStats>(storage, i));
    c.addNetworkSinkNode(fake<NetworkSinkStats>(storage, i));
    c.addRendererNode(fake<RendererNodeStats>(storage, i));
    c.addDataPipe(fake<DataPipeStats>(storage, i));
    c.addProfiler(fake<qovix::util::TimingStatsTable>(storage, i));
    c.addCallStatsLogger(fake<CallStatsLogger>(storage, i));
    c.addCallQualityReporter(fake<CallQualityReporter>(storage, i));
    c.addStreamingKitReporter(fake<qovix::rtmp::StreamingKitReporterImpl>(storage, i));
  }
}

void BM_Pass(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<char> storage(n + 1);
  StatsCollectorImpl collector(benchOptions());
  registerAll(collector, storage, n);
  for (auto _ : state) collector.collectSnapshot();
  state.SetItemsProcessed(state.iterations());
}

// The same records read and paired, without categories, locks or report.
template <class Record>
void copyPairs(size_t n, std::vector<std::pair<Record, Record>>* out) {
  out->clear();
  Record previous;
  for (size_t i = 0; i < n; ++i) {
    Record current;
    out->emplace_back(previous, current);
    previous = current;
  }
  benchmark::DoNotOptimize(out->data());
}

void BM_Copy(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<std::pair<AudioSendStreamRecord, AudioSendStreamRecord>> a0;
  std::vector<std::pair<AudioReceiveStreamRecord, AudioReceiveStreamRecord>> a1;
  std::vector<std::pair<VideoSendStreamRecord, VideoSendStreamRecord>> a2;
  std::vector<std::pair<VideoReceiveStreamRecord, VideoReceiveStreamRecord>> a3;
  std::vector<std::pair<AudioTxMixerRecord, AudioTxMixerRecord>> a4;
  std::vector<std::pair<ConnectionStatsRecord, ConnectionStatsRecord>> a5;
  std::vector<std::pair<MediaCallStatsRecord, MediaCallStatsRecord>> a6;
  std::vector<std::pair<LocalAudioTrackRecord, LocalAudioTrackRecord>> a7;
  std::vector<std::pair<RemoteAudioTrackRecord, RemoteAudioTrackRecord>> a8;
  std::vector<std::pair<UserAvSyncRecord, UserAvSyncRecord>> a9;
  std::vector<std::pair<AudioTransportRecord, AudioTransportRecord>> a10;
  std::vector<std::pair<AudioFrameProcessorRecord, AudioFrameProcessorRecord>> a11;
  std::vector<std::pair<RecordedAudioBufferRecord, RecordedAudioBufferRecord>> a12;
  std::vector<std::pair<CameraStatsRecord, CameraStatsRecord>> a13;
  std::vector<std::pair<ScreenCaptureRecord, ScreenCaptureRecord>> a14;
  std::vector<std::pair<RendererStatsRecord, RendererStatsRecord>> a15;
  std::vector<std::pair<EngineWrapperRecord, EngineWrapperRecord>> a16;
  std::vector<std::pair<NetworkSourceRecord, NetworkSourceRecord>> a17;
  std::vector<std::pair<NetworkSinkRecord, NetworkSinkRecord>> a18;
  std::vector<std::pair<RendererNodeRecord, RendererNodeRecord>> a19;
  std::vector<std::pair<DataPipeRecord, DataPipeRecord>> a20;
  std::vector<std::pair<ProfilerRecord, ProfilerRecord>> a21;
  std::vector<std::pair<CallStatsLoggerRecord, CallStatsLoggerRecord>> a22;
  std::vector<std::pair<CallQualityRecord, CallQualityRecord>> a23;
  std::vector<std::pair<StreamingKitRecord, StreamingKitRecord>> a24;
  for (auto _ : state) {
    copyPairs(n, &a0), copyPairs(n, &a1), copyPairs(n, &a2), copyPairs(n, &a3);
    copyPairs(n, &a4), copyPairs(n, &a5), copyPairs(n, &a6), copyPairs(n, &a7);
    copyPairs(n, &a8), copyPairs(n, &a9), copyPairs(n, &a10), copyPairs(n, &a11);
    copyPairs(n, &a12), copyPairs(n, &a13), copyPairs(n, &a14), copyPairs(n, &a15);
    copyPairs(n, &a16), copyPairs(n, &a17), copyPairs(n, &a18), copyPairs(n, &a19);
    copyPairs(n, &a20), copyPairs(n, &a21), copyPairs(n, &a22), copyPairs(n, &a23);
    copyPairs(n, &a24);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Pass)
    ->Name("Pass_1")
    ->Arg(1)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Pass)
    ->Name("Pass_10")
    ->Arg(10)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Pass)
    ->Name("Pass_100")
    ->Arg(100)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Copy)
    ->Name("Copy_1")
    ->Arg(1)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Copy)
    ->Name("Copy_10")
    ->Arg(10)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Copy)
    ->Name("Copy_100")
    ->Arg(100)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

// A bundle of one call with four peers' listener samples and their counters.
StatsBundle fourPeerBundle() {
  StatsBundle bundle;
  ConnectionDescription d;
  d.spaceId = 7;
  d.sid = "4F2A9C0D7E3B41A8B6C5D4E3F2A1B0C9";
  bundle.connectionDescriptions.push_back(d);
  QualityWindows q;
  q.spaceId = 7;
  for (uint32_t peer = 0; peer < 4; ++peer) {
    q.listenerSamples[peer][1700000000000 + peer] = QualityListenerSample{peer + 1, 480, 50, 90, 1};
    q.cacheSamples[peer][1700000000000 + peer] =
        QualityCacheSample{static_cast<int32_t>(peer), 117, 3, 4};
  }
  bundle.qualityWindows.push_back(q);
  return bundle;
}

// The counter lists a reporter sends for the bundle each period, as the
// link gets them: what the direct packing below packs too.
struct SentList {
  std::string sid;
  uint32_t peer = 0;
  std::vector<CounterRecord> items;
};

// A fresh header each period, as the statistics logger writes it: the
// records are forced through, so every list is judged and packed.
void freshPeriod(StatsBundle* bundle) {
  bundle->connectionDescriptions[0].tickMs = static_cast<int64_t>(qovix::commons::tickMs());
}

std::vector<SentList> listsSentEachPeriod() {
  StatsBundle bundle = fourPeerBundle();
  PravikCounterReporter reporter(nullptr, nullptr);
  std::vector<SentList> sent;
  reporter.centre().link = [&sent](std::list<CounterRecord>& list) {
    SentList one;
    one.sid = list.front().sid;
    one.peer = list.front().peer;
    one.items.assign(list.begin(), list.end());
    sent.push_back(std::move(one));
  };
  reporter.OnStats(bundle);
  sent.clear();
  freshPeriod(&bundle);
  reporter.OnStats(bundle);
  return sent;
}

size_t itemCount(const std::vector<SentList>& lists) {
  size_t n = 0;
  for (const SentList& list : lists) n += list.items.size();
  return n;
}

// Our side: the reporter handles one period's bundle, each list it sends
// packed as the link packs it. The space's rules are made once, before
// timing.
class OnStatsSide {
 public:
  OnStatsSide() : bundle_(fourPeerBundle()), reporter_(nullptr, nullptr) {
    reporter_.centre().link = [this](std::list<CounterRecord>& list) {
      payload_ = ReportCounterCenter::BuildCounterPayload(list);
      items_ += list.size();
    };
    reporter_.OnStats(bundle_);
    items_ = 0;
  }
  void period() {
    freshPeriod(&bundle_);
    reporter_.OnStats(bundle_);
    benchmark::DoNotOptimize(payload_.data());
    ++periods_;
  }
  // The peer packs the counters of one period: every period must send them.
  bool sentAll(size_t expected) const { return items_ == periods_ * expected; }

 private:
  StatsBundle bundle_;
  PravikCounterReporter reporter_;
  std::string payload_;
  size_t items_ = 0;
  size_t periods_ = 0;
};

// The peer: the same counters (each list the reporter sends: the video send
// list of the call and the four listener and four cache lists) packed
// straight.
class PbcSide {
 public:
  PbcSide() : lists_(listsSentEachPeriod()) {}
  void period() {
    for (const SentList& list : lists_) {
      const size_t n = list.items.size();
      items_.resize(n);
      pointers_.resize(n);
      for (size_t i = 0; i < n; ++i) {
        io__qovix__pb__counter__counter_item__init(&items_[i]);
        items_[i].lts = list.items[i].lts;
        items_[i].id = list.items[i].id;
        items_[i].value = list.items[i].value;
        items_[i].tagerrorcode = 6;
        pointers_[i] = &items_[i];
      }
      Io__Qovix__Pb__Counter__Counter message;
      io__qovix__pb__counter__counter__init(&message);
      std::string sid = list.sid;
      message.sid = &sid[0];
      message.peer = list.peer;
      message.n_items = n;
      message.items = pointers_.data();
      std::string packed(io__qovix__pb__counter__counter__get_packed_size(&message), '\0');
      io__qovix__pb__counter__counter__pack(&message, reinterpret_cast<uint8_t*>(&packed[0]));
      std::string out = packEnvelope(1, packed);
      benchmark::DoNotOptimize(out.data());
    }
  }

 private:
  const std::vector<SentList> lists_;
  std::vector<Io__Qovix__Pb__Counter__CounterItem> items_;
  std::vector<Io__Qovix__Pb__Counter__CounterItem*> pointers_;
};

void BM_OnStats(benchmark::State& state) {
  const size_t expected = itemCount(listsSentEachPeriod());
  OnStatsSide ours;
  for (auto _ : state) ours.period();
  if (!ours.sentAll(expected)) state.SkipWithError("a period sent other counters");
  state.SetItemsProcessed(state.iterations());
}

void BM_Pbc(benchmark::State& state) {
  PbcSide peer;
  for (auto _ : state) peer.period();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OnStats)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_Pbc)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"1", "10", "100"}) {
    const double ours = reporter.rate(std::string("Pass_") + n);
    const double copy = reporter.rate(std::string("Copy_") + n);
    if (ours > 0 && copy > 0) {
      std::printf("ratio stats_pass_vs_copy_%s %.2f goal <= 3.0\n", n, copy / ours);
    }
  }
  // The counter line from pairs of rounds (qovix::bench::pairedStepsRatio):
  // each pair runs kCounterPeriods periods of one side right after the
  // other's, on thread processor time, and the line is the median of
  // kCounterRounds pairs. From the two benchmarks above, each side's median
  // of five runs taken at its own moments, it swung from start to start on
  // an otherwise quiet machine (2.59 in one, 1.68 to 1.77 in the others), as
  // this machine's speed drifts over seconds.
  constexpr int kCounterPeriods = 400;
  constexpr int kCounterRounds = 41;
  if (reporter.rate("BM_OnStats") > 0 && reporter.rate("BM_Pbc") > 0) {
    const size_t expected = itemCount(listsSentEachPeriod());
    OnStatsSide ours;
    PbcSide peer;
    // The peer's time over ours is what pairedStepsRatio answers: the peer
    // goes first here, so that the line stays ours over the peer's.
    const double ratio = qovix::bench::pairedStepsRatio(
        kCounterRounds, kCounterPeriods, [&] { peer.period(); }, [&] { ours.period(); });
    if (!ours.sentAll(expected)) {
      std::printf("counter_onstats_vs_pbc: a period sent other counters\n");
    } else if (ratio > 0) {
      std::printf("counter handling, ours / protobuf-c (median of paired rounds):\n");
      std::printf("ratio counter_onstats_vs_pbc %.2f goal <= 2.0\n", ratio);
    }
  }
  benchmark::Shutdown();
  return 0;
}
