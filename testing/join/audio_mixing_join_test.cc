// Audio sent beside the microphone, through the engine facade: two engines
// of this process, 1001 speaking into the file audio device's microphone and
// sending a second source with it (a mixing file, played by the engine's
// mixing player, or its own PCM pushed through pushAudioFrame), 1002
// hearing 1001 through its audio frame observer's frames before mixing.
// What 1002 hears must be the two mixed into one stream: each at the level
// it has alone, nothing else between them, one second of audio a second.
// The device is the process's, so this is a binary of its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"
#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/engine/channel_media_options.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio/music_clips.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/file_device_scope.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kMicRate = 48000;
constexpr double kPi = 3.14159265358979323846;
// 1001's microphone and its second source.
constexpr double kMicHz = 440.0;
constexpr double kSecondHz = 1000.0;
// Both tones peak at 8000: -15.3 dBFS RMS.
constexpr double kToneAmplitude = 8000.0;
// 100 ms of what is heard: whole periods of both tones, so their fits are
// exact and independent of each other.
constexpr size_t kWindow = kHeardRate / 10;

void writeWav(const std::string& path, const std::vector<int16_t>& pcm) {
  webrtc::WavWriter writer(path, kMicRate, 1);
  writer.WriteSamples(pcm.data(), pcm.size());
}

double dbfs(double power) { return power <= 0 ? -99 : 10 * std::log10(power / (32768.0 * 32768)); }

// The median of `values`; -99 for none.
double median(std::vector<double> values) {
  if (values.empty()) return -99;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What one stretch of 1002's hearing held, as medians over its 100 ms
// windows: each tone's level (dBFS of its least-squares sinusoid: the
// 440 Hz tone, 1001's microphone in most tests, and the 1 kHz one), the
// whole level, and the two tones' fit against what is left (dB).
struct Heard {
  double micDb = -99;
  double secondDb = -99;
  double levelDb = -99;
  double fitDb = -99;
  // Seconds of audio heard per second of the clock.
  double perSecond = 0;
  // The heard samples, for measures of their own.
  std::vector<int16_t> pcm;
};

// Power of the least-squares sinusoid of `hz` over a window of whole
// periods.
double tonePower(const int16_t* x, size_t n, double hz) {
  double s = 0;
  double c = 0;
  for (size_t i = 0; i < n; ++i) {
    const double phase = 2 * kPi * hz * static_cast<double>(i) / kHeardRate;
    s += x[i] * std::sin(phase);
    c += x[i] * std::cos(phase);
  }
  return 2.0 * (s * s + c * c) / (static_cast<double>(n) * static_cast<double>(n));
}

void scoreTones(Heard* heard) {
  std::vector<double> mic;
  std::vector<double> second;
  std::vector<double> level;
  std::vector<double> fit;
  for (size_t at = 0; at + kWindow <= heard->pcm.size(); at += kWindow) {
    const int16_t* x = heard->pcm.data() + at;
    double total = 0;
    for (size_t i = 0; i < kWindow; ++i) total += static_cast<double>(x[i]) * x[i];
    total /= kWindow;
    const double a = tonePower(x, kWindow, kMicHz);
    const double b = tonePower(x, kWindow, kSecondHz);
    mic.push_back(dbfs(a));
    second.push_back(dbfs(b));
    level.push_back(dbfs(total));
    const double rest = std::max(total - a - b, 1e-9);
    fit.push_back(a + b <= 0 ? -99 : 10 * std::log10((a + b) / rest));
  }
  heard->micDb = median(mic);
  heard->secondDb = median(second);
  heard->levelDb = median(level);
  heard->fitDb = median(fit);
}

// The wall clock as the log writes it (local time, to the millisecond).
std::string wallNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(
      text, sizeof(text), "%02d:%02d:%02d:%03d", local.tm_hour, local.tm_min, local.tm_sec,
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
          1000));
  return text;
}

void print(const char* what, const Heard& h) {
  std::printf(
      "%-28s 440 Hz %6.1f dBFS, 1 kHz %6.1f dBFS, level %6.1f dBFS, fit %5.1f dB, %.3f s/s\n", what,
      h.micDb, h.secondDb, h.levelDb, h.fitDb, h.perSecond);
}

