// The processor time each user of a full channel takes: 6 and then 12
// connections of one service in one channel through the loopback stand-ins,
// each publishing a tone (PCM, 48 kHz mono) and a 640x360 15 fps pattern
// (I420) and receiving every other's audio and video (rendered frames and
// the audio heard before mixing counted and dropped). Ours is every thread
// of the process but the stand-in servers' over 10 s of media after 3 s of
// warm-up, divided by the users and the wall time: the share of one core a
// user takes. Beside it, the peer: one user's share of the same media
// through a bare GStreamer chain on the wall clock (its pattern through
// OpenH264 at the call's settings and RTP at 1200 bytes, decoded by
// libavcodec on one thread once for each other user; its tone through Opus,
// RTP and Opus decoding as often), as the two-engine benchmark's chain does
// for two.
//
// The share is only worth its figure while every pair gets the pattern's
// rate: a channel whose video stalls spends less on decoding, so a loaded
// machine's stalled run reads lower than a quiet one's full run. The rate
// each pair rendered is a goal line of its own.
//
// Options (for runs by hand): --users=N measures a channel of N users
// alone, --seconds=S measures S seconds of media (10 by default), --no-peer
// leaves the GStreamer peer out, --keep-logs keeps the folder of the logs
// (its path printed). The goal lines print only for the full run.
//
// Ratio lines printed:
//   ratio per_user_cpu_12 <share of a core per user, 12 users> goal <= 0.20
//   ratio per_user_fps_12 <frames rendered a second per pair, 12 users> goal >= 14.5

#include <gst/gst.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/call_chains.h"
#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "bench/thread_use.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "testing/gst_chain/gst_chain.h"
#include "testing/join/channel_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/relay_server/relay_server.h"

namespace {

using qovix::bench::cpuSeconds;
using qovix::bench::GstChain;
using qovix::bench::newBuffer;
using qovix::testing::ChannelExchange;
using qovix::testing::JoinService;
using qovix::testing::kToneRate;
using qovix::testing::kVideoFps;
using qovix::testing::kVideoFrameBytes;

const int kWarmUpSeconds = qovix::bench::quickOr(1, 3);
// Seconds of media measured (--seconds).
int measure_seconds = qovix::bench::quickOr(1, 10);
constexpr double kPi = 3.14159265358979323846;

struct Measure {
  double perUser = 0;  // share of a core
  std::string threads;
  std::string switches;
  std::string failure;
  size_t pairsWithMedia = 0;
  size_t pairs = 0;
  // Frames rendered per pair and second while measured: below the pattern's
  // rate, the machine did not keep up and the share means little.
  double pairFps = 0;
  // What the relay stand-in took in and sent out while measured, a second:
  // peer messages (uri 97, where untargeted RTCP goes to everyone), video
  // feedback to one user (143) and video packets (148).
  std::string relay;
};

// Messages the relay stand-in sends out, by uri (on its thread).
constexpr uint16_t kVideoFeedbackUri = 143;

class RelayedCounter {
 public:
  void add(uint16_t uri, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++out_[uri];
    if (uri == kVideoFeedbackUri) {
      ++feedback_[qovix::testing::RelayServer::videoFeedbackType(
          std::vector<uint8_t>(bytes.begin(), bytes.end()))];
    }
  }
  // Video feedback relayed, a second, by its type word (1 a key-frame
  // request, 100 a receiver's RTCP: resend requests and reports).
  std::string feedbackTypes(double wall) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& type : feedback_) {
      char part[48];
      std::snprintf(part, sizeof(part), "%s%u: %.0f", out.empty() ? "" : ", ", type.first,
                    type.second / wall);
      out += part;
    }
    return out;
  }
  int out(uint16_t uri) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = out_.find(uri);
    return it == out_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint16_t, int> out_;
  std::map<uint16_t, int> feedback_;
};

