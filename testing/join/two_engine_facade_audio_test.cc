// Two engines of this process talk through the engine facade: 1001 speaks
// into its microphone (the file audio device playing a 1 kHz WAV), 1002
// pushes a 440 Hz tone as external PCM, and each hears the other through
// its audio frame observer's frames before mixing. The device is the
// process's, so the speaker file holds what both engines played. With music
// in the microphone and the high-definition scenario, the engine's music
// detector finds it.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"
#include "media_engine2/qovix/modules/audio_processing/noise_suppression_impl.h"
#include "media_engine2/qovix/modules/audio_processing/ns/ns_core.h"
#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "testing/audio/music_clips.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/file_device_scope.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kMicRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// One second of the tone: whole periods, so the loop is seamless.
bool writeTone(const std::string& path, double hz) {
  std::vector<int16_t> tone(kMicRate);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] =
        static_cast<int16_t>(8000 * std::sin(2 * kPi * hz * static_cast<double>(i) / kMicRate));
  }
  webrtc::WavWriter writer(path, kMicRate, 1);
  writer.WriteSamples(tone.data(), tone.size());
  return true;
}

// The power share of `hz` in the samples (Goertzel), 0..1.
double share(const std::vector<int16_t>& pcm, size_t from, size_t count, double hz, int rate) {
  double s = 0;
  double c = 0;
  double total = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = pcm[from + i];
    const double phase = 2 * kPi * hz * static_cast<double>(i) / rate;
    s += x * std::sin(phase);
    c += x * std::cos(phase);
    total += x * x;
  }
  return total <= 0 ? 0 : 2.0 * (s * s + c * c) / static_cast<double>(count) / total;
}

