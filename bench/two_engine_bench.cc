// The process's CPU time while two connections exchange 10 s of media
// through the loopback access-point, gateway and relay stand-ins (each a
// tone as PCM, 48 kHz mono, and a 640x360 15 fps moving pattern as I420,
// both ways), against a GStreamer chain that does the same work on the same
// media the same number of times. Each pattern goes through OpenH264 with the
// settings the call's encoder runs with (High profile, CAVLC, low complexity,
// bitrate rate control at the link's rate, four slices on one thread, no
// adaptive quantisation, one IDR at the start), RTP at 1200 bytes and
// libavcodec's H.264 decoder on one thread, as our receiver decodes; each
// tone through Opus at the call's settings (20 ms frames, voice mode, full
// band, variable rate, complexity 10, no FEC or DTX), RTP, and Opus decoding.
// Ours is every worker of the SDK and its network (the busiest threads and
// the most often switching ones are printed); the stand-in servers' threads
// are printed apart and not counted, as the chain has no servers to pay
// for. The chain carries both directions interleaved as the call does,
// on the wall clock: 10 ms of each tone every 10 ms, a frame of each
// pattern every 1/15 s. Run as fast as it can instead, its codecs keep their
// state in the caches from one frame to the next, which no real-time call
// can (about a third less CPU here); that figure is printed beside. Both
// sides' sinks count and drop what they are given. Rounds alternate ours and
// the chain, so that the machine's load falls on both alike; the medians are
// compared.
//
// Ratio lines printed:
//   ratio two_engine_cpu_vs_gst <ours / gst> goal <= 1.5

#include <gst/gst.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/call_chains.h"
#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "bench/thread_use.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "testing/gst_chain/gst_chain.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/loopback/loopback.h"

