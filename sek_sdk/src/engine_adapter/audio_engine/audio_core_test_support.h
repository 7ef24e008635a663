#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_CORE_TEST_SUPPORT_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_CORE_TEST_SUPPORT_H_

// For the tests: an engine core over a recording fake device, a transport
// wrapper and (optionally) a real processing module; the media engine's log
// lines.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "testing/media_engine_fakes/fake_audio.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"

namespace qovix {
namespace rtc {
// Keeps the media engine's log lines while it lives.
class MediaEngineLines : public ::rtc::LogLineSink {
 public:
  MediaEngineLines() {
    ::rtc::SetLogToStderr(false);
    ::rtc::AddLogSink(this, ::rtc::LS_INFO);
  }
  ~MediaEngineLines() override {
    ::rtc::RemoveLogSink(this);
    ::rtc::SetLogToStderr(true);
  }
  using ::rtc::LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, ::rtc::LogSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({text, severity});
  }
  // Lines holding `part` at `severity`.
  int count(const std::string& part, ::rtc::LogSeverity severity) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& [text, level] : lines_) {
      n += level == severity && text.find(part) != std::string::npos;
    }
    return n;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, ::rtc::LogSeverity>> lines_;
};

// A transmit mixer that only records the scenarios it is given.
class ScenarioTxMixer : public ITransmitMixer {
 public:
  void setFrameOutput(IMixedFrameOutput* /*output*/) override {}
  void setAudioScenario(int scenario) override { scenarios.push_back(scenario); }
  std::vector<int> scenarios;
};

struct AudioTestCore {
  explicit AudioTestCore(bool with_processing) {
    device = ::rtc::scoped_refptr<::qovix::testing::FakeAudioDeviceModule>(
        new ::rtc::RefCountedObject<::qovix::testing::FakeAudioDeviceModule>());
    device->result = 0;
    state = ::rtc::scoped_refptr<::qovix::testing::FakeAudioState>(
        new ::rtc::RefCountedObject<::qovix::testing::FakeAudioState>());
    atw = std::make_shared<AudioTransportWrapper>(nullptr, nullptr);
    AudioEnginePipeline pipeline;
    pipeline.audioDeviceModule = AudioDeviceModuleWrapper::create(device);
    pipeline.transportWrapper = atw;
    txMixer = std::make_shared<ScenarioTxMixer>();
    pipeline.txMixer = txMixer;
    if (with_processing) {
      pipeline.audioProcessing =
          ::rtc::scoped_refptr<webrtc::AudioProcessing>(webrtc::ApmBuilder().Create());
    }
    ::rtc::scoped_refptr<::qovix::testing::FakeAudioState> made = state;
    core = AudioStateWrapper::create(
        pipeline, [made](const ::rtc::scoped_refptr<webrtc::AudioMixer>&,
                         const ::rtc::scoped_refptr<webrtc::AudioProcessing>&,
                         const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>&) {
          return ::rtc::scoped_refptr<webrtc::AudioState>(made);
        });
    device->ClearCalls();
  }
  ::rtc::scoped_refptr<::qovix::testing::FakeAudioDeviceModule> device;
  ::rtc::scoped_refptr<::qovix::testing::FakeAudioState> state;
  std::shared_ptr<AudioTransportWrapper> atw;
  std::shared_ptr<ScenarioTxMixer> txMixer;
  ::rtc::scoped_refptr<AudioStateWrapper> core;

  webrtc::AudioProcessing* apm() const { return core->processingModule(); }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_CORE_TEST_SUPPORT_H_
