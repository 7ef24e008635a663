// Two engines of this process through the facade, user 1001 on a sound card
// whose microphone hears its speaker 80 ms later at half the amplitude (the
// echo-path stand-in), user 1002 pushing a 440 Hz tone as external PCM and
// playing nothing itself. What 1002 hears of 1001 is its own tone come back
// through 1001's loudspeaker, microphone and audio processing: with the
// echo canceller on it must lie far below the same echo with it off, and a
// steady noise on 1001's microphone must shrink once the noise suppressor
// runs. Each switch is set through setAudioOptionParams and read back from
// the engine and from the processing module itself.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_impl.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "testing/audio_device/echo_path_audio_device.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kEchoDelayMs = 80;
// 100 ms windows: whole periods of the 440 Hz tone at kHeardRate.
constexpr size_t kWindow = kHeardRate / 10;
// What the heard stream lags behind the pushes at most (network, jitter
// buffer, playout and echo path): the start of each phase is skipped.
constexpr size_t kSettle = kHeardRate / 2;

std::atomic<EchoPathAudioDevice*> g_device{nullptr};

::rtc::scoped_refptr<webrtc::AudioDeviceModule> makeEchoPathModule(
    int32_t /*id*/, webrtc::AudioDeviceModule::AudioLayer /*layer*/) {
  EchoPathConfig config;
  config.delayMs = kEchoDelayMs;
  config.echoGain = 0.5;
  auto device = std::make_unique<EchoPathAudioDevice>(config);
  g_device.store(device.get());
  return webrtc::AudioDeviceModuleImpl::CreateWithPlatformLayer(std::move(device));
}

// The median over the 100 ms windows of [from, to) of the power (dBFS) of
// the 440 Hz tone or, with `tone` false, of everything heard.
double medianLevelDb(const std::vector<int16_t>& heard, size_t from, size_t to, bool tone) {
  std::vector<double> levels;
  for (size_t at = from; at + kWindow <= std::min(to, heard.size()); at += kWindow) {
    double total = 0;
    for (size_t i = 0; i < kWindow; ++i)
      total += static_cast<double>(heard[at + i]) * heard[at + i];
    const double share =
        tone ? goertzelShare(heard.data() + at, kWindow, kEngineToneHzB, kHeardRate) : 1.0;
    const double power = share * total / static_cast<double>(kWindow);
    levels.push_back(power <= 0 ? -120 : 10.0 * std::log10(power / (32768.0 * 32768.0)));
  }
  if (levels.empty()) return -120;
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

// The engine's processing module: what the switches reach.
webrtc::AudioProcessing* processingModule() {
  auto manager = std::dynamic_pointer_cast<rtc::MediaEngineManagerImpl>(
      rtc::RtcGlobals::instance().mediaEngineManager());
  rtc::IAudioEngine* engine = manager != nullptr ? manager->audioEngine() : nullptr;
  ::rtc::scoped_refptr<rtc::AudioStateWrapper> core =
      engine != nullptr ? engine->engineCore() : nullptr;
  return core != nullptr ? core->processingModule() : nullptr;
}

struct Switches {
  bool aec = false;
  bool ns = false;
  bool agc = false;
};

Switches moduleSwitches(webrtc::AudioProcessing* apm) {
  Switches now;
  now.aec = apm->GetConfig().echo_canceller.enabled;
  now.ns = apm->noise_suppression()->is_enabled();
  now.agc = apm->gain_control()->is_enabled();
  return now;
}

// The engine's own reading of one switch from getAudioOptionParams.
bool optionReads(rtc::RtcEngine* engine, const std::string& key, bool value) {
  char json[8192] = {};
  if (engine->getAudioOptionParams(json, sizeof(json)) != 0) return false;
  const std::string text(json);
  const std::string wanted = "\"" + key + "\":\t" + (value ? "true" : "false");
  const std::string compact = "\"" + key + "\":" + (value ? "true" : "false");
  return text.find(wanted) != std::string::npos || text.find(compact) != std::string::npos;
}

// Sets the three switches and checks the engine and the module took them.
void setSwitches(rtc::RtcEngine* engine, const Switches& want) {
  auto flag = [](bool on) { return on ? "true" : "false"; };
  const std::string json = std::string("{\"apm_enable_aec\":") + flag(want.aec) +
                           ",\"apm_enable_ns\":" + flag(want.ns) +
                           ",\"apm_enable_agc\":" + flag(want.agc) + "}";
  ASSERT_EQ(engine->setAudioOptionParams(json.c_str()), 0);
  EXPECT_TRUE(optionReads(engine, "apm_enable_aec", want.aec)) << json;
  EXPECT_TRUE(optionReads(engine, "apm_enable_ns", want.ns)) << json;
  EXPECT_TRUE(optionReads(engine, "apm_enable_agc", want.agc)) << json;
  webrtc::AudioProcessing* apm = processingModule();
  ASSERT_NE(apm, nullptr);
  const Switches now = moduleSwitches(apm);
  EXPECT_EQ(now.aec, want.aec) << json;
  EXPECT_EQ(now.ns, want.ns) << json;
  EXPECT_EQ(now.agc, want.agc) << json;
}

class EchoPathJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers_.start());
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
    rtc::setPlatformAudioDeviceMaker(&makeEchoPathModule);
    exchange_ = std::make_unique<EngineMediaExchange>();
    exchange_->useMicrophone(0);
    ASSERT_EQ(exchange_->start(folder_.path(), 0), "");
    ASSERT_NE(g_device.load(), nullptr);
    // 1002 plays nothing on the shared sound card: only 1001's loudspeaker
    // is heard by the microphone.
    ASSERT_EQ(exchange_->engine(1)->adjustPlaybackSignalVolume(0), 0);
  }
  void TearDown() override {
    if (exchange_) exchange_->stop();
    exchange_.reset();
    rtc::setPlatformAudioDeviceMaker(nullptr);
    g_device.store(nullptr);
    platform::setContextProvider(nullptr);
  }

  // Pushes `ms` of 1002's tone (scaled by `gain`) and answers the span of
  // what 1002 heard meanwhile, less its settling start.
  std::pair<size_t, size_t> phase(int ms, double gain) {
    const size_t from = exchange_->heard(1).size();
    exchange_->pushAudio(std::chrono::milliseconds(ms), gain);
    return {from + kSettle, exchange_->heard(1).size()};
  }

  ScopedTempDir folder_{"qovix_echo_path"};
  JoinStandIns servers_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  std::unique_ptr<EngineMediaExchange> exchange_;
};

