// The audio tracks' two steady paths, each beside its peer in the same run:
// - an application's 10 ms PCM push (48 kHz stereo) through the PCM data
//   sender and a PCM track published beside the microphone into its queue
//   for the engine's transmit mixer, and the mixer's pull of that frame,
//   against the bare copies the same bytes need (into the sender's shared
//   chunk, into the queue and out into the mixer's frame);
// - the audio stream manager's poll of 64 published tracks against its
//   poll of 16.
// Printed ratios, time over the peer's time:
//   ratio pcm_push <value> goal <= 3
//   ratio poll_64_tracks <value> goal <= 4.5

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "sek_sdk/src/engine_adapter/engine/audio_engine.h"
#include "sek_sdk/src/engine_adapter/engine/connection_pcm_mixing.h"
#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"
#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace {

using qovix::qovix_refptr;
using qovix::rtc::AudioStreamManager;
using qovix::rtc::AudioStreamManagerConfig;

constexpr uint32_t kRate = 48000;
constexpr size_t kChannels = 2;
constexpr size_t kFrameSamples = kRate / 100;
constexpr size_t kBlock = kFrameSamples * kChannels;

std::vector<int16_t> toneBlock() {
  std::vector<int16_t> pcm(kBlock);
  for (size_t i = 0; i < kBlock; ++i) pcm[i] = static_cast<int16_t>((i * 397) % 20000 - 10000);
  return pcm;
}

// Where the track's frames would go without the microphone: nowhere here,
// as beside it they go to the mixer.
class NoSendNode : public qovix::rtc::IAudioPcmInput {
 public:
  int pushPcm(const int16_t*, size_t, size_t, uint32_t) override { return -1; }
};

std::shared_ptr<qovix::commons::BaseWorker> majorWorker() {
  static std::shared_ptr<qovix::commons::BaseWorker> worker = [] {
    qovix::commons::initUtilities();
    return qovix::commons::utilitiesContext()->threadPool->majorWorker();
  }();
  return worker;
}

void onMajor(const std::function<void()>& step) {
  majorWorker()->syncCall(QOVIX_FROM_HERE, [&] {
    step();
    return 0;
  });
}

// The engine's real transmit mixer (a device-less engine core), whose own
// ticks do nothing without an output: the loop pulls as a tick would.
::rtc::scoped_refptr<qovix::rtc::AudioStateWrapper> transmitCore() {
  static ::rtc::scoped_refptr<qovix::rtc::AudioStateWrapper> core = [] {
    majorWorker();
    qovix::rtc::AudioEngineParts parts = qovix::rtc::AudioEngineParts::production();
    qovix::rtc::AudioEnginePipeline pipeline;
    if (qovix::rtc::buildAudioEnginePipeline(parts, false, 0, false, &pipeline) != 0) {
      return ::rtc::scoped_refptr<qovix::rtc::AudioStateWrapper>();
    }
    return qovix::rtc::AudioStateWrapper::create(pipeline, parts.makeAudioState);
  }();
  return core;
}

void BM_PcmPush(benchmark::State& state) {
  ::rtc::scoped_refptr<qovix::rtc::AudioStateWrapper> core = transmitCore();
  if (core == nullptr || core->transmitMixer() == nullptr) {
    state.SkipWithError("no transmit mixer");
    return;
  }
  core->transmitMixer()->setFrameOutput(nullptr);
  ::rtc::scoped_refptr<qovix::rtc::AudioState> audio_state(core.get());
  auto route = std::make_shared<qovix::rtc::PcmMixRoute>([audio_state] { return audio_state; });
  std::shared_ptr<void> microphone = route->holdMicrophone();
  route->pulse()->beat();
  std::shared_ptr<qovix::rtc::PcmMixInput> input = route->makeInput(std::make_shared<NoSendNode>());
  qovix_refptr<qovix::rtc::AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<qovix::rtc::AudioPcmDataSenderImpl>());
  qovix_refptr<qovix::rtc::LocalAudioPcmTrack> track;
  onMajor([&] {
    track = new ::rtc::RefCountedObject<qovix::rtc::LocalAudioPcmTrack>(sender);
    track->attach(nullptr, nullptr, 1);
    track->setEnabled(true);
  });
  track->setPcmInput(input);
  const std::vector<int16_t> pcm = toneBlock();
  // Pulled as the microphone's mixer pulls it on a tick.
  qovix::rtc::IAudioMixerSource* source =
      input->mixerSource(qovix::rtc::PcmMixInput::kMicrophoneMixer);
  webrtc::AudioFrame mixed;
  uint64_t pulled = 0;
  uint32_t beats = 0;
  for (auto _ : state) {
    sender->sendAudioPcmData(pcm.data(), 0, kFrameSamples, sizeof(int16_t) * kChannels, kChannels,
                             kRate);
    if (source->GetAudioFrameWithInfo(static_cast<int>(kRate), &mixed) == 0) ++pulled;
    // The microphone's frames, far apart in this loop's time.
    if ((++beats & 1023) == 0) route->pulse()->beat();
  }
  const qovix::rtc::IAudioPcmInput::QueueCounters counters = input->queueCounters();
  // Once the queue's start waits, every push is pulled.
  if (counters.dropped != 0 ||
      pulled + counters.queued != static_cast<uint64_t>(state.iterations()))
    state.SkipWithError("frames went missing");
  state.SetItemsProcessed(state.iterations());
  onMajor([&] {
    track->detach(qovix::rtc::ILocalAudioTrackEx::UNPUBLISH);
    track = nullptr;
  });
}

