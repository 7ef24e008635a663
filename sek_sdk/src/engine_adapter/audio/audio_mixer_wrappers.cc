#include "sek_sdk/src/engine_adapter/audio/audio_mixer_wrappers.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr size_t kMixChannels = 2;
constexpr uint32_t kMicLevel = 100;

class WorkerTimer : public ITxMixerWorker::Timer {
 public:
  explicit WorkerTimer(commons::IoTimerPtr timer) : timer_(std::move(timer)) {}
  ~WorkerTimer() override {
    if (timer_ != nullptr) timer_->stop();
  }

 private:
  commons::IoTimerPtr timer_;
};

class BaseWorkerTxMixerWorker : public ITxMixerWorker {
 public:
  explicit BaseWorkerTxMixerWorker(std::shared_ptr<commons::BaseWorker> worker)
      : worker_(std::move(worker)) {}
  void runSync(const std::function<void()>& task) override {
    worker_->syncCall(QOVIX_FROM_HERE, [&task] {
      task();
      return 0;
    });
  }
  std::unique_ptr<Timer> startTimer(std::function<void()> tick, uint64_t interval_ms) override {
    commons::IoTimerPtr timer = worker_->createTimer(std::move(tick), interval_ms, true);
    if (timer == nullptr) return nullptr;
    return std::unique_ptr<Timer>(new WorkerTimer(std::move(timer)));
  }
  uint64_t nowMs() override { return commons::nowMs(); }

 private:
  const std::shared_ptr<commons::BaseWorker> worker_;
};

}  // namespace

std::unique_ptr<ITxMixerWorker> makeTxMixerWorker(std::shared_ptr<commons::BaseWorker> worker) {
  if (worker == nullptr) return nullptr;
  return std::unique_ptr<ITxMixerWorker>(new BaseWorkerTxMixerWorker(std::move(worker)));
}

AudioMixerWrapper::AudioMixerWrapper(std::unique_ptr<ITxMixerWorker> worker,
                                     std::unique_ptr<IAudioMixer> mixer,
                                     std::shared_ptr<IAudioSendStreamAccess> streams)
    : worker_(std::move(worker)),
      mixer_(std::move(mixer)),
      streams_(std::move(streams)),
      mix_frame_(new webrtc::AudioFrame()) {}

AudioMixerWrapper::~AudioMixerWrapper() {
  detach();
  // The timer belongs to the worker's thread.
  worker_->runSync([this] { timer_.reset(); });
}

bool AudioMixerWrapper::addSource(IAudioMixerSource* source) {
  bool added = false;
  worker_->runSync([this, source, &added] {
    if (sources_ >= kMaxSources) {
      commons::log(commons::kLogWarning, "%s: Add too many audio source %p", "[AMW]",
                   static_cast<void*>(source));
      return;
    }
    added = mixer_->addSource(source);
    commons::log(commons::kLogInfo, "%s: Add audio source %p, result %d, number of sources %d",
                 "[AMW]", static_cast<void*>(source), added ? 1 : 0, sources_);
    if (!added) return;
    ++sources_;
    if (timer_ == nullptr) {
      commons::log(commons::kLogInfo, "%s: Start audio sender timer", "[AMW]");
      timer_ = worker_->startTimer([this] { onTick(); }, kTickMs);
    }
  });
  return added;
}

void AudioMixerWrapper::removeSource(IAudioMixerSource* source) {
  worker_->runSync([this, source] {
    commons::log(commons::kLogInfo, "%s: Remove audio source %p, number of sources %d", "[AMW]",
                 static_cast<void*>(source), sources_);
    mixer_->removeSource(source);
    const int before = sources_;
    sources_ = std::max(sources_ - 1, 0);
    if (before == 1 && timer_ != nullptr) {
      timer_.reset();
      frames_sent_ = 0;
      commons::log(commons::kLogInfo, "%s: Remove all audio source, reset send timer", "[AMW]");
    }
  });
}

void AudioMixerWrapper::mix(size_t channels, webrtc::AudioFrame* frame) {
  if (frame != nullptr) mixer_->mix(channels, frame);
}

void AudioMixerWrapper::setTransport(webrtc::AudioTransport* transport) {
  worker_->runSync([this, transport] { transport_ = transport; });
}

void AudioMixerWrapper::onTick() {
  if (transport_ == nullptr) return;
  const uint64_t now = worker_->nowMs();
  if (frames_sent_ == 0) schedule_start_ = now;
  const uint64_t due = now >= schedule_start_ ? (now - schedule_start_) / kTickMs : 0;
  if (frames_sent_ > due) return;
  // A late tick catches up at once; the mix never runs ahead of the clock.
  do {
    mixer_->mix(kMixChannels, mix_frame_.get());
    uint32_t new_mic_level = 0;
    transport_->RecordedDataIsAvailable(mix_frame_->ReadSamples(), mix_frame_->samples_per_channel_,
                                        2 * mix_frame_->num_channels_, mix_frame_->num_channels_,
                                        static_cast<uint32_t>(mix_frame_->sample_rate_hz_), 0, 0,
                                        kMicLevel, false, new_mic_level);
    ++frames_sent_;
  } while (frames_sent_ <= due);
}