Measure runChannel(const std::string& folder, size_t users, qovix::testing::RelayServer* relay) {
  Measure m;
  JoinService service(folder, "m2-channel-bench", true);
  if (service.result() != 0) {
    m.failure = "the service did not start";
    return m;
  }
  ChannelExchange channel(service.service());
  m.failure = channel.prepare(qovix::testing::channelUsers(users, 3001), folder, kVideoFps);
  if (m.failure.empty()) {
    channel.countOnly();
    m.failure = channel.joinAndPublish(qovix::testing::kChannel);
  }
  if (!m.failure.empty()) return m;
  // Until every pair has media, then a while more for the rates to settle.
  const bool started =
      channel.run(std::chrono::seconds(30), std::chrono::seconds(kWarmUpSeconds), 1, 1);
  if (!started) {
    m.failure = "not every user got every other's media:";
    for (const qovix::testing::ChannelPair& p : channel.pairs()) {
      if (p.frames > 0 && p.audioFrames > 0) continue;
      m.failure += " " + std::to_string(p.uid) + " from " + std::to_string(p.fromUid) + " (" +
                   std::to_string(p.frames) + " frames, " + std::to_string(p.audioFrames) +
                   " audio frames)";
    }
    return m;
  }
  size_t frames_before = 0;
  for (const qovix::testing::ChannelPair& p : channel.pairs()) frames_before += p.frames;
  RelayedCounter relayed;
  relay->forgetMessages();
  relay->watchRelayed([&relayed](uint16_t uri, uint32_t, uint32_t, const std::string& bytes) {
    relayed.add(uri, bytes);
  });
  const auto before = qovix::bench::threadUse();
  const double cpu_start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall_start = std::chrono::steady_clock::now();
  // Runs its whole span: no pair reaches this many frames.
  channel.run(std::chrono::seconds(measure_seconds), std::chrono::seconds(measure_seconds), 1000000,
              0);
  const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const auto after = qovix::bench::threadUse();
  relay->watchRelayed(nullptr);
  char line[160];
  std::snprintf(line, sizeof(line),
                "uri 97 in %.0f out %.0f, 143 in %.0f out %.0f, 148 in %.0f out %.0f",
                relay->count(97) / wall, relayed.out(97) / wall, relay->count(143) / wall,
                relayed.out(143) / wall, relay->count(148) / wall, relayed.out(148) / wall);
  m.relay = line;
  m.relay += " (143 by type: " + relayed.feedbackTypes(wall) + ")";
  const double ours = cpu - qovix::bench::standInCpu(before, after);
  m.perUser = ours / static_cast<double>(users) / wall;
  qovix::bench::busiestThreads(before, after, wall, &m.threads, &m.switches);
  size_t frames_after = 0;
  for (const qovix::testing::ChannelPair& p : channel.pairs()) {
    ++m.pairs;
    if (p.frames > 0 && p.audioFrames > 0) ++m.pairsWithMedia;
    frames_after += p.frames;
  }
  m.pairFps =
      static_cast<double>(frames_after - frames_before) / static_cast<double>(m.pairs) / wall;
  channel.stop();
  return m;
}