TEST(TwoEngineFacadeAudioTest, EachEngineHearsTheOthersMicrophoneOrPushedTone) {
  ScopedTempDir folder("qovix_facade_audio");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = folder.file("mic.wav");
  device.playoutFile = folder.file("speaker.wav");
  ASSERT_TRUE(writeTone(device.recordingFile, kEngineToneHzA));
  {
    FileDeviceScope scope(folder.path(), device);
    EngineMediaExchange exchange;
    exchange.useMicrophone(0);
    // The microphone's file holds a steady tone, which is what a noise
    // suppressor is there to remove; and the one device also plays what
    // 1002 hears of 1001, so the echo canceller would take 1001's own tone
    // for an echo of it. The road is checked without both (the echo-path
    // test measures them).
    exchange.useAudioOptions(0, R"({"apm_enable_ns":false,"apm_enable_aec":false})");
    ASSERT_EQ(exchange.start(folder.path(), 0), "");
    // Two seconds heard by each (generous limits: a loaded machine delays
    // the join and starves the device's clock).
    EXPECT_TRUE(exchange.runAudio(std::chrono::seconds(2), std::chrono::seconds(60)));
    for (int k = 0; k < 2; ++k) {
      const EngineReceipt r = exchange.receipt(k, std::chrono::seconds(5));
      SCOPED_TRACE(r.uid);
      EXPECT_GE(r.heardSamples, static_cast<size_t>(2 * kHeardRate));
      EXPECT_EQ(r.heardStrangers, 0u);
      // What each records and plays reaches its observer too: at least the
      // two seconds each heard.
      EXPECT_GE(r.recordedFrames, 200u);
      EXPECT_GE(r.playedFrames, 200u);
      EXPECT_EQ(r.tapStrangers, 0u);
      // Both tones peak at 8000 (-15.3 dBFS RMS); the codec keeps that and
      // little besides the tone (about 40 dB above the rest on an idle
      // machine; the limits leave room for windows a loaded one conceals).
      EXPECT_GT(r.heardLevelDb, -24.0);
      EXPECT_LT(r.heardLevelDb, -12.0);
      EXPECT_GT(r.toneSnrDb, 15.0) << "level " << r.heardLevelDb;
      // Against the tone as sent, segment by segment: about 21 dB for the
      // microphone's tone and 33 dB for the pushed one on an idle machine,
      // down to 15 dB in four parallel copies under the sanitizers on a
      // loaded machine (the demo asks 15 dB).
      std::printf("uid %u heard %u: %.1f dBFS, segmental SNR %.1f dB over %zu segments\n", r.uid,
                  r.fromUid, r.heardLevelDb, r.heardSnrDb, r.heardSnrSegments);
      EXPECT_GE(r.heardSnrDb, 12.0) << r.heardSnrSegments << " segments";
    }
    exchange.stop();
  }

  // The one device of the process played both engines' remote users.
  std::ifstream in(device.playoutFile, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  webrtc::WavPcm played;
  ASSERT_TRUE(webrtc::parseWavPcm(bytes.data(), bytes.size(), &played));
  ASSERT_GE(played.channels, 1u);
  std::vector<int16_t> left;
  for (size_t i = 0; i < played.samples.size(); i += played.channels) {
    left.push_back(played.samples[i]);
  }
  // Each engine's remote user played there: windows of each tone (which
  // windows hold which depends on when each stream played).
  const auto window = static_cast<size_t>(played.sampleRate / 10);
  int windows_a = 0;
  int windows_b = 0;
  for (size_t from = 0; from + window <= left.size(); from += window) {
    if (share(left, from, window, kEngineToneHzA, played.sampleRate) > 0.3) ++windows_a;
    if (share(left, from, window, kEngineToneHzB, played.sampleRate) > 0.3) ++windows_b;
  }
  EXPECT_GE(windows_a, 5) << left.size() << " samples at " << played.sampleRate << " Hz";
  EXPECT_GE(windows_b, 5) << left.size() << " samples at " << played.sampleRate << " Hz";
}

// 1001 is in the channel speaking into its microphone when 1002 joins. Each
// hears of the other right after 1002's join: 1001 by 1002's state
// broadcast at its link-up, 1002 by 1001's first audio. 1001's own
// broadcast went out before 1002 was there and comes again only on its 3 s
// link tick, which is what 1002 waited for before.
TEST(TwoEngineFacadeAudioTest, AJoinerHearsOfTheSpeakerAlreadyInTheCallAtOnce) {
  ScopedTempDir folder("qovix_facade_joiner");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = folder.file("mic.wav");
  device.loopRecording = true;
  ASSERT_TRUE(writeTone(device.recordingFile, kEngineToneHzA));
  FileDeviceScope scope(folder.path(), device);
  EngineMediaExchange exchange;
  exchange.useMicrophone(0);
  exchange.joinSecondIntoCall();
  ASSERT_EQ(exchange.start(folder.path(), 0), "");
  const std::string channel = kEngineChannel;
  const int64_t first_joined = exchange.eventAtMs(0, "join " + channel + " 1001");
  const int64_t joined = exchange.eventAtMs(1, "join " + channel + " 1002");
  const int64_t joiner_heard = exchange.eventAtMs(1, "userJoined 1001");
  const int64_t present_heard = exchange.eventAtMs(0, "userJoined 1002");
  ASSERT_GT(first_joined, 0);
  ASSERT_GT(joined, 0);
  ASSERT_GT(joiner_heard, 0);
  ASSERT_GT(present_heard, 0);
  std::printf(
      "1001 joined %lld ms before 1002; 1002 heard of 1001 %lld ms, 1001 of 1002 %lld ms "
      "after 1002's join\n",
      static_cast<long long>(joined - first_joined), static_cast<long long>(joiner_heard - joined),
      static_cast<long long>(present_heard - joined));
  EXPECT_LE(first_joined, exchange.joinedAtMs(1));
  EXPECT_LT(joiner_heard - joined, 1000);
  EXPECT_LT(present_heard - joined, 1000);
  exchange.stop();
}

// Each engine's audio frame observer gets one second of the other's audio a
// second: from its first frame of the other on, and in each second of a run
// that begins after 1001's microphone had been heard for a second already
// (what came before belongs to no second of the run).
TEST(TwoEngineFacadeAudioTest, EachSecondTheObserverHearsOneSecondOfTheOther) {
  ScopedTempDir folder("qovix_facade_pace");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = folder.file("mic.wav");
  ASSERT_TRUE(writeTone(device.recordingFile, kEngineToneHzA));
  FileDeviceScope scope(folder.path(), device);
  EngineMediaExchange exchange;
  exchange.useMicrophone(0);
  ASSERT_EQ(exchange.start(folder.path(), 0), "");
  ASSERT_TRUE(exchange.runAudio(std::chrono::seconds(1), std::chrono::seconds(60)));
  constexpr int kRunSeconds = 4;
  std::vector<size_t> run_seconds[2];
  exchange.run(
      [&run_seconds](int, const EngineSecond& a, const EngineSecond& b) {
        run_seconds[0].push_back(a.audioFrames);
        run_seconds[1].push_back(b.audioFrames);
      },
      kRunSeconds);
  // 10 ms frames: 100 a second, give or take the device clock's catching up
  // after a stall of the loaded machine.
  auto about_a_second = [](size_t frames) { return frames >= 88 && frames <= 112; };
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange.receipt(k, std::chrono::seconds(5));
    SCOPED_TRACE(r.uid);
    ASSERT_EQ(run_seconds[k].size(), static_cast<size_t>(kRunSeconds));
    for (size_t second = 0; second < run_seconds[k].size(); ++second) {
      EXPECT_TRUE(about_a_second(run_seconds[k][second]))
          << "run second " << second + 1 << ": " << run_seconds[k][second] << " frames";
    }
    // The last second from the first frame is cut short by the receipt.
    const std::vector<size_t>& arrived = r.heardFramesPerSecond;
    ASSERT_GE(arrived.size(), static_cast<size_t>(kRunSeconds));
    size_t whole = 0;
    for (size_t second = 0; second + 1 < arrived.size(); ++second) {
      EXPECT_TRUE(about_a_second(arrived[second]))
          << "second " << second + 1 << " from the first frame: " << arrived[second] << " frames";
      whole += arrived[second];
    }
    const double seconds = static_cast<double>(arrived.size() - 1);
    EXPECT_NEAR(static_cast<double>(whole) / 100.0, seconds, 0.05 * seconds);
    std::printf("uid %u heard %u: frames per run second", r.uid, r.fromUid);
    for (size_t frames : run_seconds[k]) std::printf(" %zu", frames);
    std::printf("; per second from the first frame");
    for (size_t frames : arrived) std::printf(" %zu", frames);
    std::printf("\n");
  }
  exchange.stop();
}