void AudioMixerWrapper::stopSendStream() {
  if (processor_ == nullptr) {
    commons::log(commons::kLogWarning, "%s: stop send stream no audio processor available",
                 "[AMW]");
    return;
  }
  if (send_stream_ == nullptr) return;
  if (streams_ != nullptr) streams_->stop(send_stream_);
  processor_->destroySendStream(send_stream_);
  commons::log(commons::kLogInfo, "%s: send stream %p stopped", "[AMW]",
               static_cast<void*>(send_stream_));
  send_stream_ = nullptr;
}

void AudioMixerWrapper::attach(int codec_key, std::shared_ptr<IAudioSendProcessor> processor,
                               webrtc::Transport* sink_transport, int send_mode) {
  commons::MutexLock lock(&stream_mutex_);
  codec_key_ = codec_key;
  send_mode_ = send_mode;
  if (processor == nullptr) {
    commons::log(commons::kLogWarning, "%s: attach no audio processor available", "[AMW]");
    return;
  }
  stopSendStream();
  processor_ = std::move(processor);
  const int payload_type = payloadTypeForAudioProfile(audio_profile_);
  if (payload_type < 0) {
    commons::log(commons::kLogWarning,
                 "%s: cannot find payload type for profile %d, audio profile %d", "[AMW]",
                 codec_key_, audio_profile_);
    return;
  }
  payload_type_ = payload_type;
  std::mt19937 random(static_cast<uint32_t>(worker_->nowMs()));
  std::uniform_int_distribution<uint32_t> draw(1, 65535);
  local_ssrc_ = draw(random);
  send_stream_ = processor_->createSendStream(local_ssrc_, payload_type_, sink_transport,
                                              audio_profile_, send_mode_);
  if (send_stream_ == nullptr) {
    commons::log(commons::kLogWarning, "%s: can not create send stream", "[AMW]");
    return;
  }
  if (streams_ != nullptr) streams_->start(send_stream_);
  commons::log(commons::kLogInfo, "%s: send stream %p started", "[AMW]",
               static_cast<void*>(send_stream_));
}

void AudioMixerWrapper::detach() {
  commons::log(commons::kLogInfo, "%s: detaching audio tx mixing", "[AMW]");
  worker_->runSync([this] { timer_.reset(); });
  commons::MutexLock lock(&stream_mutex_);
  if (processor_ != nullptr) stopSendStream();
  processor_.reset();
}

int AudioMixerWrapper::setAudioEncoderConfiguration(int audio_profile) {
  commons::MutexLock lock(&stream_mutex_);
  audio_profile_ = audio_profile;
  commons::log(commons::kLogInfo, "%s: setAudioEncoderConfiguration, profile is %d", "[AMW]",
               audio_profile);
  return 0;
}

int AudioMixerWrapper::setAudioScenario(int scenario) {
  commons::MutexLock lock(&stream_mutex_);
  audio_scenario_ = scenario;
  commons::log(commons::kLogInfo, "%s: setAudioScenario, scenario is %d", "[AMW]", scenario);
  return 0;
}

AudioMixerInfo AudioMixerWrapper::getMixerInfo() {
  AudioMixerInfo info;
  {
    commons::MutexLock lock(&stream_mutex_);
    info.codecKey = codec_key_;
    info.audioProfile = audio_profile_;
    info.audioScenario = audio_scenario_;
    info.localSsrc = local_ssrc_;
  }
  worker_->runSync([this, &info] {
    info.sources = sources_;
    info.sending = timer_ != nullptr;
  });
  return info;
}

void AudioMixerWrapper::getSendLevel(int* level) {
  if (level == nullptr) return;
  commons::MutexLock lock(&stream_mutex_);
  if (send_stream_ == nullptr || streams_ == nullptr) return;
  const int raw = std::min(std::max(streams_->audioLevel(send_stream_), 0), 32767);
  *level = raw / 128;
}

bool AudioMixerWrapper::getSendStats(AudioSendStatsRecord* record) {
  if (record == nullptr) return false;
  commons::MutexLock lock(&stream_mutex_);
  if (send_stream_ == nullptr || streams_ == nullptr) {
    *record = AudioSendStatsRecord();
    return false;
  }
  const webrtc::AudioSendStream::Stats stats = streams_->stats(send_stream_);
  AudioSendStatsRecord out;
  out.localSsrc = stats.local_ssrc;
  out.bytesSent = stats.bytes_sent;
  out.packetsSent = stats.packets_sent;
  out.packetsLost = stats.packets_lost;
  out.fractionLost = stats.fraction_lost;
  // Always terminated, however long the name.
  const size_t length = std::min(stats.codec_name.size(), AudioSendStatsRecord::kCodecNameSize - 1);
  std::memcpy(out.codecName, stats.codec_name.data(), length);
  out.codecName[length] = '\0';
  out.extSeqnum = stats.ext_seqnum;
  out.jitterMs = stats.jitter_ms;
  out.rttMs = stats.rtt_ms;
  out.audioLevel = stats.audio_level;
  out.totalInputEnergy = stats.total_input_energy;
  out.totalInputDuration = stats.total_input_duration;
  out.typingNoiseDetected = stats.typing_noise_detected;
  stats_cache_ = out;
  *record = out;
  return true;
}

}  // namespace rtc
}  // namespace qovix