// Pushes 1001's own PCM, a tone (1 kHz unless given) in 10 ms blocks at
// 48 kHz, on a clock of its own real-time thread while it lives: each block
// at its own deadline from the start, those come late pushed at once. How late
// its blocks came and how long a push took tell a starved pusher from a
// push that waits in the engine.
class TonePusher {
 public:
  explicit TonePusher(rtc::IMediaEngine* media, double hz = kSecondHz) : media_(media) {
    thread_ = std::thread([this, hz] {
      // An application pushes from its capture callback, which a sound card
      // calls on a real-time thread: at a normal priority a busy machine's
      // other threads hold the pushes back for hundreds of milliseconds.
      realtime_.store(::rtc::SetCurrentThreadPriority(::rtc::kRealtimePriority));
      const auto begin = std::chrono::steady_clock::now();
      constexpr size_t kBlock = kMicRate / 100;
      int16_t block[kBlock];
      for (int tick = 0; !stopped_.load(); ++tick) {
        const auto due = begin + tick * std::chrono::milliseconds(10);
        std::this_thread::sleep_until(due);
        const auto at = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kBlock; ++i) {
          const double n = static_cast<double>(static_cast<size_t>(tick) * kBlock + i);
          block[i] = static_cast<int16_t>(kToneAmplitude * std::sin(2 * kPi * hz * n / kMicRate));
        }
        rtc::IAudioFrameObserver::AudioFrame frame;
        frame.samplesPerChannel = static_cast<int32_t>(kBlock);
        frame.bytesPerSample = 2;
        frame.channels = 1;
        frame.samplesPerSec = kMicRate;
        frame.buffer = block;
        if (media_->pushAudioFrame(0, &frame, false, 0, 0) != 0) failures_.fetch_add(1);
        const auto done = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        ++pushes_;
        worst_late_ = std::max(worst_late_, at - due);
        worst_push_ = std::max(worst_push_, done - at);
        if (at - due > std::chrono::milliseconds(50)) ++late_;
      }
    });
  }
  ~TonePusher() {
    stopped_.store(true);
    thread_.join();
  }
  TonePusher(const TonePusher&) = delete;
  TonePusher& operator=(const TonePusher&) = delete;
  int failures() const { return failures_.load(); }
  // Its blocks pushed, those over 50 ms late, the latest and the longest
  // push, as one line.
  std::string figures() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto ms = [](std::chrono::steady_clock::duration d) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    return std::string("PCM pusher (") +
           (realtime_.load() ? "real-time" : "normal: a real-time priority was refused") +
           "): " + std::to_string(pushes_) + " blocks pushed, " + std::to_string(late_) +
           " over 50 ms late, the latest " + ms(worst_late_) + " ms, the longest push " +
           ms(worst_push_) + " ms";
  }

 private:
  rtc::IMediaEngine* const media_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> failures_{0};
  std::atomic<bool> realtime_{false};
  std::mutex mutex_;
  int pushes_ = 0;                                    // GUARDED_BY(mutex_)
  int late_ = 0;                                      // GUARDED_BY(mutex_)
  std::chrono::steady_clock::duration worst_late_{};  // GUARDED_BY(mutex_)
  std::chrono::steady_clock::duration worst_push_{};  // GUARDED_BY(mutex_)
  std::thread thread_;
};

// The statistics collector's record of 1001's PCM track, as the statistics
// dump shows it: of the process's local audio tracks, the one whose queue
// for the transmit mixer is in use (what it holds, the pulls that found it
// empty, what it let go). The microphone's track counts nothing, and 1002's
// PCM, its only source, counts its pushes but goes past such a queue.
class PcmTrackRecords : public rtc::IStatsObserver {
 public:
  void start() override {}
  void stop() override {}
  void OnStats(const rtc::StatsBundle& bundle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto queued = [](const rtc::LocalAudioTrackSection& s) {
      return static_cast<uint64_t>(std::max(s.bufferedPcmDataListSize, 0)) + s.missedAudioFrames +
             s.droppedAudioFrames;
    };
    rtc::LocalAudioTrackSection best;
    for (const rtc::LocalAudioTrackSection& s : bundle.localAudioTracks) {
      if (queued(s) > queued(best)) best = s;
    }
    last_ = best;
    const auto now = std::chrono::steady_clock::now();
    if (snapshots_ > 0) span_ = std::chrono::duration_cast<std::chrono::milliseconds>(now - at_);
    at_ = now;
    ++snapshots_;
  }
  // The snapshots so far (one every two seconds) and the last one's record.
  int snapshots() {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_;
  }
  rtc::LocalAudioTrackSection last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  // The time between the last two snapshots, which the record's counts per
  // second take as two seconds.
  std::chrono::milliseconds span() {
    std::lock_guard<std::mutex> lock(mutex_);
    return span_;
  }

 private:
  std::mutex mutex_;
  rtc::LocalAudioTrackSection last_;
  int snapshots_ = 0;
  std::chrono::steady_clock::time_point at_;
  std::chrono::milliseconds span_{0};
};