// One user's share of the same media through GStreamer on the wall clock:
// its pattern and tone encoded once and decoded once for each of `others`.
double runGstUser(const std::vector<uint8_t>& pattern, int pattern_frames, size_t others) {
  std::string video_chain = qovix::bench::callVideoEncoding() + " ! tee name=v";
  std::string audio_chain = qovix::bench::callAudioEncoding() + " ! tee name=a";
  // The first branch ends at the chain's sink; the others in sinks that
  // count nothing and wait for no clock.
  video_chain += " !" + std::string(qovix::bench::kCallVideoDecoding);
  audio_chain += " !" + std::string(qovix::bench::kCallAudioDecoding);
  for (size_t k = 1; k < others; ++k) {
    video_chain += " v. !" + std::string(qovix::bench::kCallVideoDecoding) +
                   " ! fakesink sync=false async=false";
    audio_chain += " a. !" + std::string(qovix::bench::kCallAudioDecoding) +
                   " ! fakesink sync=false async=false";
  }
  GstChain video(video_chain.c_str(), qovix::bench::callVideoCaps());
  GstChain audio(audio_chain.c_str(), qovix::bench::callAudioCaps());
  const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall_start = std::chrono::steady_clock::now();
  constexpr size_t kBlock = kToneRate / 100;
  int frames = 0;
  for (int b = 0; b < measure_seconds * 100; ++b) {
    std::this_thread::sleep_until(wall_start + std::chrono::milliseconds(10 * b));
    int16_t block[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(b * kBlock + i) / kToneRate;
      block[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * 470.0 * t));
    }
    GstBuffer* buffer = newBuffer(reinterpret_cast<const uint8_t*>(block), sizeof(block));
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(b) * GST_MSECOND * 10;
    GST_BUFFER_DURATION(buffer) = GST_MSECOND * 10;
    audio.push(buffer);
    for (; frames * 100 <= b * kVideoFps; ++frames) {
      GstBuffer* frame = newBuffer(
          pattern.data() + static_cast<size_t>(frames % pattern_frames) * kVideoFrameBytes,
          kVideoFrameBytes);
      GST_BUFFER_PTS(frame) = static_cast<GstClockTime>(frames) * GST_SECOND / kVideoFps;
      GST_BUFFER_DURATION(frame) = GST_SECOND / kVideoFps;
      video.push(frame);
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  video.pushEvent(gst_event_new_eos());
  audio.pushEvent(gst_event_new_eos());
  return (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  size_t only_users = 0;
  bool peer = true;
  bool keep_logs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--users=", 0) == 0) {
      only_users = static_cast<size_t>(std::strtoul(arg.c_str() + 8, nullptr, 10));
    } else if (arg.rfind("--seconds=", 0) == 0) {
      measure_seconds = std::max(1, std::atoi(arg.c_str() + 10));
    } else if (arg == "--no-peer") {
      peer = false;
    } else if (arg == "--keep-logs") {
      keep_logs = true;
    }
    // The rest (scripts/bench.sh's flags for every program) are not ours.
  }
  if (only_users > ChannelExchange::kMaxUsers) only_users = ChannelExchange::kMaxUsers;
  gst_init(nullptr, nullptr);
  // The encoder's set-up does not hang on how this machine reports its
  // processor clock.
  qovix::rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  qovix::rtc::installConnectionMedia();
  qovix::testing::JoinStandIns servers;
  if (!servers.start()) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  char folder_pattern[] = "/tmp/qovix_channel_bench_XXXXXX";
  if (mkdtemp(folder_pattern) == nullptr) return 1;
  const std::string folder = folder_pattern;
  int status = 0;
  double per_user_12 = 0;
  double pair_fps_12 = 0;
  // Quick mode runs a small channel through, for the road alone.
  std::vector<size_t> counts =
      qovix::bench::quickMode() ? std::vector<size_t>{3} : std::vector<size_t>{6, 12};
  if (only_users >= 2) counts = {only_users};
  for (size_t users : counts) {
    const Measure m = runChannel(folder, users, &servers.relay());
    if (!m.failure.empty()) {
      std::fprintf(stderr, "%zu users: %s\n", users, m.failure.c_str());
      status = 1;
      break;
    }
    std::printf(
        "%zu users: %.3f of a core per user (%zu of %zu pairs with audio and video, %.1f of"
        " %d frames a second rendered per pair)\n"
        "  by thread: %s\n  context switches: %s\n  relay a second: %s\n",
        users, m.perUser, m.pairsWithMedia, m.pairs, m.pairFps, kVideoFps, m.threads.c_str(),
        m.switches.c_str(), m.relay.c_str());
    per_user_12 = m.perUser;
    pair_fps_12 = m.pairFps;
  }
  if (status == 0 && peer) {
    std::vector<uint8_t> pattern;
    const int pattern_frames = 2 * kVideoFps;
    const std::string made =
        qovix::testing::makePattern(folder, 1, false, pattern_frames, &pattern);
    if (!made.empty()) {
      std::fprintf(stderr, "%s\n", made.c_str());
      status = 1;
    } else {
      std::printf("the peer: one user's media of 12 through GStreamer, %.3f of a core\n",
                  runGstUser(pattern, pattern_frames, 11));
    }
  }
  std::error_code ignored;
  if (keep_logs) {
    std::printf("logs kept in %s\n", folder.c_str());
  } else {
    std::filesystem::remove_all(folder, ignored);
  }
  servers.stop();
  if (status != 0 || only_users != 0) return status;
  std::printf("ratio per_user_cpu_12 %.3f goal <= 0.20\n", per_user_12);
  std::printf("ratio per_user_fps_12 %.1f goal >= 14.5\n", pair_fps_12);
  return 0;
}