void BM_PcmCopies(benchmark::State& state) {
  const std::vector<int16_t> pcm = toneBlock();
  std::vector<int16_t> chunk(kBlock);
  std::vector<int16_t> queued(kBlock);
  std::vector<int16_t> frame(kBlock);
  for (auto _ : state) {
    std::memcpy(chunk.data(), pcm.data(), kBlock * sizeof(int16_t));
    benchmark::DoNotOptimize(chunk.data());
    std::memcpy(queued.data(), chunk.data(), kBlock * sizeof(int16_t));
    benchmark::DoNotOptimize(queued.data());
    std::memcpy(frame.data(), queued.data(), kBlock * sizeof(int16_t));
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A connected connection where every remote user has an account.
class BenchConnection : public qovix::rtc::IAudioStreamConnection {
 public:
  uint32_t localUid() override { return 2; }
  uint32_t channelNumber() override { return 1; }
  bool userAccountOf(uint32_t uid, std::string* account) override {
    *account = std::to_string(uid);
    return true;
  }
  uint32_t uidOf(const std::string& account) override {
    return static_cast<uint32_t>(std::stoul(account));
  }
  bool connected() override { return true; }
  void muteLocalAudio(bool) override {}
  int sendAudioRecord(const qovix::rtc::ConnectionAudioPacket&, uint16_t) override { return 0; }
  bool remotePeerFlag(const std::string&) override { return false; }
  int64_t callStartMs() override { return 1; }
};

// One tick's poll with `tracks` enabled published tracks and nothing new
// to report, the manager's usual tick.
void pollTracks(benchmark::State& state, size_t tracks) {
  AudioStreamManagerConfig config;
  config.connection = std::make_shared<BenchConnection>();
  config.clock = [] { return int64_t{1000}; };
  std::unique_ptr<AudioStreamManager> manager;
  std::vector<qovix_refptr<qovix::rtc::LocalAudioTrackImpl>> published;
  onMajor([&] {
    manager = std::make_unique<AudioStreamManager>(config);
    manager->setRole(1);
    for (size_t i = 0; i < tracks; ++i) {
      published.push_back(new ::rtc::RefCountedObject<qovix::rtc::LocalAudioTrackImpl>());
      published.back()->setEnabled(true);
      if (!manager->publish(published.back()).isOk())
        state.SkipWithError("a track did not publish");
      published.back()->stateLog().takeChanges();
    }
  });
  onMajor([&] {
    for (auto _ : state) manager->pollTrackInfoAndNotify(false);
  });
  state.SetItemsProcessed(state.iterations());
  onMajor([&] {
    manager.reset();
    published.clear();
  });
}

void BM_Poll16(benchmark::State& state) { pollTracks(state, 16); }
void BM_Poll64(benchmark::State& state) { pollTracks(state, 64); }

BENCHMARK(BM_PcmPush)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PcmCopies)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Poll16)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Poll64)
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

// "ratio <name> <ours' time over the peer's> goal <= <goal>" when both ran.
void printTimeRatio(const qovix::bench::RatioReporter& reporter, const char* name, const char* ours,
                    const char* peer, double goal) {
  const double ours_rate = reporter.rate(ours);
  const double peer_rate = reporter.rate(peer);
  if (ours_rate > 0 && peer_rate > 0) {
    std::printf("ratio %s %.2f goal <= %.2f\n", name, peer_rate / ours_rate, goal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printTimeRatio(reporter, "pcm_push", "BM_PcmPush", "BM_PcmCopies", 3.0);
  printTimeRatio(reporter, "poll_64_tracks", "BM_Poll64", "BM_Poll16", 4.5);
  benchmark::Shutdown();
  return 0;
}