// What the engines did, for a failed case's output: the statistics
// collector's audio figures at each of its bundles (every two seconds): the
// local tracks' queues, the send streams, the receive streams' jitter
// buffers, the devices' played frames and the major worker's worst wait.
class AudioEvidence : public rtc::IStatsObserver {
 public:
  explicit AudioEvidence(std::chrono::steady_clock::time_point origin) : origin_(origin) {}
  void start() override {}
  void stop() override {}
  void OnStats(const rtc::StatsBundle& b) override {
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - origin_)
                        .count();
    std::string line = "+" + std::to_string(at) + " ms: major worst wait " +
                       std::to_string(b.systemInfo.majorWorker.worstPickupTime) + " ms;";
    for (const rtc::LocalAudioTrackSection& t : b.localAudioTracks) {
      line += " track " + std::to_string(t.trackId) + " buffered " +
              std::to_string(t.bufferedPcmDataListSize) + " pushed " +
              std::to_string(t.pushedAudioFrames) + " missed " +
              std::to_string(t.missedAudioFrames) + " sent " + std::to_string(t.sentAudioFrames) +
              " dropped " + std::to_string(t.droppedAudioFrames) + ";";
    }
    for (const rtc::AudioSendStreamSection& s : b.audioSendStreams) {
      line += " send " + std::to_string(s.localSsrc) + " packets " + std::to_string(s.packetsSent) +
              ";";
    }
    for (const rtc::AudioReceiveStreamSection& r : b.audioReceiveStreams) {
      line += " receive " + std::to_string(r.remoteSsrc) + " packets " +
              std::to_string(r.packetsRcvd) + " lost " + std::to_string(r.packetsLost) +
              " buffer " + std::to_string(r.jitterBufferMs) + "/" +
              std::to_string(r.jitterBufferPreferredMs) + " ms concealed " +
              std::to_string(r.concealedSamples) + " in " + std::to_string(r.concealmentEvents) +
              " expand " + std::to_string(r.expandRate) + " accelerate " +
              std::to_string(r.accelerateRate) + " preemptive " +
              std::to_string(r.preemptiveExpandRate) + " calls";
      for (int32_t calls : r.decodingCalls) line += " " + std::to_string(calls);
      line += ";";
    }
    for (const rtc::AudioTransportSection& t : b.audioTransports) {
      line += " played " + std::to_string(t.playedTotalAudioFrames) + ";";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    // The last minute is what tells.
    if (lines_.size() > 30) lines_.pop_front();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& line : lines_) out += line + "\n";
    return out;
  }

 private:
  const std::chrono::steady_clock::time_point origin_;
  std::mutex mutex_;
  std::deque<std::string> lines_;  // GUARDED_BY(mutex_)
};

// The gaps of over 20 ms between the frames 1002 heard (the steady clock's
// ms, from `origin_ms`): where the audio stopped arriving.
std::string heardGaps(const std::vector<EngineMediaExchange::HeardLevel>& heard,
                      int64_t origin_ms) {
  std::string out;
  size_t gaps = 0;
  for (size_t i = 1; i < heard.size(); ++i) {
    const int64_t gap = heard[i].atMs - heard[i - 1].atMs;
    if (gap <= 20) continue;
    if (++gaps <= 60) {
      out += " +" + std::to_string(heard[i - 1].atMs - origin_ms) + ":" + std::to_string(gap);
    }
  }
  return std::to_string(heard.size()) + " frames, " + std::to_string(gaps) +
         " gaps over 20 ms (+at:ms)" + out;
}

// The log's warnings, errors and audio lines, the last `most` of them;
// the audio device clock's drops (a line each stall) summed apart.
std::string logEvidence(const std::string& file, size_t most) {
  std::ifstream in(file);
  std::deque<std::string> kept;
  std::string line;
  size_t stalls = 0;
  long dropped = 0;
  std::string first_stall;
  std::string last_stall;
  while (std::getline(in, line)) {
    const size_t clock = line.find("audio device clock: ");
    if (clock != std::string::npos && line.find("dropped after a stall") != std::string::npos) {
      ++stalls;
      dropped += std::strtol(line.c_str() + clock + 20, nullptr, 10);
      (first_stall.empty() ? first_stall : last_stall) = line.substr(0, 300);
      continue;
    }
    const bool wanted = line.find("][W]:") != std::string::npos ||
                        line.find("][E]:") != std::string::npos ||
                        line.find("[AMW]") != std::string::npos ||
                        line.find("[ANSrc]") != std::string::npos || clock != std::string::npos;
    if (!wanted || line.find("Not supported on this platform") != std::string::npos) continue;
    kept.push_back(line.substr(0, 300));
    if (kept.size() > most) kept.pop_front();
  }
  std::string out = std::to_string(stalls) + " stalls of the audio device clocks, " +
                    std::to_string(dropped) + " blocks of 10 ms dropped\n";
  if (!first_stall.empty()) out += first_stall + "\n";
  if (!last_stall.empty()) out += last_stall + "\n";
  for (const std::string& l : kept) out += l + "\n";
  return out;
}

