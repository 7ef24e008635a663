// Time from the application's joinChannel to the first remote media it
// hears of: two engines of one process made by createQovixRtcEngine() join
// one channel through the loopback stand-ins, each pushing a tone and a
// moving 640x360 pattern; for the engine that
// joined second (the first one already pushing, as a user joining a call
// in progress) the milliseconds from its joinChannel call to the other's audio
// being decoded (remote audio state 2) and to the other's first frame
// rendered, as the application's event handler hears them. The median of a
// few rounds, each with fresh engines.
//
// Ratio lines printed:
//   ratio join_to_first_audio_ms_per_100ms <median ms / 100> goal <= 1.5
//   ratio join_to_first_video_ms_per_100ms <median ms / 100> goal <= 1.5

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "platform/context/context_provider.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"

namespace {

// Two seconds of pattern per round: the first frames are all that count.
constexpr int kFrames = 2 * qovix::testing::kVideoFps;
// How long a round waits for the first media after the pushes.
const std::chrono::milliseconds kLimit =
    qovix::bench::quickOr(std::chrono::milliseconds(1000), std::chrono::milliseconds(3000));

// One round in a fresh exchange: the second joiner's two delays, or false
// with the reason printed.
bool runRound(const std::string& folder, double* audio_ms, double* video_ms) {
  qovix::testing::EngineMediaExchange exchange;
  exchange.joinSecondIntoCall();
  const std::string started = exchange.start(folder, kFrames);
  if (!started.empty()) {
    std::fprintf(stderr, "the engines did not start: %s\n", started.c_str());
    return false;
  }
  exchange.run(nullptr, 2, kLimit);
  const qovix::testing::EngineReceipt receipt = exchange.receipt(1, kLimit);
  exchange.stop();
  if (receipt.joinToAudioDecodingMs < 0) {
    std::fprintf(stderr, "the other's audio was not decoded; events:");
    for (const std::string& line : receipt.events) std::fprintf(stderr, " \"%s\"", line.c_str());
    std::fprintf(stderr, "\n");
    return false;
  }
  *audio_ms = receipt.joinToAudioDecodingMs;
  *video_ms = receipt.joinToFirstRenderedMs;
  if (*video_ms < 0) {
    // Counted as the whole wait, a floor of the real figure: the line shows
    // the miss instead of the run failing.
    *video_ms = static_cast<double>((std::chrono::seconds(2) + 2 * kLimit).count());
    std::printf("no frame of the other rendered within the round (%.0f ms counted)\n", *video_ms);
  }
  return true;
}

}  // namespace

int main() {
  const int rounds = qovix::bench::quickOr(1, 5);
  qovix::testing::JoinStandIns servers;
  if (!servers.start()) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  // The engines' logs and the patterns go to a private folder.
  char pattern[] = "/tmp/qovix_join_media_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  auto provider = std::make_shared<qovix::platform::LinuxContextProvider>();
  provider->setFolders(folder, folder, "");
  qovix::platform::setContextProvider(provider);
  std::vector<double> audio;
  std::vector<double> video;
  bool ok = true;
  for (int i = 0; i < rounds && ok; ++i) {
    double audio_ms = 0;
    double video_ms = 0;
    ok = runRound(folder, &audio_ms, &video_ms);
    if (ok) {
      std::printf(
          "round %d: first remote audio decoded %.1f ms, first remote frame rendered %.1f ms\n", i,
          audio_ms, video_ms);
      audio.push_back(audio_ms);
      video.push_back(video_ms);
    }
  }
  qovix::platform::setContextProvider(nullptr);
  servers.stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!ok) return 1;
  std::printf("ratio join_to_first_audio_ms_per_100ms %.2f goal <= 1.5\n",
              qovix::bench::median(audio) / 100.0);
  std::printf("ratio join_to_first_video_ms_per_100ms %.2f goal <= 1.5\n",
              qovix::bench::median(video) / 100.0);
  return 0;
}