TEST_F(EchoPathJoinTest, EchoCancellerAndNoiseSuppressorWorkOnWhatTheOtherUserHears) {
  rtc::RtcEngine* a = exchange_->engine(0);
  // Wait (on the clock of the pushes) until the echo comes back at all.
  exchange_->pushAudio(std::chrono::milliseconds(500));
  setSwitches(a, {false, false, false});

  // A steady noise on 1001's microphone while 1002 is silent: the noise
  // suppressor takes it down.
  g_device.load()->setNoiseRms(600.0);
  const auto noise_off = phase(1000, 0.0);
  setSwitches(a, {false, true, false});
  const auto noise_on = phase(1500, 0.0);
  g_device.load()->setNoiseRms(0.0);

  // The tone's echo, without and with the gain controller, then with the
  // echo canceller converged.
  setSwitches(a, {false, false, false});
  const auto echo_off = phase(1000, 1.0);
  setSwitches(a, {false, false, true});
  const auto echo_agc = phase(1000, 1.0);
  setSwitches(a, {true, false, false});
  phase(1000, 1.0);
  const auto echo_on = phase(1000, 1.0);

  const std::vector<int16_t> heard = exchange_->heard(1);
  const double noise_off_db = medianLevelDb(heard, noise_off.first, noise_off.second, false);
  const double noise_on_db = medianLevelDb(heard, noise_on.first + kSettle, noise_on.second, false);
  const double echo_off_db = medianLevelDb(heard, echo_off.first, echo_off.second, true);
  const double echo_agc_db = medianLevelDb(heard, echo_agc.first, echo_agc.second, true);
  const double echo_on_db = medianLevelDb(heard, echo_on.first, echo_on.second, true);
  std::printf(
      "echo path %d ms: tone echo %.1f dBFS off, %.1f dBFS with AGC, %.1f dBFS with AEC "
      "(ERLE %.1f dB); noise %.1f dBFS off, %.1f dBFS with NS (%.1f dB less)\n",
      kEchoDelayMs, echo_off_db, echo_agc_db, echo_on_db, echo_off_db - echo_on_db, noise_off_db,
      noise_on_db, noise_off_db - noise_on_db);
  // The tone leaves 1002 at -15 dBFS RMS and comes back 6 dB down from
  // 1001's loudspeaker: a plain echo without processing.
  EXPECT_GT(echo_off_db, -30.0);
  EXPECT_GE(echo_off_db - echo_on_db, 15.0);
  EXPECT_GE(noise_off_db - noise_on_db, 6.0);
  // The gain controller lifts what the microphone gives.
  EXPECT_GT(echo_agc_db, echo_off_db + 2.0);

  // The parameter switches turn the modules off over the application's
  // options and give them back when set true again.
  setSwitches(a, {true, true, true});
  webrtc::AudioProcessing* apm = processingModule();
  ASSERT_NE(apm, nullptr);
  ASSERT_EQ(a->setParameters(R"({"rtc.audio.aec.enable":false,"rtc.audio.ans.enable":false,)"
                             R"("rtc.audio.agc.enable":false})"),
            0);
  Switches now = moduleSwitches(apm);
  EXPECT_FALSE(now.aec);
  EXPECT_FALSE(now.ns);
  EXPECT_FALSE(now.agc);
  EXPECT_TRUE(optionReads(a, "apm_override_lua_enable_aec", true));
  ASSERT_EQ(a->setParameters(R"({"rtc.audio.aec.enable":true,"rtc.audio.ans.enable":true,)"
                             R"("rtc.audio.agc.enable":true})"),
            0);
  now = moduleSwitches(apm);
  EXPECT_TRUE(now.aec);
  EXPECT_TRUE(now.ns);
  EXPECT_TRUE(now.agc);
}