class AudioMixingJoinTest : public ::testing::Test {
 protected:
  // What the shipped library's start-up installs: the engine's media
  // players, over the decoding player source.
  void SetUp() override {
    rtc::installSdkMakers();
    rtc::MediaPlayerSourceFfmpeg::install();
  }
  // Starts the two engines with 1001's microphone playing `mic` (looped):
  // "" or what failed.
  std::string start(const std::vector<int16_t>& mic, bool processing) {
    device_.recordingFile = folder_.file("mic.wav");
    device_.loopRecording = true;
    writeWav(device_.recordingFile, mic);
    scope_ = std::make_unique<FileDeviceScope>(folder_.path(), device_);
    exchange_ = std::make_unique<EngineMediaExchange>();
    exchange_->useMicrophone(0);
    // Steady tones are what the noise suppressor and the gain controller
    // are there to change, and the one device also plays what 1002 hears of
    // 1001, which the echo canceller would take for an echo.
    if (!processing) {
      exchange_->useAudioOptions(
          0, R"({"apm_enable_ns":false,"apm_enable_aec":false,"apm_enable_agc":false})");
    }
    if (before_join_) exchange_->beforeJoin(0, before_join_);
    exchange_->timeHeard();
    std::string started = exchange_->start(folder_.path(), 0);
    collector_ = rtc::RtcGlobals::instance().statsCollector();
    if (collector_ != nullptr) collector_->addStatsObserver(&evidence_);
    return started;
  }
  void TearDown() override {
    if (HasFailure() && exchange_) printEvidence();
    if (collector_ != nullptr) collector_->removeStatsObserver(&evidence_);
    collector_.reset();
    if (exchange_) exchange_->stop();
    exchange_.reset();
    scope_.reset();
    rtc::MediaPlayerSourceImpl::setConcreteMaker(nullptr);
    rtc::uninstallSdkMakers();
  }

  rtc::RtcEngine* engine() { return exchange_->engine(0); }