namespace {

using qovix::bench::busiestThreads;
using qovix::bench::cpuSeconds;
using qovix::bench::GstChain;
using qovix::bench::median;
using qovix::bench::newBuffer;
using qovix::bench::standInCpu;
using qovix::bench::threadUse;
using qovix::testing::JoinService;
using qovix::testing::JoinStandIns;
using qovix::testing::kToneRate;
using qovix::testing::kVideoFps;
using qovix::testing::kVideoFrameBytes;
using qovix::testing::ToneExchange;
using qovix::testing::VideoExchange;

// Seconds of media each way per round (1 in quick mode).
const int kSeconds = qovix::bench::quickOr(1, 10);
const int kFrames = kSeconds * kVideoFps;
constexpr size_t kAudioBlock = kToneRate / 100;  // 10 ms
const int kAudioBlocks = kSeconds * 100;
constexpr double kPi = 3.14159265358979323846;

struct Round {
  std::string threads;   // the busiest threads of ours
  std::string switches;  // the threads of ours that switched most often
  double cpu = 0;        // seconds, the stand-ins' left out
  double stand_ins = 0;  // seconds the stand-in servers took meanwhile
  std::string failure;
  // What the two patterns were, for the chain to carry the same frames.
  std::vector<uint8_t> patterns[2];
};

// One exchange of ours: both sides send tone and pattern for 10 s.
Round runOurs(JoinService& service, const std::string& folder, uint32_t first_uid) {
  Round round;
  ToneExchange tones(service.service());
  VideoExchange video(service.service());
  round.failure = tones.prepare({first_uid, 1000.0}, {first_uid + 1, 440.0});
  if (round.failure.empty()) round.failure = video.prepare(&tones, folder, kFrames);
  // Rendered frames and played audio are counted and dropped, as the
  // chain's sinks do.
  if (round.failure.empty()) {
    video.countOnly();
    tones.countOnly();
  }
  if (round.failure.empty()) {
    round.failure = tones.joinAndPublish(qovix::testing::kChannel);
  }
  if (round.failure.empty()) round.failure = video.publish();
  if (!round.failure.empty()) return round;
  const auto threads_before = threadUse();
  const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall_start = std::chrono::steady_clock::now();
  std::thread audio(
      [&] { tones.run(std::chrono::seconds(30), nullptr, std::chrono::seconds(kSeconds)); });
  video.run(nullptr, std::chrono::seconds(2));
  audio.join();
  const double process_cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const auto threads_after = threadUse();
  round.stand_ins = standInCpu(threads_before, threads_after);
  round.cpu = process_cpu - round.stand_ins;
  busiestThreads(threads_before, threads_after, wall, &round.threads, &round.switches);
  for (int k = 0; k < 2; ++k) {
    round.patterns[k] = video.pattern(k);
    if (video.receipt(k).rendered == 0) round.failure = "no frame rendered";
  }
  return round;
}

void stamp(GstBuffer* buffer, int index, GstClockTime duration) {
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(index) * duration;
  GST_BUFFER_DURATION(buffer) = duration;
}

// The same media through GStreamer: each pattern and each tone once, both
// directions interleaved as the call has them, 10 ms of audio per step and
// a frame per pattern when its time comes. `paced` runs the steps on the
// wall clock, as the engines must; otherwise as fast as the chain can.
double runGst(const Round& ours, bool paced, uint64_t* buffers_out) {
  const uint64_t out_before = GstChain::buffersOut();
  const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const std::string video_chain =
      qovix::bench::callVideoEncoding() + " !" + qovix::bench::kCallVideoDecoding;
  const std::string audio_chain =
      qovix::bench::callAudioEncoding() + " !" + qovix::bench::kCallAudioDecoding;
  std::vector<std::unique_ptr<GstChain>> video;
  std::vector<std::unique_ptr<GstChain>> audio;
  for (int k = 0; k < 2; ++k) {
    video.push_back(std::make_unique<GstChain>(video_chain.c_str(), qovix::bench::callVideoCaps()));
    audio.push_back(std::make_unique<GstChain>(audio_chain.c_str(), qovix::bench::callAudioCaps()));
  }
  const auto wall_start = std::chrono::steady_clock::now();
  int frames = 0;
  for (int b = 0; b < kAudioBlocks; ++b) {
    if (paced) std::this_thread::sleep_until(wall_start + std::chrono::milliseconds(10 * b));
    for (int k = 0; k < 2; ++k) {
      const double hz = k == 0 ? 1000.0 : 440.0;
      int16_t block[kAudioBlock];
      for (size_t i = 0; i < kAudioBlock; ++i) {
        const double t = static_cast<double>(b * kAudioBlock + i) / kToneRate;
        block[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * hz * t));
      }
      GstBuffer* buffer = newBuffer(reinterpret_cast<const uint8_t*>(block), sizeof(block));
      stamp(buffer, b, GST_MSECOND * 10);
      audio[k]->push(buffer);
    }
    // Frame i is due at i / fps seconds.
    for (; frames < kFrames && frames * 100 <= b * kVideoFps; ++frames) {
      for (int k = 0; k < 2; ++k) {
        GstBuffer* frame =
            newBuffer(ours.patterns[k].data() + static_cast<size_t>(frames) * kVideoFrameBytes,
                      kVideoFrameBytes);
        stamp(frame, frames, GST_SECOND / kVideoFps);
        video[k]->push(frame);
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    video[k]->pushEvent(gst_event_new_eos());
    audio[k]->pushEvent(gst_event_new_eos());
  }
  video.clear();
  audio.clear();
  *buffers_out = GstChain::buffersOut() - out_before;
  return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start;
}

struct ChainRun {
  double cpu = 0;  // seconds
  uint64_t buffers_out = 0;
  std::string threads;   // the busiest threads meanwhile
  std::string switches;  // how they switched and moved
};

// One run of the chain. Its CPU is the process's less what the threads that
// were already there (ours, idle meanwhile) took, the calling thread's
// excepted: the chain works on that thread and on any it starts.
ChainRun runChain(const Round& ours, bool paced) {
  ChainRun run;
  const int self = static_cast<int>(syscall(SYS_gettid));
  const auto before = threadUse();
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu = runGst(ours, paced, &run.buffers_out);
  const auto after = threadUse();
  double idle = 0;
  for (const auto& [tid, thread] : after) {
    const auto earlier = before.find(tid);
    if (tid != self && earlier != before.end()) idle += thread.cpu - earlier->second.cpu;
  }
  run.cpu = cpu - idle;
  busiestThreads(
      before, after,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count(),
      &run.threads, &run.switches);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = qovix::bench::quickOr(1, 3);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  gst_init(nullptr, nullptr);
  // The encoder's set-up does not hang on how this machine reports its
  // processor clock.
  qovix::rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  qovix::rtc::installConnectionMedia();
  JoinStandIns servers;
  if (!servers.start()) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  char pattern[] = "/tmp/qovix_two_engine_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  std::vector<double> ours_cpu;
  std::vector<double> gst_cpu;
  std::vector<double> unpaced_cpu;
  int status = 0;
  {
    JoinService service(folder, "m2-bench-app", true);
    if (service.result() != 0) {
      std::fprintf(stderr, "the service did not start\n");
      status = 1;
    }
    for (int r = 0; r < rounds && status == 0; ++r) {
      const Round ours = runOurs(service, folder, 1001 + 2 * static_cast<uint32_t>(r));
      if (!ours.failure.empty()) {
        std::fprintf(stderr, "round %d: %s\n", r, ours.failure.c_str());
        status = 1;
        break;
      }
      // The paced chain, then the same chain as fast as it can go.
      ChainRun chains[2];
      for (int paced = 0; paced < 2; ++paced) chains[paced] = runChain(ours, paced == 0);
      std::printf(
          "round %d: ours %.2f s CPU, gst %.2f s CPU paced, %.2f s unpaced (%llu buffers "
          "decoded) for %d s of media both ways (the stand-ins took %.2f s more)\n"
          "  ours by thread: %s\n  ours context switches: %s\n"
          "  during the paced chain, by thread: %s\n  its context switches: %s\n",
          r, ours.cpu, chains[0].cpu, chains[1].cpu,
          static_cast<unsigned long long>(chains[0].buffers_out), kSeconds, ours.stand_ins,
          ours.threads.c_str(), ours.switches.c_str(), chains[0].threads.c_str(),
          chains[0].switches.c_str());
      ours_cpu.push_back(ours.cpu);
      gst_cpu.push_back(chains[0].cpu);
      unpaced_cpu.push_back(chains[1].cpu);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  servers.stop();
  if (status != 0) return status;
  std::printf("against the unpaced chain: %.2f\n", median(ours_cpu) / median(unpaced_cpu));
  std::printf("ratio two_engine_cpu_vs_gst %.2f goal <= 1.5\n", median(ours_cpu) / median(gst_cpu));
  return 0;
}
