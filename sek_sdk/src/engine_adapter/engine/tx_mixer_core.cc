#include "sek_sdk/src/engine_adapter/engine/tx_mixer_core.h"

#include <algorithm>
#include <utility>

#include "media_engine2/qovix/call/audio_call_streams.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "sek_sdk/src/engine_adapter/audio/audio_mixer_wrappers.h"
#include "sek_sdk/src/engine_adapter/engine/mixer_source_faces.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/tools/audio_tools.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

namespace {

// The media engine's mixer (limiter on, the named rate rule) over the audio
// nodes' sources. Sources change on the mixer's worker; the engine's mixer
// takes its own lock around each mix.
class TxEngineMixer : public IAudioMixer {
 public:
  TxEngineMixer(const std::string& name, ::rtc::scoped_refptr<util::ResampleStatistic> statistic)
      : mixer_(webrtc::AudioMixerImpl::Create(std::make_unique<util::StatisticRateCalculator>(
                                                  name, nullptr, nullptr, std::move(statistic)),
                                              true)) {}
  ~TxEngineMixer() override {
    faces_.removeAll([this](SourceFace* face) { mixer_->RemoveSource(face); });
  }

  bool addSource(IAudioMixerSource* source) override {
    return faces_.add(source, [this](SourceFace* face) { return mixer_->AddSource(face); });
  }
  void removeSource(IAudioMixerSource* source) override {
    faces_.remove(source, [this](SourceFace* face) { mixer_->RemoveSource(face); });
  }
  void mix(size_t channels, webrtc::AudioFrame* frame) override {
    if (frame != nullptr) mixer_->Mix(channels, frame);
  }

 private:
  class SourceFace : public webrtc::AudioMixer::Source {
   public:
    explicit SourceFace(IAudioMixerSource* source) : source_(source) {}
    AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override {
      switch (source_->getAudioFrameWithInfo(sample_rate_hz, frame)) {
        case IAudioMixerSource::kNormal:
          return AudioFrameInfo::kNormal;
        case IAudioMixerSource::kMuted:
          return AudioFrameInfo::kMuted;
        default:
          return AudioFrameInfo::kError;
      }
    }
    int Ssrc() const override { return static_cast<int>(source_->ssrc()); }
    int PreferredSampleRate() const override { return source_->preferredSampleRate(); }

   private:
    IAudioMixerSource* const source_;
  };

  const ::rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer_;
  MixerSourceFaces<IAudioMixerSource, SourceFace> faces_;
};

// The transmit mixer's send stream operations on the call's real audio send
// streams; other stream kinds are left alone.
class CallSendStreamAccess : public IAudioSendStreamAccess {
 public:
  void start(webrtc::CallAudioSendStream* stream) override {
    if (webrtc::internal::AudioSendStream* real = realStream(stream)) real->Start();
  }
  void stop(webrtc::CallAudioSendStream* stream) override {
    if (webrtc::internal::AudioSendStream* real = realStream(stream)) real->Stop();
  }
  int audioLevel(webrtc::CallAudioSendStream* stream) override {
    webrtc::internal::AudioSendStream* real = realStream(stream);
    if (real == nullptr) return 0;
    const int32_t level = real->GetStats().audio_level;
    return std::min<int32_t>(std::max<int32_t>(level, 0), 32767);
  }
  webrtc::AudioSendStream::Stats stats(webrtc::CallAudioSendStream* stream) override {
    webrtc::internal::AudioSendStream* real = realStream(stream);
    return real != nullptr ? real->GetStats() : webrtc::AudioSendStream::Stats();
  }

 private:
  static webrtc::internal::AudioSendStream* realStream(webrtc::CallAudioSendStream* stream) {
    auto* call_stream = dynamic_cast<webrtc::AudioCallSendStream*>(stream);
    return call_stream != nullptr ? call_stream->stream() : nullptr;
  }
};

}  // namespace

class TxMixerCore {
 public:
  explicit TxMixerCore(std::unique_ptr<AudioMixerWrapper> mixer) : mixer_(std::move(mixer)) {}
  ~TxMixerCore() {
    nodes_.removeAll([this](EngineSourceNode* node) { mixer_->removeSource(node); });
  }
  AudioMixerWrapper* mixer() const { return mixer_.get(); }

  bool addSource(webrtc::AudioMixer::Source* source) {
    return nodes_.add(source, [this](EngineSourceNode* node) { return mixer_->addSource(node); });
  }
  void removeSource(webrtc::AudioMixer::Source* source) {
    nodes_.remove(source, [this](EngineSourceNode* node) { mixer_->removeSource(node); });
  }

 private:
  // A media-engine mixer source in the shape the transmit mixer takes.
  class EngineSourceNode : public IAudioMixerSource {
   public:
    explicit EngineSourceNode(webrtc::AudioMixer::Source* source) : source_(source) {}
    AudioFrameInfo getAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override {
      switch (source_->GetAudioFrameWithInfo(sample_rate_hz, frame)) {
        case webrtc::AudioMixer::Source::AudioFrameInfo::kNormal:
          return kNormal;
        case webrtc::AudioMixer::Source::AudioFrameInfo::kMuted:
          return kMuted;
        default:
          return kError;
      }
    }
    uint32_t ssrc() const override { return static_cast<uint32_t>(source_->Ssrc()); }
    int preferredSampleRate() const override { return source_->PreferredSampleRate(); }

   private:
    webrtc::AudioMixer::Source* const source_;
  };

  const std::unique_ptr<AudioMixerWrapper> mixer_;
  // Changed only by source changes, which wait for the mixer's worker.
  MixerSourceFaces<webrtc::AudioMixer::Source, EngineSourceNode> nodes_;
};

std::shared_ptr<TxMixerCore> makeTxMixerCore(
    std::shared_ptr<commons::BaseWorker> worker, const std::string& name,
    ::rtc::scoped_refptr<util::ResampleStatistic> statistic) {
  std::unique_ptr<ITxMixerWorker> tx_worker = makeTxMixerWorker(std::move(worker));
  if (tx_worker == nullptr) return nullptr;
  return std::make_shared<TxMixerCore>(std::make_unique<AudioMixerWrapper>(
      std::move(tx_worker), std::make_unique<TxEngineMixer>(name, std::move(statistic)),
      std::make_shared<CallSendStreamAccess>()));
}

void setTxMixerTransport(TxMixerCore* core, webrtc::AudioTransport* transport) {
  if (core != nullptr) core->mixer()->setTransport(transport);
}

AudioMixerWrapper* txMixerWrapper(TxMixerCore* core) {
  return core != nullptr ? core->mixer() : nullptr;
}

bool addTxMixerSource(TxMixerCore* core, webrtc::AudioMixer::Source* source) {
  return core != nullptr && core->addSource(source);
}

void removeTxMixerSource(TxMixerCore* core, webrtc::AudioMixer::Source* source) {
  if (core != nullptr) core->removeSource(source);
}

void setTxMixerAudioScenario(TxMixerCore* core, int scenario) {
  if (core != nullptr) core->mixer()->setAudioScenario(scenario);
}

AudioTxMixerRecord txMixerStatsRecord(AudioMixerWrapper* mixer) {
  AudioTxMixerRecord record;
  if (mixer == nullptr) return record;
  const AudioMixerInfo info = mixer->getMixerInfo();
  record.channelProfile = info.codecKey;
  record.audioProfile = info.audioProfile;
  record.audioScenario = info.audioScenario;
  record.sources = info.sources;
  record.mixerId = info.localSsrc;
  record.enabled = info.sending;
  return record;
}

}  // namespace rtc
}  // namespace qovix