  int64_t sinceOriginMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 origin_)
        .count();
  }

  // A failed case's record, in the test's output: what each window was,
  // where 1002's heard audio had gaps, what the engines counted and logged.
  void printEvidence() {
    const int64_t origin_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(origin_.time_since_epoch()).count();
    std::string out = "the case started at " + origin_wall_ + " (the log's clock)\n";
    for (const std::string& window : windows_) out += window + "\n";
    for (int side = 0; side < 2; ++side) {
      out += (side == 0 ? "1001 heard: " : "1002 heard: ") +
             heardGaps(exchange_->heardLevels(side), origin_ms) + "\n";
    }
    out += "statistics:\n" + evidence_.text();
    // The log thread writes behind: what it holds goes to the file first.
    commons::flushLogAndWait(2000);
    out += "log:\n" + logEvidence(folder_.file("qovixsdk.log"), 80);
    std::printf("---- evidence of the failure ----\n%s---- end of the evidence ----\n",
                out.c_str());
    // With QOVIX_AUDIO_MIXING_DUMP_DIR set, the engines' whole logs too.
    const char* dir = std::getenv("QOVIX_AUDIO_MIXING_DUMP_DIR");
    if (dir == nullptr) return;
    const std::string to = std::string(dir) + "/" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(origin_ms);
    std::error_code error;
    std::filesystem::create_directories(to, error);
    for (const char* name : {"qovixsdk.log", "qovixapi.log"}) {
      std::filesystem::copy(folder_.file(name), to + "/" + name, error);
    }
    std::printf("the engines' logs are in %s\n", to.c_str());
  }

  // A 10 s tone of `hz` by sox at the microphone's level (peak 8000 of
  // 32768) in the test's folder; "" when sox failed.
  std::string toneFile(const std::string& name, int hz) {
    std::string file = folder_.file(name);
    if (!runAudioPeer({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", file, "synth", "10",
                       "sine", std::to_string(hz), "vol", "0.2441"})) {
      return "";
    }
    return file;
  }

  // 1001 publishes its own PCM from its join on (beside the microphone);
  // `*media` is its media interface once started, for the pushes.
  void publishCustomPcm(rtc::IMediaEngine** media) {
    before_join_ = [media](rtc::RtcEngine* engine) -> std::string {
      if (engine->queryInterface(rtc::kMediaEngineInterfaceId, reinterpret_cast<void**>(media)) !=
              0 ||
          *media == nullptr) {
        return "no media interface";
      }
      return (*media)->setExternalAudioSource(true, kMicRate, 1, 1) == 0 ? "" : "external source";
    };
  }

  // What the side that heard less heard of the other: the exchange runs
  // until both heard as much as asked (1001 hears 1002 only while it
  // runs, 1002 hears 1001's microphone all the time).
  std::chrono::milliseconds heardSoFar() const {
    const size_t least = std::min(exchange_->heard(0).size(), exchange_->heard(1).size());
    return std::chrono::milliseconds(least * 1000 / kHeardRate);
  }

  // 1002 hears `settle` more of 1001, then `span` more, which is kept and
  // scored.
  Heard hear(std::chrono::milliseconds settle, std::chrono::milliseconds span) {
    Heard h;
    const auto heardMs = [this] { return heardSoFar(); };
    EXPECT_TRUE(exchange_->runAudio(heardMs() + settle, std::chrono::seconds(30)));
    const size_t from = exchange_->heard(1).size();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(exchange_->runAudio(heardMs() + span, std::chrono::seconds(30)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::vector<int16_t> all = exchange_->heard(1);
    h.pcm.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    h.perSecond = seconds > 0 ? static_cast<double>(h.pcm.size()) / kHeardRate / seconds : 0;
    scoreTones(&h);
    const int64_t end = sinceOriginMs();
    windows_.push_back("window +" + std::to_string(end - static_cast<int64_t>(seconds * 1000)) +
                       " to +" + std::to_string(end) + " ms: " + std::to_string(h.pcm.size()) +
                       " samples, fit " + std::to_string(h.fitDb) + " dB");
    return h;
  }

  // One source (or the microphone) alone, and two together, as the tests
  // hear them, printed as `what`.
  Heard hearAlone(const char* what) {
    Heard h = hear(std::chrono::milliseconds(300), std::chrono::milliseconds(1500));
    print(what, h);
    return h;
  }
  Heard hearTogether(const char* what) {
    Heard h = hear(std::chrono::milliseconds(500), std::chrono::milliseconds(2000));
    print(what, h);
    return h;
  }

  // Hears 1001 in 100 ms steps until the last 100 ms hold the tones as
  // wanted (present above -30 dBFS, absent below -45 dBFS), at most ten
  // seconds: true when they did.
  bool waitForTones(bool mic, bool second) {
    for (int step = 0; step < 100; ++step) {
      const std::vector<int16_t> all = exchange_->heard(1);
      if (all.size() >= kWindow) {
        const int16_t* x = all.data() + all.size() - kWindow;
        const double a = dbfs(tonePower(x, kWindow, kMicHz));
        const double b = dbfs(tonePower(x, kWindow, kSecondHz));
        if ((mic ? a > -30 : a < -45) && (second ? b > -30 : b < -45)) return true;
      }
      if (!exchange_->runAudio(heardSoFar() + std::chrono::milliseconds(100),
                               std::chrono::seconds(30))) {
        return false;
      }
    }
    return false;
  }

  // The record of the statistics collector's next snapshot, 1002's tone
  // pushed meanwhile: this thread pushes it, and a bare wait here would
  // stop 1001's stream from 1002 for up to two seconds.
  rtc::LocalAudioTrackSection nextRecord(PcmTrackRecords* records) {
    const int seen = records->snapshots();
    for (int step = 0; step < 100 && records->snapshots() == seen; ++step) {
      if (!exchange_->runAudio(heardSoFar() + std::chrono::milliseconds(100),
                               std::chrono::seconds(30))) {
        break;
      }
    }
    return records->last();
  }

  // When the case began, on the steady clock and as the log writes it.
  const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
  const std::string origin_wall_ = wallNow();
  AudioEvidence evidence_{origin_};
  std::shared_ptr<rtc::StatsCollector> collector_;
  std::vector<std::string> windows_;
  ScopedTempDir folder_{"qovix_audio_mixing"};
  JoinStandIns servers_;
  webrtc::FileAudioDeviceConfig device_;
  std::unique_ptr<FileDeviceScope> scope_;
  std::unique_ptr<EngineMediaExchange> exchange_;
  std::function<std::string(rtc::RtcEngine*)> before_join_;
};

// The microphone's file: whole periods of its tone, so that its loop is
// seamless.
std::vector<int16_t> micTone() {
  std::vector<int16_t> tone(kMicRate);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(kToneAmplitude *
                                   std::sin(2 * kPi * kMicHz * static_cast<double>(i) / kMicRate));
  }
  return tone;
}

// What both tones must be when mixed: each at its level alone, the two
// fitting what is heard, one second of audio a second.
void expectMixed(const Heard& mic, const Heard& second, const Heard& both) {
  EXPECT_NEAR(both.micDb, mic.micDb, 3.0);
  EXPECT_NEAR(both.secondDb, second.secondDb, 3.0);
  EXPECT_GE(both.fitDb, 20.0);
  EXPECT_NEAR(both.perSecond, 1.0, 0.05);
}