// The high-definition scenario (audio scenario 3, given at initialisation)
// switches the music detector on; a melody with harmonics in 1001's microphone drives its
// probability past the 0.75 at which the echo canceller's music flag goes
// up, and the noise suppressor is handed the same probability.
TEST(TwoEngineFacadeAudioTest, TheHighDefinitionScenarioFindsMusicInTheMicrophone) {
  ScopedTempDir folder("qovix_facade_music");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  std::vector<int16_t> music;
  ASSERT_TRUE(makeHarmonicMelody(folder.path(), kMicRate, 8, &music));
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = folder.file("mic.wav");
  device.loopRecording = true;  // music for as long as the join takes
  {
    webrtc::WavWriter writer(device.recordingFile, kMicRate, 1);
    writer.WriteSamples(music.data(), music.size());
  }
  FileDeviceScope scope(folder.path(), device);
  {
    EngineMediaExchange exchange;
    exchange.useMicrophone(0);
    // The process has one device, and what it plays is the echo
    // canceller's far end: what 1002 hears of 1001 (the melody itself, a few
    // hundred ms late) and what 1001 hears of 1002 (its tone). While a loud
    // far end plays and no echo delay is found yet, the canceller mutes the
    // microphone (for up to two seconds), and the detector, which listens
    // after it, sees its probability fall again; whether the tone comes
    // before the detector has heard enough is a race with the join. Both
    // play at volume 0 (what they hear is still counted before the mix).
    for (int side = 0; side < 2; ++side) {
      exchange.beforeJoin(side, [](rtc::RtcEngine* engine) -> std::string {
        return engine->adjustPlaybackSignalVolume(0) == 0 ? "" : "volume refused";
      });
    }
    exchange.setAudioScenario(3);
    ASSERT_EQ(exchange.start(folder.path(), 0), "");
    auto manager = std::dynamic_pointer_cast<rtc::MediaEngineManagerImpl>(
        rtc::RtcGlobals::instance().mediaEngineManager());
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->audioEngine(), nullptr);
    ASSERT_NE(manager->audioEngine()->engineCore(), nullptr);
    webrtc::AudioProcessing* apm = manager->audioEngine()->engineCore()->processingModule();
    ASSERT_NE(apm, nullptr);
    EXPECT_TRUE(apm->music_detection()->is_enabled());
    // Followed while 1002 hears the melody, for up to fifteen seconds: read at
    // one moment only, it may be read before the detector has heard enough.
    float probability = 0.0f;
    std::chrono::milliseconds heard(0);
    while (probability <= 0.75f && heard < std::chrono::seconds(15)) {
      heard += std::chrono::milliseconds(200);
      ASSERT_TRUE(exchange.runAudio(heard, std::chrono::seconds(60)));
      probability = apm->music_detection()->MusicProbability();
    }
    // The noise suppressor is handed the probability before each block's
    // detection, so it trails the detector by a block: heard a little more,
    // it holds what the detector found.
    heard += std::chrono::milliseconds(200);
    ASSERT_TRUE(exchange.runAudio(heard, std::chrono::seconds(60)));
    probability = apm->music_detection()->MusicProbability();
    std::printf("music probability %.3f after %lld ms heard\n", probability,
                static_cast<long long>(heard.count()));
    EXPECT_GT(probability, 0.75f);
    if (const webrtc::AecCore* aec = apm->echo_cancellation()->aec_core()) {
      EXPECT_EQ(webrtc::aecCoreMusicFlag(aec), 1);
    }
    auto* ns = dynamic_cast<webrtc::NoiseSuppressionImpl*>(apm->noise_suppression());
    if (ns != nullptr && ns->is_enabled() && ns->SuppressorForTest(0) != nullptr) {
      EXPECT_GT(ns->SuppressorForTest(0)->music_value, 0.75f);
    }
    exchange.stop();
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