// The files each dump of the application ended with, by location.
class DumpResults : public rtc::IDiagnosticObserver {
 public:
  void onDiagnosticCommandResult(const std::string& /*channel_id*/, const std::string& /*user_id*/,
                                 const std::string& /*uuid*/, const std::string& location,
                                 const std::vector<std::string>& files) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      files_[location] = files;
    }
    changed_.notify_all();
  }
  bool waitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return files_.size() >= count; });
  }
  std::map<std::string, std::vector<std::string>> files() {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::string>> files_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The power share of 440 Hz in the first channel of `pcm` past its first
// quarter second, 0..1.
double toneShare(const webrtc::WavPcm& pcm) {
  std::vector<int16_t> first;
  for (size_t i = pcm.sampleRate / 4 * pcm.channels; i < pcm.samples.size(); i += pcm.channels) {
    first.push_back(pcm.samples[i]);
  }
  return goertzelShare(first.data(), first.size(), kEngineToneHzB,
                       static_cast<uint32_t>(pcm.sampleRate));
}

TEST_F(EchoPathJoinTest, EveryDumpPointWritesWhatPassesThere) {
  rtc::RtcEngine* a = exchange_->engine(0);
  // Processing off: what 1001's microphone hears of its loudspeaker (1002's
  // tone) passes every point unchanged.
  setSwitches(a, {false, false, false});
  // The application lets its call's diagnostics run.
  ASSERT_EQ(a->setParameters(R"({"rtc.debug.enable":true})"), 0);
  base::QovixService* service = base::QovixService::getInstance();
  ASSERT_NE(service, nullptr);
  std::shared_ptr<rtc::DiagnosticService> diagnostics = service->getDiagnosticService();
  ASSERT_NE(diagnostics, nullptr);
  DumpResults results;
  ASSERT_EQ(diagnostics->registerObserver(&results), rtc::Status::ok());
  const char* const kPcmPoints[] = {"record_origin", "pre_apm_proc", "pre_send_proc", "play",
                                    "playback_mixer"};
  const char* const kPayloadPoints[] = {"enc", "dec"};
  std::vector<std::string> all(std::begin(kPcmPoints), std::end(kPcmPoints));
  all.insert(all.end(), std::begin(kPayloadPoints), std::end(kPayloadPoints));
  all.push_back("apm");
  exchange_->pushAudio(std::chrono::milliseconds(300));
  for (const std::string& location : all) {
    EXPECT_EQ(a->startAudioDump(kEngineChannel, kEngineUidA, location.c_str(),
                                ("dump-" + location).c_str(), nullptr, 1500, false),
              0)
        << location;
  }
  exchange_->pushAudio(std::chrono::milliseconds(1800));
  ASSERT_TRUE(results.waitFor(all.size(), std::chrono::seconds(20)));
  EXPECT_EQ(diagnostics->unregisterObserver(&results), rtc::Status::ok());
  const std::map<std::string, std::vector<std::string>> files = results.files();

  for (const char* location : kPcmPoints) {
    SCOPED_TRACE(location);
    ASSERT_EQ(files.at(location).size(), 1u);
    const std::string bytes = readAll(files.at(location)[0]);
    ASSERT_GE(bytes.size(), 44u);
    // Closed with the sizes of what it holds.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
    webrtc::WavPcm pcm;
    ASSERT_TRUE(
        webrtc::parseWavPcm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &pcm));
    // A second of the dump at least, and 1002's tone in it.
    EXPECT_GE(pcm.samples.size() / pcm.channels, static_cast<size_t>(pcm.sampleRate));
    EXPECT_GT(toneShare(pcm), 0.8);
  }
  for (const char* location : kPayloadPoints) {
    SCOPED_TRACE(location);
    ASSERT_EQ(files.at(location).size(), 1u);
    const std::string bytes = readAll(files.at(location)[0]);
    // Opus payloads as they travel: a second of 20 ms packets at least.
    EXPECT_GT(bytes.size(), 50u * 20u);
    EXPECT_NE(bytes.compare(0, 4, "RIFF"), 0);
  }
  // The echo canceller's dump: length-prefixed event records that fill the
  // file exactly, one per 10 ms of capture and of playout at least.
  ASSERT_EQ(files.at("apm").size(), 1u);
  const std::string events = readAll(files.at("apm")[0]);
  size_t at = 0;
  size_t records = 0;
  while (at + 4 <= events.size()) {
    const uint32_t length = le32(events, at);
    ASSERT_LE(at + 4 + length, events.size()) << records;
    at += 4 + length;
    ++records;
  }
  EXPECT_EQ(at, events.size());
  EXPECT_GE(records, 100u);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