TEST_F(AudioMixingJoinTest, AMixingFileIsMixedWithTheMicrophone) {
  ASSERT_TRUE(servers_.start());
  const std::string file = toneFile("tone_1k.wav", 1000);
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(start(micTone(), false), "");
  ASSERT_TRUE(waitForTones(true, false));
  const Heard mic = hearAlone("microphone alone");

  // Replacing the microphone: the file alone.
  ASSERT_EQ(engine()->startAudioMixing(file.c_str(), false, true, -1), 0);
  ASSERT_TRUE(waitForTones(false, true));
  const Heard second = hearAlone("mixing file alone");
  ASSERT_EQ(engine()->stopAudioMixing(), 0);
  ASSERT_TRUE(waitForTones(true, false));

  ASSERT_EQ(engine()->startAudioMixing(file.c_str(), false, false, -1), 0);
  // Measured even when they do not come together, for the figures.
  EXPECT_TRUE(waitForTones(true, true));
  const Heard both = hearTogether("microphone and mixing file");
  expectMixed(mic, second, both);

  // Each at its own volume: the file's publish volume halves it only.
  ASSERT_EQ(engine()->adjustAudioMixingPublishVolume(50), 0);
  const Heard half = hear(std::chrono::milliseconds(500), std::chrono::milliseconds(1500));
  print("the file at publish volume 50", half);
  EXPECT_NEAR(half.secondDb, both.secondDb - 6.0, 1.5);
  EXPECT_NEAR(half.micDb, both.micDb, 1.5);
  ASSERT_EQ(engine()->stopAudioMixing(), 0);
}

TEST_F(AudioMixingJoinTest, ACustomPcmTrackIsMixedWithTheMicrophone) {
  ASSERT_TRUE(servers_.start());
  rtc::IMediaEngine* media = nullptr;
  publishCustomPcm(&media);
  ASSERT_EQ(start(micTone(), false), "");
  std::shared_ptr<rtc::StatsCollector> collector = rtc::RtcGlobals::instance().statsCollector();
  ASSERT_NE(collector, nullptr);
  PcmTrackRecords records;
  collector->addStatsObserver(&records);
  ASSERT_TRUE(waitForTones(true, false));
  const Heard mic = hearAlone("microphone alone");
  // The record's counts are per second of the last two. Nothing pushed
  // yet: every pull of the mixer (100 a second) missed.
  const rtc::LocalAudioTrackSection idle = nextRecord(&records);
  std::printf("idle PCM track: buffered %d, missed %u, pushed %u, sent %u, dropped %u\n",
              idle.bufferedPcmDataListSize, idle.missedAudioFrames, idle.pushedAudioFrames,
              idle.sentAudioFrames, idle.droppedAudioFrames);
  EXPECT_EQ(idle.pushedAudioFrames, 0u);
  EXPECT_EQ(idle.bufferedPcmDataListSize, 0);
  EXPECT_NEAR(idle.missedAudioFrames, 100u, 10u);

  int failures = 0;
  Heard both;
  Heard second;
  {
    TonePusher pusher(media);
    // Measured even when they do not come together, for the figures.
    EXPECT_TRUE(waitForTones(true, true));
    both = hearTogether("microphone and custom PCM");
    // The queue holds what waits between the pushes and the mixer's pulls
    // (its start of 16 frames), nothing is missed or let go, and the
    // frames pushed each second leave for the mixer.
    const rtc::LocalAudioTrackSection busy = nextRecord(&records);
    std::printf(
        "busy PCM track: buffered %d, missed %u, pushed %u, sent %u, dropped %u (over %lld ms)\n",
        busy.bufferedPcmDataListSize, busy.missedAudioFrames, busy.pushedAudioFrames,
        busy.sentAudioFrames, busy.droppedAudioFrames,
        static_cast<long long>(records.span().count()));
    EXPECT_GE(busy.bufferedPcmDataListSize, 1);
    EXPECT_LE(busy.bufferedPcmDataListSize, 40);
    EXPECT_EQ(busy.droppedAudioFrames, 0u);
    EXPECT_EQ(busy.missedAudioFrames, 0u);
    EXPECT_NEAR(busy.pushedAudioFrames, 100u, 10u);
    EXPECT_NEAR(busy.sentAudioFrames, busy.pushedAudioFrames, 5u);
    // The microphone goes; the PCM stays.
    rtc::ChannelMediaOptions options;
    options.publishAudio = false;
    ASSERT_EQ(engine()->updateChannelMediaOptions(options, 0), 0);
    ASSERT_TRUE(waitForTones(false, true));
    second = hearAlone("custom PCM alone");
    failures = pusher.failures();
    windows_.push_back(pusher.figures());
    std::printf("%s\n", windows_.back().c_str());
  }
  EXPECT_EQ(failures, 0);
  expectMixed(mic, second, both);
  collector->removeStatsObserver(&records);
  media->release();
}

