// The audio tracks' two steady paths, each beside its peer in the same run:
// - an application's 10 ms PCM push (48 kHz stereo) through the PCM data
//   sender and a published PCM track into an input that cuts 10 ms frames,
//   against the bare copies the same bytes need (into the sender's shared
//   chunk and into the frame);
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
#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"
#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/utilities_context.h"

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

// Cuts what it is given into 10 ms frames, as a connection's send node
// does before its encoder (one frame reused: the encoder is not measured).
class FrameCutter : public qovix::rtc::IAudioPcmInput {
 public:
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    const size_t frame = sample_rate / 100;
    const size_t total = samples_per_channel * channels;
    // Whole frames come straight from the pushed samples while nothing is
    // held; only a rest waits for the next push.
    const int16_t* from = samples;
    size_t left = total;
    if (!held_.empty()) {
      held_.insert(held_.end(), samples, samples + total);
      from = held_.data();
      left = held_.size();
    }
    size_t used = 0;
    while (left - used >= frame * channels) {
      frame_.Fill(timestamp_, from + used, frame, static_cast<int>(sample_rate),
                  webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, channels);
      timestamp_ += static_cast<uint32_t>(frame);
      used += frame * channels;
      ++frames_;
    }
    if (from == samples) {
      held_.assign(samples + used, samples + total);
    } else {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    benchmark::DoNotOptimize(frame_.ReadSamples());
    return 0;
  }
  uint64_t frames() const { return frames_; }

 private:
  std::vector<int16_t> held_;
  webrtc::AudioFrame frame_;
  uint32_t timestamp_ = 0;
  uint64_t frames_ = 0;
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

void BM_PcmPush(benchmark::State& state) {
  qovix_refptr<qovix::rtc::AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<qovix::rtc::AudioPcmDataSenderImpl>());
  qovix_refptr<qovix::rtc::LocalAudioPcmTrack> track;
  auto cutter = std::make_shared<FrameCutter>();
  onMajor([&] {
    track = new ::rtc::RefCountedObject<qovix::rtc::LocalAudioPcmTrack>(sender);
    track->attach(nullptr, nullptr, 1);
    track->setEnabled(true);
  });
  track->setPcmInput(cutter);
  const std::vector<int16_t> pcm = toneBlock();
  for (auto _ : state) {
    sender->sendAudioPcmData(pcm.data(), 0, kFrameSamples, sizeof(int16_t) * kChannels, kChannels,
                             kRate);
  }
  if (cutter->frames() != static_cast<uint64_t>(state.iterations()))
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
  std::vector<int16_t> frame(kBlock);
  for (auto _ : state) {
    std::memcpy(chunk.data(), pcm.data(), kBlock * sizeof(int16_t));
    benchmark::DoNotOptimize(chunk.data());
    std::memcpy(frame.data(), chunk.data(), kBlock * sizeof(int16_t));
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