// 1001 switches its microphone off and sends two sources of its own, its
// PCM (440 Hz) and a mixing file (1 kHz): 1002 hears them mixed into the
// one stream as it hears each alone, not one after the other.
TEST_F(AudioMixingJoinTest, ACustomPcmTrackAndAMixingFileAreMixedWithoutTheMicrophone) {
  ASSERT_TRUE(servers_.start());
  const std::string file = toneFile("tone_1k.wav", 1000);
  ASSERT_FALSE(file.empty());
  rtc::IMediaEngine* media = nullptr;
  publishCustomPcm(&media);
  ASSERT_EQ(start(micTone(), false), "");
  ASSERT_TRUE(waitForTones(true, false));
  ASSERT_EQ(engine()->enableLocalAudio(false), 0);
  ASSERT_TRUE(waitForTones(false, false));

  int failures = 0;
  Heard pcm;
  Heard both;
  {
    TonePusher pusher(media, kMicHz);
    EXPECT_TRUE(waitForTones(true, false));
    pcm = hearAlone("custom PCM alone");
    EXPECT_EQ(engine()->startAudioMixing(file.c_str(), false, false, -1), 0);
    // Measured even when they do not come together, for the figures.
    EXPECT_TRUE(waitForTones(true, true));
    both = hearTogether("custom PCM and mixing file");
    failures = pusher.failures();
    windows_.push_back(pusher.figures());
    std::printf("%s\n", windows_.back().c_str());
  }
  EXPECT_EQ(failures, 0);
  // The custom track goes: the file alone.
  rtc::ChannelMediaOptions options;
  options.publishCustomAudio = false;
  ASSERT_EQ(engine()->updateChannelMediaOptions(options, 0), 0);
  ASSERT_TRUE(waitForTones(false, true));
  const Heard mixing = hearAlone("mixing file alone");
  expectMixed(pcm, mixing, both);
  ASSERT_EQ(engine()->stopAudioMixing(), 0);
  media->release();
}

// 1001's microphone speaks (440 Hz) and an effect plays (1 kHz, published):
// 1002 hears both mixed, each as it hears it alone.
TEST_F(AudioMixingJoinTest, AnEffectIsMixedWithTheMicrophone) {
  ASSERT_TRUE(servers_.start());
  const std::string effect = toneFile("effect_1k.wav", 1000);
  ASSERT_FALSE(effect.empty());
  ASSERT_EQ(start(micTone(), false), "");
  ASSERT_TRUE(waitForTones(true, false));
  const Heard mic = hearAlone("microphone alone");

  ASSERT_EQ(engine()->playEffect(1, effect.c_str(), -1, 1.0, 0.0, 100, true), 0);
  // Measured even when they do not come together, for the figures.
  EXPECT_TRUE(waitForTones(true, true));
  const Heard both = hearTogether("microphone and effect");

  // The microphone goes: the effect alone.
  ASSERT_EQ(engine()->enableLocalAudio(false), 0);
  ASSERT_TRUE(waitForTones(false, true));
  const Heard alone = hearAlone("effect alone");
  expectMixed(mic, alone, both);
  ASSERT_EQ(engine()->stopEffect(1), 0);
}

// With the microphone off, an effect (1 kHz) plays beside a mixing file
// (440 Hz): 1002 hears both mixed, each as it hears it alone.
TEST_F(AudioMixingJoinTest, AnEffectIsMixedWithAMixingFileWithoutTheMicrophone) {
  ASSERT_TRUE(servers_.start());
  const std::string effect = toneFile("effect_1k.wav", 1000);
  const std::string file = toneFile("tone_440.wav", 440);
  ASSERT_FALSE(effect.empty());
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(start(micTone(), false), "");
  ASSERT_TRUE(waitForTones(true, false));
  // Nothing is heard of 1001 until the effect comes: the microphone's tone
  // goes when it does.
  ASSERT_EQ(engine()->enableLocalAudio(false), 0);
  ASSERT_EQ(engine()->playEffect(1, effect.c_str(), -1, 1.0, 0.0, 100, true), 0);
  ASSERT_TRUE(waitForTones(false, true));
  const Heard alone = hearAlone("effect alone");

  ASSERT_EQ(engine()->startAudioMixing(file.c_str(), false, false, -1), 0);
  // Measured even when they do not come together, for the figures.
  EXPECT_TRUE(waitForTones(true, true));
  const Heard both = hearTogether("effect and mixing file");

  // The effect ends: the file alone.
  ASSERT_EQ(engine()->stopEffect(1), 0);
  ASSERT_TRUE(waitForTones(true, false));
  const Heard mixing = hearAlone("mixing file alone");
  expectMixed(mixing, alone, both);
  ASSERT_EQ(engine()->stopAudioMixing(), 0);
}

// The envelope of `pcm`: the RMS of each `frame` samples.
std::vector<double> envelope(const std::vector<int16_t>& pcm, size_t frame) {
  std::vector<double> out;
  for (size_t at = 0; at + frame <= pcm.size(); at += frame) {
    double power = 0;
    for (size_t i = 0; i < frame; ++i) power += static_cast<double>(pcm[at + i]) * pcm[at + i];
    out.push_back(std::sqrt(power / static_cast<double>(frame)));
  }
  return out;
}

// The best correlation of `heard` with the looped `reference` at any lag
// of whole frames.
double envelopeCorrelation(const std::vector<double>& heard, const std::vector<double>& reference) {
  if (heard.empty() || reference.empty()) return 0;
  double best = -1;
  const size_t n = heard.size();
  for (size_t lag = 0; lag < reference.size(); ++lag) {
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double syy = 0;
    double sxy = 0;
    for (size_t i = 0; i < n; ++i) {
      const double x = heard[i];
      const double y = reference[(lag + i) % reference.size()];
      sx += x;
      sy += y;
      sxx += x * x;
      syy += y * y;
      sxy += x * y;
    }
    const double cov = sxy - sx * sy / static_cast<double>(n);
    const double vx = sxx - sx * sx / static_cast<double>(n);
    const double vy = syy - sy * sy / static_cast<double>(n);
    if (vx > 0 && vy > 0) best = std::max(best, cov / std::sqrt(vx * vy));
  }
  return best;
}

// With the default processing on, 1001's microphone hears a room's noise,
// which the noise suppressor takes away, and 1001 mixes music: 1002 hears
// the music as it hears it alone, at its level and with its envelope.
TEST_F(AudioMixingJoinTest, MusicIsMixedPastTheDefaultProcessing) {
  ASSERT_TRUE(servers_.start());
  // Ten notes of 0.3 s, each faded in and out: an envelope to follow.
  std::vector<int16_t> music;
  ASSERT_TRUE(makeHarmonicMelody(folder_.path(), kMicRate, 3, &music));
  const std::string file = folder_.file("melody.wav");
  writeWav(file, music);
  std::vector<int16_t> noise;
  ASSERT_TRUE(makeNoise(folder_.path(), kMicRate, "pinknoise", 2, &noise));
  // The room 10 dB under the music.
  for (int16_t& s : noise) s = static_cast<int16_t>(s / 3);
  ASSERT_EQ(start(noise, true), "");
  const std::vector<double> reference = envelope(music, kMicRate / 50);
  auto score = [&reference](const char* what, const Heard& h) {
    // At any delay: the envelope's 20 ms frames of what was heard, started
    // 2 ms apart, against the file's.
    double correlation = -1;
    constexpr size_t kFrame = kHeardRate / 50;
    for (size_t offset = 0; offset < kFrame && offset < h.pcm.size(); offset += kFrame / 10) {
      const std::vector<int16_t> shifted(h.pcm.begin() + static_cast<std::ptrdiff_t>(offset),
                                         h.pcm.end());
      correlation =
          std::max(correlation, envelopeCorrelation(envelope(shifted, kFrame), reference));
    }
    std::printf("%-28s level %6.1f dBFS, envelope correlation %.3f, %.3f s/s\n", what, h.levelDb,
                correlation, h.perSecond);
    return correlation;
  };
  const Heard room = hear(std::chrono::milliseconds(1000), std::chrono::milliseconds(1000));
  score("microphone alone", room);

  // Mixes the file, waits (at most ten seconds) until music is heard, well
  // above the room, and hears `settle` more before two seconds are kept.
  auto mix = [&](bool replace, std::chrono::milliseconds settle) {
    EXPECT_EQ(engine()->startAudioMixing(file.c_str(), false, replace, -1), 0);
    Heard heard;
    for (int step = 0; step < 50 && heard.levelDb < room.levelDb + 6; ++step) {
      heard = hear(std::chrono::milliseconds(0), std::chrono::milliseconds(200));
    }
    return hear(settle, std::chrono::milliseconds(2000));
  };
  const Heard alone = mix(true, std::chrono::milliseconds(300));
  const double alone_correlation = score("music alone", alone);
  ASSERT_EQ(engine()->stopAudioMixing(), 0);
  const Heard both = mix(false, std::chrono::milliseconds(500));
  const double both_correlation = score("microphone and music", both);

  EXPECT_GE(alone_correlation, 0.9);
  EXPECT_NEAR(both.levelDb, alone.levelDb, 3.0);
  EXPECT_GE(both_correlation, 0.9);
  EXPECT_NEAR(both.perSecond, 1.0, 0.05);
  ASSERT_EQ(engine()->stopAudioMixing(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
